// What the logs list shows of a run log. The core names a log
// "YYYYMMDD_HHMMSS_<name with every other character as _>_<uuid>.log" and
// writes a header ("时间: …", "任务: …"), an empty line and the task's
// summary as JSON.

import { failureHoldText, formatBytes, formatDuration, guardText, summaryState, type Tone } from './format';
import { fileNameOf } from './logic';
import { restoreState } from './restore';
import type { RestoreSummary, TaskSummary } from './types';

export type { Tone };

export interface LogOutcome {
  text: string;
  tone: Tone;
}

export interface LogInfo {
  taskName: string | null;
  /** Epoch milliseconds of the run, or null when the log does not say. */
  at: number | null;
  outcome: LogOutcome | null;
  /** The summary of a backup run, or of a restore; neither while it is being written. */
  run: TaskSummary | null;
  restore: RestoreSummary | null;
}

// The name the result dialog, the card and the list all give an outcome.
export function logOutcome(s: TaskSummary): LogOutcome {
  return summaryState(s);
}

const FILE_TIME = /^(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})_/;

/** The local wall-clock time at the start of a log's file name. */
export function fileNameTime(path: string): number | null {
  const m = FILE_TIME.exec(fileNameOf(path));
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const at = new Date(y, mo - 1, d, h, mi, s);
  return Number.isNaN(at.getTime()) ? null : at.getTime();
}

const HEADER_TIME = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))? ([+-])(\d{2}):(\d{2})$/;

/** "2026-12-13 23:15:00.123456700 +08:00" as an instant. */
export function headerTime(text: string): number | null {
  const m = HEADER_TIME.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  const ms = m[7] ? Number(m[7].padEnd(3, '0').slice(0, 3)) : 0;
  const offset = (m[8] === '-' ? -1 : 1) * (Number(m[9]) * 60 + Number(m[10]));
  return Date.UTC(y, mo - 1, d, h, mi, s, ms) - offset * 60_000;
}

// A summary of either kind: both flags, and the counts that tell it apart.
function hasOutcome(v: unknown, counts: string[]): boolean {
  if (typeof v !== 'object' || v === null) return false;
  const o = v as Record<string, unknown>;
  return typeof o.success === 'boolean' && typeof o.cancelled === 'boolean' && counts.every((k) => typeof o[k] === 'number');
}

function isSummary(v: unknown): v is TaskSummary {
  return hasOutcome(v, ['copied', 'updated', 'deleted', 'skipped', 'failed']);
}

function isRestoreSummary(v: unknown): v is RestoreSummary {
  return hasOutcome(v, ['restored', 'conflicts', 'failed']);
}

// A restore's log holds its own summary: what came back, not what was copied.
function restoreOutcome(s: RestoreSummary): LogOutcome {
  const state = restoreState(s);
  return { text: `恢复${state.text}`, tone: state.tone };
}

/** Reads what it can; a log still being written may lack its summary. */
export function readLogInfo(text: string): LogInfo {
  const info: LogInfo = { taskName: null, at: null, outcome: null, run: null, restore: null };
  const split = text.indexOf('\n\n');
  const header = (split < 0 ? text : text.slice(0, split)).split('\n');
  for (const line of header) {
    if (line.startsWith('时间: ')) info.at = headerTime(line.slice(4));
    else if (line.startsWith('任务: ') && info.taskName === null) info.taskName = line.slice(4);
  }
  if (split >= 0) {
    try {
      const summary: unknown = JSON.parse(text.slice(split + 2));
      if (isSummary(summary)) {
        info.run = {
          ...summary,
          bytesCopied: count(summary.bytesCopied),
          durationMs: count(summary.durationMs),
          errors: stringList(summary.errors),
          deletionGuard: summary.deletionGuard ?? null,
        };
        info.outcome = logOutcome(info.run);
      } else if (isRestoreSummary(summary)) {
        info.restore = {
          ...summary,
          skipped: count(summary.skipped),
          bytes: count(summary.bytes),
          durationMs: count(summary.durationMs),
          errors: stringList(summary.errors),
          conflictPaths: stringList(summary.conflictPaths),
          destination: typeof summary.destination === 'string' ? summary.destination : '',
        };
        info.outcome = restoreOutcome(info.restore);
      }
      const name = (summary as { taskName?: unknown } | null)?.taskName;
      if (info.taskName === null && typeof name === 'string') info.taskName = name;
    } catch {
      // No summary yet: the entry shows what the header gave.
    }
  }
  return info;
}

