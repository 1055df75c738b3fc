import { describe, expect, it } from 'vitest';
import { fileNameTime, headerTime, logOutcome, orderLogs, readLogInfo } from './logs';

const SUMMARY = {
  taskId: 'a',
  taskName: 'Docs',
  success: true,
  cancelled: false,
  copied: 3,
  updated: 0,
  deleted: 0,
  skipped: 0,
  failed: 0,
  bytesCopied: 30,
  durationMs: 12,
  errors: [],
  logPath: null,
};

// The file exactly as the core writes it.
function logText(time: string, name: string, summary: object): string {
  return `Vellum Backup 运行日志\n时间: ${time}\n任务: ${name}\n\n${JSON.stringify(summary, null, 2)}\n`;
}

describe('log times', () => {
  it.each([
    ['2026-12-13 23:15:00 +08:00', Date.UTC(2026, 11, 13, 15, 15, 0)],
    ['2026-12-13 23:15:00.123456700 +08:00', Date.UTC(2026, 11, 13, 15, 15, 0, 123)],
    ['2026-12-13 23:15:00.5 -05:30', Date.UTC(2026, 11, 14, 4, 45, 0, 500)],
    ['2026-01-01 00:00:00 +00:00', Date.UTC(2026, 0, 1)],
    ['2026-12-13T23:15:00+08:00', null],
    ['', null],
  ])('header %j', (text, at) => {
    expect(headerTime(text)).toBe(at);
  });

  it('reads the local time at the start of a file name', () => {
    expect(fileNameTime('/d/logs/20261213_231500_Docs_2024_0f8fad5b-d9cb-469f-a165-70867728950e.log')).toBe(
      new Date(2026, 11, 13, 23, 15, 0).getTime(),
    );
    expect(fileNameTime('C:\\d\\logs\\20261213_231500____x.log')).toBe(new Date(2026, 11, 13, 23, 15, 0).getTime());
    expect(fileNameTime('/d/logs/a.log')).toBeNull();
    expect(fileNameTime('/d/20261213_231500_x/a.log')).toBeNull();
  });
});

describe('log outcome', () => {
  it.each([
    [{}, '成功', 'good'],
    // Nothing to do is a success too.
    [{ copied: 0 }, '成功', 'good'],
    [{ skipped: 1 }, '部分成功', 'warn'],
    [{ success: false, failed: 1, skipped: 1, copied: 2 }, '部分成功', 'warn'],
    [{ success: false, failed: 1, copied: 0 }, '失败', 'bad'],
    // A cancelled run is told apart even when it copied first.
    [{ success: false, cancelled: true, copied: 2 }, '已取消', 'warn'],
  ])('%j', (change, text, tone) => {
    expect(logOutcome({ ...SUMMARY, ...change })).toEqual({ text, tone });
  });
});

describe('readLogInfo', () => {
  it('takes the name and time from the header and the outcome from the summary', () => {
    const text = logText('2026-12-13 23:15:00.250 +08:00', '备份 任务-1', { ...SUMMARY, taskName: '备份 任务-1', failed: 1, success: false, copied: 0 });
    expect(readLogInfo(text)).toEqual({
      taskName: '备份 任务-1',
      at: Date.UTC(2026, 11, 13, 15, 15, 0, 250),
      outcome: { text: '失败', tone: 'bad' },
    });
  });

  it('keeps an empty task name and summaries with errors', () => {
    const text = logText('2026-12-13 23:15:00 +08:00', '', { ...SUMMARY, taskName: '', errors: ['a\nb', '"q"'] });
    expect(readLogInfo(text)).toMatchObject({ taskName: '', outcome: { text: '成功' } });
  });

  it('reads a restore log by what came back', () => {
    const restore = { taskId: 'a', taskName: 'Docs', success: true, cancelled: false, restored: 2, skipped: 0, conflicts: 1, failed: 0 };
    expect(readLogInfo(logText('2026-12-13 23:15:00 +08:00', 'Docs', restore)).outcome).toEqual({ text: '恢复有冲突', tone: 'warn' });
    const cancelled = { ...restore, success: false, cancelled: true };
    expect(readLogInfo(logText('2026-12-13 23:15:00 +08:00', 'Docs', cancelled)).outcome).toEqual({ text: '恢复已取消', tone: 'warn' });
  });

  it('reads what it can of a log still being written or not a run log', () => {
    const full = logText('2026-12-13 23:15:00 +08:00', 'Docs', SUMMARY);
    expect(readLogInfo(full.slice(0, full.indexOf('"copied"')))).toEqual({
      taskName: 'Docs',
      at: Date.UTC(2026, 11, 13, 15, 15),
      outcome: null,
    });
    expect(readLogInfo('Vellum Backup 运行日志\n时间: 2026-12-13 23:15:00 +08:00\n')).toMatchObject({ taskName: null, outcome: null });
    expect(readLogInfo('hello\n\n{"success": "yes"}\n')).toEqual({ taskName: null, at: null, outcome: null });
    expect(readLogInfo('')).toEqual({ taskName: null, at: null, outcome: null });
  });
});

describe('orderLogs', () => {
  it('puts the newest first and files without a time last, in their order', () => {
    const paths = [
      '/l/notes.log',
      '/l/20261213_231500_B_2.log',
      '/l/a.log',
      '/l/20261214_080000_C_3.log',
      '/l/20261213_231500_A_1.log',
      '/l/20251231_235959_D_4.log',
    ];
    expect(orderLogs(paths)).toEqual([
      '/l/20261214_080000_C_3.log',
      '/l/20261213_231500_B_2.log',
      '/l/20261213_231500_A_1.log',
      '/l/20251231_235959_D_4.log',
      '/l/notes.log',
      '/l/a.log',
    ]);
    expect(orderLogs([])).toEqual([]);
  });

  it('orders logs of the same second by the times read from them', () => {
    const paths = ['/l/20261213_231500_A_1.log', '/l/20261213_231500_B_2.log', '/l/20261213_231501_C_3.log', '/l/x.log'];
    const second = new Date(2026, 11, 13, 23, 15, 0).getTime();
    const read: Record<string, number> = {
      '/l/20261213_231500_A_1.log': second + 100,
      '/l/20261213_231500_B_2.log': second + 900,
      // Header times never reorder across seconds or against unnamed files.
      '/l/20261213_231501_C_3.log': second - 60_000,
      '/l/x.log': second + 3_600_000,
    };
    expect(orderLogs(paths, (p) => read[p] ?? null)).toEqual([
      '/l/20261213_231501_C_3.log',
      '/l/20261213_231500_B_2.log',
      '/l/20261213_231500_A_1.log',
      '/l/x.log',
    ]);
    // One not read yet counts as the start of its second.
    expect(orderLogs(paths, (p) => (p.includes('B_2') ? second + 900 : null))).toEqual([
      '/l/20261213_231501_C_3.log',
      '/l/20261213_231500_B_2.log',
      '/l/20261213_231500_A_1.log',
      '/l/x.log',
    ]);
    expect(orderLogs(paths, (p) => (p.includes('A_1') ? second + 100 : null))).toEqual([
      '/l/20261213_231501_C_3.log',
      '/l/20261213_231500_A_1.log',
      '/l/20261213_231500_B_2.log',
      '/l/x.log',
    ]);
  });
});
