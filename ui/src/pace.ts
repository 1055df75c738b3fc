import { formatBytes } from './format';
import type { BackupProgress } from './types';

// How a run's pace reads in the footer: its speed, the time left, a stall.
// The texts change at most once a second and in steps a person can follow:
// an estimate that wobbles around a boundary does not make them flicker.

/** "812 B/s", "3.4 KB/s", "45.3 MB/s", "1.2 GB/s". */
export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(Math.round(Math.max(0, bytesPerSecond)), 1)}/s`;
}

const MINUTE = 60 * 1000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/**
 * "剩余约 3 分钟": "约 10 秒" and "约 20 秒" near the end, "不到 1 分钟"
 * below a minute (seconds counted in tens there would change every few
 * seconds), whole minutes under an hour, hours and ten minutes under a
 * day, then days.
 */
export function formatTimeLeft(etaMs: number): string {
  const ms = Math.max(0, etaMs);
  if (ms < 15 * 1000) return '剩余约 10 秒';
  if (ms < 30 * 1000) return '剩余约 20 秒';
  if (ms < 55 * 1000) return '剩余不到 1 分钟';
  if (ms < HOUR - 30 * 1000) return `剩余约 ${Math.max(1, Math.round(ms / MINUTE))} 分钟`;
  if (ms < DAY - 5 * MINUTE) {
    const tens = Math.round(ms / (10 * MINUTE));
    const hours = Math.floor(tens / 6);
    const minutes = (tens % 6) * 10;
    return minutes === 0 ? `剩余约 ${hours} 小时` : `剩余约 ${hours} 小时 ${minutes} 分钟`;
  }
  return `剩余约 ${Math.round(ms / DAY)} 天`;
}

/** "已 31 秒无进展：<path>", or null while the run moves. */
export function stallText(p: BackupProgress): string | null {
  if (p.stalledMs === null || p.stalledMs === undefined) return null;
  return `已 ${Math.floor(p.stalledMs / 1000)} 秒无进展：${p.currentPath}`;
}

/** What planning has seen: "已发现 12 个文件夹 · 3400 个文件", or null before it tells. */
export function planText(p: BackupProgress): string | null {
  if (p.phase !== 'planning' || !p.plan) return null;
  return `已发现 ${p.plan.folders} 个文件夹 · ${p.plan.files} 个文件`;
}

/** The bar's width in percent: by bytes, never past 100; by items for a run without bytes. */
export function barPercent(p: BackupProgress): number {
  if (p.bytesTotal > 0) return Math.min(100, Math.floor((p.bytesDone / p.bytesTotal) * 100));
  if (p.total === 0) return 8;
  return Math.min(100, Math.round((p.done / p.total) * 100));
}

/** The pace as shown, and since when. */
export interface Pace {
  taskId: string;
  /** The phase it was shown for: a new phase is told at once. */
  phase?: BackupProgress['phase'];
  speed: string;
  timeLeft: string;
  /** The estimate the time left was shown for. */
  etaMs: number | null;
  at: number;
}

/** Text shown for a moment changes at most this often. */
export const PACE_EVERY_MS = 1000;
/** A time left that grows by less than this share is not shown grown. */
const GROWTH_SHOWN = 0.15;

/**
 * The pace to show for a new report at `now`, given what is shown: the
 * same object while nothing visible would change, or within a second of
 * the last change. A time left shrinks as it likes but grows only by a
 * clear margin, so an estimate that wobbles does not flicker.
 */
export function nextPace(shown: Pace | null, p: BackupProgress, now: number): Pace {
  const fresh = shown === null || shown.taskId !== p.taskId || (shown.phase !== undefined && shown.phase !== p.phase);
  if (!fresh && now - shown.at < PACE_EVERY_MS) return shown;
  // A check's bytes pace it as a copy's do; planning has no pace to tell.
  const working = p.phase === 'applying' || p.phase === 'verifying';
  const speed = working && (p.bytesPerSecond ?? 0) > 0 ? formatSpeed(p.bytesPerSecond ?? 0) : '';
  let etaMs = working && p.etaMs !== null && p.etaMs !== undefined ? p.etaMs : null;
  if (!fresh && etaMs !== null && shown.etaMs !== null && etaMs > shown.etaMs && etaMs < shown.etaMs * (1 + GROWTH_SHOWN)) {
    etaMs = shown.etaMs;
  }
  const timeLeft = etaMs === null ? '' : formatTimeLeft(etaMs);
  if (!fresh && speed === shown.speed && timeLeft === shown.timeLeft) return shown;
  return { taskId: p.taskId, phase: p.phase, speed, timeLeft, etaMs, at: now };
}
