import { describe, expect, it } from 'vitest';
import { isSearchKey, searchNotes, versionDetail, versionLabel } from './search';
import type { FileVersion } from './types';

const at = (ms: number) => new Date(ms).toISOString();
const copy = (over: Partial<FileVersion>): FileVersion => ({
  stamp: null,
  modified: 0,
  size: 1024,
  sameAsCurrent: false,
  pinned: false,
  ...over,
});

describe('search lines', () => {
  it('names the backup and versions by their time and marks equal copies', () => {
    expect(versionLabel(copy({}), at)).toBe('当前备份');
    expect(versionLabel(copy({ stamp: 'not-a-stamp' }), at)).toBe('版本 not-a-stamp');
    expect(versionDetail(copy({ stamp: '20260101_120000', sameAsCurrent: true }), at)).toBe(
      '修改于 1970-01-01T00:00:00.000Z · 1.00 KB · 与当前相同',
    );
    // The backup's own copy is the current one: no mark.
    expect(versionDetail(copy({ sameAsCurrent: true }), at)).not.toContain('与当前相同');
  });

  it('tells nothing found, too many and disks away', () => {
    expect(searchNotes({ results: [], truncated: false, durationMs: 1, missingDisks: ['A', 'B'] })).toEqual([
      '没有找到匹配的文件',
      '备份盘未连接，未搜索：A、B',
    ]);
  });

  it('takes "/" outside fields and Ctrl+F anywhere', () => {
    const key = (k: string, ctrl = false) => ({ key: k, ctrlKey: ctrl, metaKey: false, altKey: false });
    expect(isSearchKey(key('/'), false)).toBe(true);
    expect(isSearchKey(key('/'), true)).toBe(false);
    expect(isSearchKey(key('f', true), true)).toBe(true);
    expect(isSearchKey(key('f'), false)).toBe(false);
  });
});
