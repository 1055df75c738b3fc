// Which tasks the deletion guard holds back: their last run kept its
// deletions and they wait for the user's word. Runs tell it in their
// summaries; after a restart of the page, the newest logs do.

import { orderLogs, readLogInfo } from './logs';
import type { BackupTask, DeletionGuard, TaskSummary } from './types';

/** Logs read at most when looking for the tasks' last runs. */
const LOGS_READ = 50;

/** The map after these runs: a held run notes its guard, any other run of the task ends the hold. */
export function withSummaries(
  known: ReadonlyMap<string, DeletionGuard>,
  summaries: TaskSummary[],
): ReadonlyMap<string, DeletionGuard> {
  const next = new Map(known);
  for (const s of summaries) {
    if (s.deletionGuard !== null && !s.cancelled) next.set(s.taskId, s.deletionGuard);
    else next.delete(s.taskId);
  }
  return next;
}

/** The map after these runs: a run that held deletions back for a failed item notes how many. */
export function withFailureHolds(known: ReadonlyMap<string, number>, summaries: TaskSummary[]): ReadonlyMap<string, number> {
  const next = new Map(known);
  for (const s of summaries) {
    if ((s.deletionsHeld ?? 0) > 0 && !s.cancelled) next.set(s.taskId, s.deletionsHeld ?? 0);
    else next.delete(s.taskId);
  }
  return next;
}

/**
 * The last runs of the mirror tasks whose last result is partial, read from
 * the newest log of each (a task's last run decides, held or not). File
 * names tell only the second, so the header's time picks the last of runs
 * within one second.
 */
export async function lastPartialMirrorRuns(
  tasks: BackupTask[],
  listLogs: () => Promise<string[]>,
  readLog: (path: string) => Promise<string>,
): Promise<TaskSummary[]> {
  const open = new Set(tasks.filter((t) => t.mode === 'mirror' && t.lastResult === 'partial').map((t) => t.id));
  const last = new Map<string, { at: number; run: TaskSummary }>();
  if (open.size === 0) return [];
  for (const path of orderLogs(await listLogs()).slice(0, LOGS_READ)) {
    let text: string;
    try {
      text = await readLog(path);
    } catch {
      continue;
    }
    const info = readLogInfo(text);
    if (info.run === null || !open.has(info.run.taskId)) continue;
    const at = info.at ?? Number.NEGATIVE_INFINITY;
    const known = last.get(info.run.taskId);
    if (known === undefined || at > known.at) last.set(info.run.taskId, { at, run: info.run });
  }
  return [...last.values()].map(({ run }) => run);
}

/** The guards that hold the mirror tasks back, as their last runs tell. */
export async function heldGuards(
  tasks: BackupTask[],
  listLogs: () => Promise<string[]>,
  readLog: (path: string) => Promise<string>,
): Promise<Map<string, DeletionGuard>> {
  return new Map(withSummaries(new Map(), await lastPartialMirrorRuns(tasks, listLogs, readLog)));
}
