// What the logs list shows of a run log. The core names a log
// "YYYYMMDD_HHMMSS_<name with every other character as _>_<uuid>.log" and
// writes a header ("时间: …", "任务: …"), an empty line and the task's
// summary as JSON.

import { fileNameOf } from './logic';
import { restoreState } from './restore';

export type Tone = 'good' | 'warn' | 'bad';

export interface LogOutcome {
  text: string;
  tone: Tone;
}

export interface LogInfo {
  taskName: string | null;
  /** Epoch milliseconds of the run, or null when the log does not say. */
  at: number | null;
  outcome: LogOutcome | null;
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

interface SummaryFields {
  success: boolean;
  cancelled: boolean;
  copied: number;
  updated: number;
  deleted: number;
  skipped: number;
  failed: number;
}

function isSummary(v: unknown): v is SummaryFields {
  if (typeof v !== 'object' || v === null) return false;
  const o = v as Record<string, unknown>;
  return (
    typeof o.success === 'boolean' &&
    typeof o.cancelled === 'boolean' &&
    ['copied', 'updated', 'deleted', 'skipped', 'failed'].every((k) => typeof o[k] === 'number')
  );
}

// The same reading the core applies when it records a task's last result,
// with a cancelled run told apart from a failed one.
export function logOutcome(s: SummaryFields): LogOutcome {
  if (s.cancelled) return { text: '已取消', tone: 'warn' };
  if (s.success || s.copied > 0 || s.updated > 0 || s.deleted > 0) {
    return s.skipped > 0 || s.failed > 0 ? { text: '部分成功', tone: 'warn' } : { text: '成功', tone: 'good' };
  }
  return { text: '失败', tone: 'bad' };
}

// A restore's log holds its own summary: what came back, not what was copied.
function restoreOutcome(v: unknown): LogOutcome | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  const fields = ['restored', 'conflicts', 'failed'];
  if (typeof o.success !== 'boolean' || typeof o.cancelled !== 'boolean' || fields.some((k) => typeof o[k] !== 'number')) {
    return null;
  }
  const state = restoreState({ success: o.success, cancelled: o.cancelled, conflicts: o.conflicts as number });
  return { text: `恢复${state.text}`, tone: state.tone };
}

/** Reads what it can; a log still being written may lack its summary. */
export function readLogInfo(text: string): LogInfo {
  const info: LogInfo = { taskName: null, at: null, outcome: null };
  const split = text.indexOf('\n\n');
  const header = (split < 0 ? text : text.slice(0, split)).split('\n');
  for (const line of header) {
    if (line.startsWith('时间: ')) info.at = headerTime(line.slice(4));
    else if (line.startsWith('任务: ') && info.taskName === null) info.taskName = line.slice(4);
  }
  if (split >= 0) {
    try {
      const summary: unknown = JSON.parse(text.slice(split + 2));
      if (isSummary(summary)) info.outcome = logOutcome(summary);
      else info.outcome = restoreOutcome(summary);
      const name = (summary as { taskName?: unknown } | null)?.taskName;
      if (info.taskName === null && typeof name === 'string') info.taskName = name;
    } catch {
      // No summary yet: the entry shows what the header gave.
    }
  }
  return info;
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