// Members an older or partly written log may lack.
function count(v: unknown): number {
  return typeof v === 'number' ? v : 0;
}

function stringList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((e): e is string => typeof e === 'string') : [];
}

/**
 * Newest first by the time in the file name; files without one (put there by
 * hand) after all others, in the order they came. Names only tell the second,
 * so logs of the same second are ordered by their header times once read
 * (`headerAt`; one not read yet counts as the start of its second), and only
 * those ever move when the reads come in.
 */
export function orderLogs(paths: string[], headerAt: (path: string) => number | null = () => null): string[] {
  return paths
    .map((path, index) => {
      const at = fileNameTime(path);
      return { path, index, at, exact: at === null ? null : (headerAt(path) ?? at) };
    })
    .sort((a, b) => {
      if (a.at === null || b.at === null) return a.at === b.at ? a.index - b.index : a.at === null ? 1 : -1;
      return b.at - a.at || b.exact! - a.exact! || a.index - b.index;
    })
    .map((e) => e.path);
}

/** One line of a log's summary as a person reads it. */
export interface SummaryLine {
  label: string;
  text: string;
  tone?: Tone;
}

/**
 * A log read as a person reads it: what ran and when (local time to the
 * second), how it ended, the counts in words, bytes, time taken, and then
 * each error on a line of its own. Empty while the log has no summary.
 */
export function logSummaryLines(
  info: LogInfo,
  show: { instant: (ms: number) => string; point: (version: string | null) => string },
): { lines: SummaryLine[]; errors: string[] } {
  const lines: SummaryLine[] = [];
  const add = (label: string, text: string, tone?: Tone) => lines.push(tone ? { label, text, tone } : { label, text });
  const head = () => {
    if (info.taskName !== null) add('任务', info.taskName);
    if (info.at !== null) add('时间', show.instant(info.at));
  };
  if (info.run !== null && info.outcome !== null) {
    const s = info.run;
    head();
    add('结果', info.outcome.text, info.outcome.tone);
    add(
      '文件',
      `新增 ${s.copied} 个，更新 ${s.updated} 个，删除 ${s.deleted} 个，跳过 ${s.skipped} 个，失败 ${s.failed} 个`,
    );
    add('数据量', formatBytes(s.bytesCopied));
    add('用时', formatDuration(s.durationMs));
    if (s.deletionGuard !== null) add('删除保护', guardText(s.deletionGuard), 'warn');
    if ((s.deletionsHeld ?? 0) > 0) add('删除', failureHoldText(s.deletionsHeld ?? 0), 'warn');
    return { lines, errors: s.errors };
  }
  if (info.restore !== null && info.outcome !== null) {
    const s = info.restore;
    add('类型', '恢复');
    head();
    add('恢复点', show.point(s.version ?? null));
    add('恢复到', s.destination);
    add('结果', info.outcome.text, info.outcome.tone);
    add('文件', `恢复 ${s.restored} 个，已存在 ${s.skipped} 个，冲突 ${s.conflicts} 个，失败 ${s.failed} 个`);
    add('数据量', formatBytes(s.bytes));
    add('用时', formatDuration(s.durationMs));
    return { lines, errors: [...s.errors, ...s.conflictPaths.map((p) => `冲突，未覆盖: ${p}`)] };
  }
  return { lines, errors: [] };
}
