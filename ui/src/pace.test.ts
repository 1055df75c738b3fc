import { describe, expect, it } from 'vitest';
import { barPercent, formatSpeed, formatTimeLeft, nextPace, type Pace, planText, stallText } from './pace';
import type { BackupProgress } from './types';

const MB = 1024 * 1024;

function report(over: Partial<BackupProgress> = {}): BackupProgress {
  return {
    taskId: 't1',
    taskName: 'Docs',
    phase: 'applying',
    currentPath: 'Docs/big.iso',
    done: 3,
    total: 10,
    bytesDone: 100 * MB,
    bytesTotal: 1000 * MB,
    elapsedMs: 5000,
    bytesPerSecond: 45.3 * MB,
    etaMs: 180000,
    stalledMs: null,
    ...over,
  };
}

describe('the pace texts', () => {
  it('speed in one decimal of its unit', () => {
    const cases: [number, string][] = [
      [0, '0 B/s'],
      [812, '812 B/s'],
      [3.44 * 1024, '3.4 KB/s'],
      [45.3 * MB, '45.3 MB/s'],
      [1.25 * 1024 * MB, '1.3 GB/s'],
    ];
    for (const [n, text] of cases) expect(formatSpeed(n)).toBe(text);
  });

  it('time left in steps that suit its size', () => {
    const cases: [number, string][] = [
      [0, '剩余约 10 秒'],
      [3200, '剩余约 10 秒'],
      [22000, '剩余约 20 秒'],
      [41000, '剩余不到 1 分钟'],
      [56000, '剩余约 1 分钟'],
      [180000, '剩余约 3 分钟'],
      [209000, '剩余约 3 分钟'],
      [211000, '剩余约 4 分钟'],
      [59 * 60000 + 40000, '剩余约 1 小时'],
      [2 * 3600000 + 14 * 60000, '剩余约 2 小时 10 分钟'],
      [2 * 3600000 + 56 * 60000, '剩余约 3 小时'],
      [30 * 3600000, '剩余约 1 天'],
    ];
    for (const [ms, text] of cases) expect(formatTimeLeft(ms), `${ms} ms`).toBe(text);
  });

  it('a stall names its seconds and the path it is held at', () => {
    expect(stallText(report())).toBeNull();
    expect(stallText(report({ stalledMs: 31400 }))).toBe('已 31 秒无进展：Docs/big.iso');
  });

  it('planning tells what it has seen', () => {
    const planning = report({ phase: 'planning', currentPath: '', done: 0, total: 0, bytesDone: 0, bytesTotal: 0 });
    expect(planText(planning)).toBeNull();
    expect(planText({ ...planning, plan: { taskId: 't1', taskName: 'Docs', folders: 12, files: 3400 } })).toBe(
      '已发现 12 个文件夹 · 3400 个文件',
    );
  });

  it('the bar goes by bytes and never past 100 %', () => {
    expect(barPercent(report())).toBe(10);
    expect(barPercent(report({ bytesDone: 999 * MB }))).toBe(99);
    expect(barPercent(report({ bytesDone: 1200 * MB }))).toBe(100);
    expect(barPercent(report({ bytesTotal: 0, bytesDone: 0, done: 5, total: 10 }))).toBe(50);
    expect(barPercent(report({ bytesTotal: 0, bytesDone: 0, done: 0, total: 0 }))).toBe(8);
  });
});

describe('nextPace', () => {
  // Reports at `step` ms apart with the given estimates; the texts shown after each.
  function shown(etas: (number | null)[], step: number, speed = 45.3 * MB): string[] {
    let pace: Pace | null = null;
    return etas.map((etaMs, i) => {
      pace = nextPace(pace, report({ etaMs, bytesPerSecond: speed }), 10000 + i * step);
      return pace.timeLeft;
    });
  }

  it('changes at most once a second', () => {
    // Ten reports a second whose estimate falls by a minute each time.
    const texts = shown([300000, 240000, 180000, 120000, 60000, 50000, 40000, 30000, 20000, 10000, 5000], 100);
    expect(texts.slice(0, 10)).toEqual(Array(10).fill('剩余约 5 分钟'));
    expect(texts[10]).toBe('剩余约 10 秒');
  });

  it('does not grow for a wobble, but for a clear change', () => {
    const texts = shown([205000, 212000, 200000, 214000, 300000], 1000);
    expect(texts).toEqual(['剩余约 3 分钟', '剩余约 3 分钟', '剩余约 3 分钟', '剩余约 3 分钟', '剩余约 5 分钟']);
  });

  it('keeps the same object while nothing visible changes', () => {
    const first = nextPace(null, report(), 0);
    expect(nextPace(first, report({ etaMs: 179000 }), 2000)).toBe(first);
    expect(first.speed).toBe('45.3 MB/s');
    const next = nextPace(first, report({ bytesPerSecond: 12 * MB }), 3000);
    expect(next.speed).toBe('12.0 MB/s');
  });

  it('shows nothing before the core can tell, and starts afresh for the next task', () => {
    const early = nextPace(null, report({ etaMs: null, bytesPerSecond: 0 }), 0);
    expect(early.speed).toBe('');
    expect(early.timeLeft).toBe('');
    const other = nextPace(early, report({ taskId: 't2' }), 10);
    expect(other.timeLeft).toBe('剩余约 3 分钟');
  });

  it('tells the pace at once when planning gives way to copying, within the second', () => {
    const planning = nextPace(null, report({ phase: 'planning', etaMs: null, bytesPerSecond: 0 }), 0);
    expect(planning.speed).toBe('');
    const copying = nextPace(planning, report(), 200);
    expect(copying.speed).toBe('45.3 MB/s');
    expect(copying.timeLeft).toBe('剩余约 3 分钟');
  });
});
