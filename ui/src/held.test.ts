import { describe, expect, it } from 'vitest';
import { heldGuards, lastPartialMirrorRuns, withFailureHolds, withSummaries } from './held';
import { newTask } from './logic';
import type { BackupTask, TaskSummary } from './types';

const GUARD = { deletions: 25, backupEntries: 30, percent: 83, limitPercent: 50 };

function summary(taskId: string, guarded: boolean, extra: Partial<TaskSummary> = {}): TaskSummary {
  return {
    taskId, taskName: taskId, success: !guarded, cancelled: false, copied: 0, updated: 0, deleted: 0, skipped: 0,
    failed: 0, bytesCopied: 0, durationMs: 1, errors: [], logPath: null, deletionGuard: guarded ? GUARD : null, ...extra,
  };
}

function log(time: string, s: TaskSummary): string {
  return `Vellum Backup 运行日志\n时间: ${time}\n任务: ${s.taskName}\n\n${JSON.stringify(s, null, 2)}\n`;
}

const task = (id: string, extra: Partial<BackupTask> = {}): BackupTask => ({ ...newTask(), id, name: id, mode: 'mirror', lastResult: 'partial', ...extra });

describe('held tasks', () => {
  it('a held run notes its guard; any later run of the task ends the hold', () => {
    let held = withSummaries(new Map(), [summary('w', true), summary('d', false)]);
    expect([...held]).toEqual([['w', GUARD]]);
    held = withSummaries(held, [summary('w', true, { cancelled: true })]);
    expect(held.size).toBe(0);
  });

  it('a run that held deletions for a failed item notes how many, from a summary or its log', async () => {
    let holds = withFailureHolds(new Map(), [summary('w', false, { failed: 1, deletionsHeld: 4 }), summary('d', false)]);
    expect([...holds]).toEqual([['w', 4]]);
    holds = withFailureHolds(holds, [summary('w', false)]);
    expect(holds.size).toBe(0);
    const runs = await lastPartialMirrorRuns(
      [task('w')],
      async () => ['/l/20261213_231500_w_a.log'],
      async () => log('2026-12-13 23:15:00 +08:00', summary('w', false, { failed: 1, deletionsHeld: 2 })),
    );
    expect([...withFailureHolds(new Map(), runs)]).toEqual([['w', 2]]);
  });

  it('after a restart, the last log of each partial mirror task decides, by its header within one second', async () => {
    const logs: Record<string, string> = {
      // Same second: the file names sort one way, the header times the other.
      '/l/20261213_231500_w_b.log': log('2026-12-13 23:15:00.100 +08:00', summary('w', false)),
      '/l/20261213_231500_w_a.log': log('2026-12-13 23:15:00.900 +08:00', summary('w', true)),
      '/l/20261213_231400_v_a.log': log('2026-12-13 23:14:00 +08:00', summary('v', true)),
      '/l/20261213_231300_x_a.log': log('2026-12-13 23:13:00 +08:00', summary('x', true)),
    };
    const found = await heldGuards(
      [task('w'), task('v', { lastResult: 'success' }), task('x', { mode: 'incremental' })],
      async () => Object.keys(logs).sort().reverse(),
      async (path) => logs[path],
    );
    expect([...found]).toEqual([['w', GUARD]]);
  });
});
