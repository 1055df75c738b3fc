import { describe, expect, it } from 'vitest';
import { crumbs, isCovered, pointTitle, restoreState, toggleTicked, versionTime } from './restore';
import type { RestoreSummary } from './types';

describe('restore points', () => {
  it('names the backup and dates each version by its folder name', () => {
    const shown = (ms: number) => new Date(ms).toISOString();
    expect(pointTitle({ version: null, files: 3, bytes: 10, newestModified: 1 }, shown)).toBe('当前备份');
    const at = new Date(2026, 11, 13, 23, 15, 0).getTime();
    expect(versionTime('20261213_231500')).toBe(at);
    expect(pointTitle({ version: '20261213_231500', files: 1, bytes: 1, newestModified: 1 }, shown)).toBe(
      `版本 ${new Date(at).toISOString()}`,
    );
    expect(versionTime('2026121_231500')).toBeNull();
  });
});

describe('ticking entries', () => {
  it('a ticked folder covers what it holds and takes in what was ticked inside', () => {
    let t = toggleTicked(new Set(), 'a/b.txt', true);
    t = toggleTicked(t, 'c', true);
    expect(isCovered(t, 'a/b.txt')).toBe(true);
    expect(isCovered(t, 'a')).toBe(false);
    expect(isCovered(t, 'c/d/e')).toBe(true);
    expect(isCovered(t, 'cd')).toBe(false);

    t = toggleTicked(t, 'a', true);
    expect([...t].sort()).toEqual(['a', 'c']);
    t = toggleTicked(t, '', true);
    expect([...t]).toEqual(['']);
    expect(isCovered(t, 'anything/at/all')).toBe(true);
    expect([...toggleTicked(t, '', false)]).toEqual([]);
  });

  it('the breadcrumb leads from the root to the folder shown', () => {
    expect(crumbs('')).toEqual([['', '根目录']]);
    expect(crumbs('a/b')).toEqual([
      ['', '根目录'],
      ['a', 'a'],
      ['a/b', 'b'],
    ]);
  });
});

describe('restore outcome', () => {
  const base: RestoreSummary = {
    taskId: 't',
    taskName: 'T',
    success: true,
    cancelled: false,
    restored: 1,
    skipped: 0,
    conflicts: 0,
    failed: 0,
    bytes: 1,
    durationMs: 1,
    errors: [],
    conflictPaths: [],
    destination: '/x',
    logPath: null,
  };
  it.each([
    [{}, '成功'],
    [{ conflicts: 2, conflictPaths: ['a', 'b'] }, '有冲突'],
    [{ success: false, failed: 1 }, '有失败'],
    [{ success: false, cancelled: true }, '已取消'],
  ])('%o reads %s', (change, text) => {
    expect(restoreState({ ...base, ...change }).text).toBe(text);
  });
});
