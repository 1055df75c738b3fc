// What the restore dialog works out without the core: names of restore
// points, paths inside them and which of them are ticked.

import { formatBytes, formatDuration } from './format';
import type { RestorePoint, RestoreSummary } from './types';

const STAMP = /^(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})$/;

/** A version folder's name ("20261213_231500", local time of its run) as an instant. */
export function versionTime(version: string): number | null {
  const m = STAMP.exec(version);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const at = new Date(y, mo - 1, d, h, mi, s);
  return Number.isNaN(at.getTime()) ? null : at.getTime();
}

export function pointTitle(point: RestorePoint, formatInstant: (ms: number) => string): string {
  if (point.version === null) return '当前备份';
  const at = versionTime(point.version);
  return at === null ? `版本 ${point.version}` : `版本 ${formatInstant(at)}`;
}

export function pointDetail(point: RestorePoint): string {
  const detail = `${point.files} 个文件 · ${formatBytes(point.bytes)}`;
  return point.pinned === true ? `${detail} · 已保留` : detail;
}

/** The path of `name` inside the folder at `dir` ("" for the point's root). */
export function childPath(dir: string, name: string): string {
  return dir === '' ? name : `${dir}/${name}`;
}

export function parentPath(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

/** The folders from the root to `path`, for the breadcrumb: [["", root], ["a", "a"], ["a/b", "b"]]. */
export function crumbs(path: string): [string, string][] {
  const out: [string, string][] = [['', '根目录']];
  if (path === '') return out;
  let at = '';
  for (const part of path.split('/')) {
    at = childPath(at, part);
    out.push([at, part]);
  }
  return out;
}

/** Whether `path` is ticked itself or lies in a ticked folder ("" ticks everything). */
export function isCovered(ticked: ReadonlySet<string>, path: string): boolean {
  if (ticked.has(path) || ticked.has('')) return true;
  for (let at = path; at !== ''; ) {
    at = parentPath(at);
    if (ticked.has(at)) return true;
  }
  return false;
}

/** Ticks or unticks one path; a ticked folder takes in whatever was ticked inside it. */
export function toggleTicked(ticked: ReadonlySet<string>, path: string, on: boolean): Set<string> {
  const next = new Set<string>();
  for (const p of ticked) {
    const inside = path === '' || p === path || p.startsWith(`${path}/`);
    if (!inside) next.add(p);
  }
  if (on) next.add(path);
  return next;
}

/** Whether something inside the folder at `path` is ticked while the folder itself is not. */
export function isPartlyTicked(ticked: ReadonlySet<string>, path: string): boolean {
  if (isCovered(ticked, path)) return false;
  const inside = path === '' ? '' : `${path}/`;
  for (const p of ticked) {
    if (p !== path && p.startsWith(inside)) return true;
  }
  return false;
}

// "report_2" before "report_10", case and width folded as people read names.
const NAME_ORDER = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

/** Folders first, then by name in natural order; equal names by their code points so the order is stable. */
export function sortEntries<T extends { name: string; kind: 'folder' | 'file' }>(entries: T[]): T[] {
  return [...entries].sort(
    (a, b) =>
      Number(b.kind === 'folder') - Number(a.kind === 'folder') ||
      NAME_ORDER.compare(a.name, b.name) ||
      (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
  );
}

export function restorePaths(ticked: ReadonlySet<string>): string[] {
  return [...ticked].sort();
}

export function restoreState(s: Pick<RestoreSummary, 'success' | 'cancelled' | 'conflicts'>): { text: string; tone: 'warn' | 'good' | 'bad' } {
  if (s.cancelled) return { text: '已取消', tone: 'warn' };
  if (!s.success) return { text: '有失败', tone: 'bad' };
  if (s.conflicts > 0) return { text: '有冲突', tone: 'warn' };
  return { text: '成功', tone: 'good' };
}

export function restoreLine(s: RestoreSummary): string {
  return [
    `恢复 ${s.restored}`,
    `已存在 ${s.skipped}`,
    `冲突 ${s.conflicts}`,
    `失败 ${s.failed}`,
    formatBytes(s.bytes),
    formatDuration(s.durationMs),
  ].join(' · ');
}
