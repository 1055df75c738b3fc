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
 * The last run of each task `wanted` picks, read from the newest logs (a
 * task's last run decides). File names tell only the second, so the
 * header's time picks the last of runs within one second.
 */
export async function lastRuns(
  tasks: BackupTask[],
  wanted: (task: BackupTask) => boolean,
  listLogs: () => Promise<string[]>,
  readLog: (path: string) => Promise<string>,
): Promise<Map<string, TaskSummary>> {
  const open = new Set(tasks.filter(wanted).map((t) => t.id));
  const last = new Map<string, { at: number; run: TaskSummary }>();
  if (open.size === 0) return new Map();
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
  return new Map([...last].map(([id, { run }]) => [id, run]));
}

/** The last runs of the mirror tasks whose last result is partial. */
export async function lastPartialMirrorRuns(
  tasks: BackupTask[],
  listLogs: () => Promise<string[]>,
  readLog: (path: string) => Promise<string>,
): Promise<TaskSummary[]> {
  return [...(await lastRuns(tasks, mayBeHeld, listLogs, readLog)).values()];
}

/** A task the guard holds: a mirror task whose last result is partial. */
export const mayBeHeld = (t: BackupTask) => t.mode === 'mirror' && t.lastResult === 'partial';
/** A task whose card tells why its last run failed or fell short. */
export const mayHaveFailed = (t: BackupTask) => t.lastResult === 'failed' || t.lastResult === 'partial';

/** The guards of those of these runs that kept their deletions. */
export function guardsOf(runs: ReadonlyMap<string, TaskSummary>, tasks: BackupTask[]): Map<string, DeletionGuard> {
  const held = new Set(tasks.filter(mayBeHeld).map((t) => t.id));
  const found = new Map<string, DeletionGuard>();
  for (const [id, run] of runs) {
    if (held.has(id) && run.deletionGuard !== null && !run.cancelled) found.set(id, run.deletionGuard);
  }
  return found;
}

/** The guards of the mirror tasks whose last result is partial, from their newest logs. */
export async function heldGuards(
  tasks: BackupTask[],
  listLogs: () => Promise<string[]>,
  readLog: (path: string) => Promise<string>,
): Promise<Map<string, DeletionGuard>> {
  return guardsOf(await lastRuns(tasks, mayBeHeld, listLogs, readLog), tasks);
}

/** The first error of a run that did not succeed (a cancel is no failure); null otherwise. */
export function firstErrorOf(s: TaskSummary): string | null {
  return !s.success && !s.cancelled && s.errors.length > 0 ? s.errors[0] : null;
}

/** The first errors after these runs: each run's own replaces what its task showed. */
export function withErrors(known: ReadonlyMap<string, string>, summaries: TaskSummary[]): ReadonlyMap<string, string> {
  const next = new Map(known);
  for (const s of summaries) {
    const error = firstErrorOf(s);
    if (error !== null) next.set(s.taskId, error);
    else next.delete(s.taskId);
  }
  return next;
}
