import { describe, expect, it } from 'vitest';
import { fileNameTime, headerTime, logOutcome, logSummaryLines, orderLogs, readLogInfo } from './logs';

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
  deletionGuard: null,
};
const GUARD = { deletions: 42, backupEntries: 50, percent: 84, limitPercent: 50 };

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
    // Deletions held back by the guard: partial, as the task records it.
    [{ success: false, copied: 0, deletionGuard: GUARD }, '部分成功', 'warn'],
  ])('%j', (change, text, tone) => {
    expect(logOutcome({ ...SUMMARY, ...change })).toEqual({ text, tone });
  });
});

describe('readLogInfo', () => {
  it('takes the name and time from the header and the outcome from the summary', () => {
    const text = logText('2026-12-13 23:15:00.250 +08:00', '备份 任务-1', { ...SUMMARY, taskName: '备份 任务-1', failed: 1, success: false, copied: 0 });
    expect(readLogInfo(text)).toMatchObject({
      taskName: '备份 任务-1',
      at: Date.UTC(2026, 11, 13, 15, 15, 0, 250),
      outcome: { text: '失败', tone: 'bad' },
      restore: null,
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
      run: null,
      restore: null,
    });
    expect(readLogInfo('Vellum Backup 运行日志\n时间: 2026-12-13 23:15:00 +08:00\n')).toMatchObject({ taskName: null, outcome: null });
    const nothing = { taskName: null, at: null, outcome: null, run: null, restore: null };
    expect(readLogInfo('hello\n\n{"success": "yes"}\n')).toEqual(nothing);
    expect(readLogInfo('')).toEqual(nothing);
  });
});

describe('logSummaryLines', () => {
  const show = { instant: (ms: number) => `@${ms}`, point: (v: string | null) => (v === null ? '当前备份' : `版本 ${v}`) };
  const at = '2026-12-13 23:15:00.123456700 +08:00';

  it('reads a run as a person does, each error on its own line', () => {
    const run = { ...SUMMARY, copied: 2, updated: 1, bytesCopied: 2048, durationMs: 61_500, errors: ['删除保护已触发', 'b: denied'], deletionGuard: GUARD };
    const { lines, errors } = logSummaryLines(readLogInfo(logText(at, 'Docs', run)), show);
    expect(lines.map((l) => `${l.label}｜${l.text}`)).toEqual([
      '任务｜Docs',
      `时间｜@${Date.UTC(2026, 11, 13, 15, 15, 0, 123)}`,
      '结果｜部分成功',
      '文件｜新增 2 个，更新 1 个，删除 0 个，跳过 0 个，失败 0 个',
      '数据量｜2.00 KB',
      '用时｜1 分 2 秒',
      '删除保护｜删除保护：将删除 42 项，占现有备份 50 项的 84%（上限 50%），本次运行不会删除任何文件',
    ]);
    expect(errors).toEqual(['删除保护已触发', 'b: denied']);
  });

  it('names a restore and its restore point', () => {
    const restore = {
      taskId: 'a', taskName: 'Docs', success: true, cancelled: false, restored: 2, skipped: 1, conflicts: 1, failed: 0,
      bytes: 10, durationMs: 5, errors: [], conflictPaths: ['Docs/x'], destination: '/r', logPath: null, version: '20261213_231500',
    };
    const { lines, errors } = logSummaryLines(readLogInfo(logText(at, 'Docs', restore)), show);
    expect(lines.map((l) => `${l.label}｜${l.text}`)).toEqual([
      '类型｜恢复',
      '任务｜Docs',
      `时间｜@${Date.UTC(2026, 11, 13, 15, 15, 0, 123)}`,
      '恢复点｜版本 20261213_231500',
      '恢复到｜/r',
      '结果｜恢复有冲突',
      '文件｜恢复 2 个，已存在 1 个，冲突 1 个，失败 0 个',
      '数据量｜10 B',
      '用时｜5 ms',
    ]);
    expect(errors).toEqual(['冲突，未覆盖: Docs/x']);
  });

  it('is empty for a log still being written', () => {
    expect(logSummaryLines(readLogInfo(`Vellum Backup 运行日志\n时间: ${at}\n`), show).lines).toEqual([]);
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
