// What the search box works out without the core: the lines it shows for
// found files and their copies.

import { formatBytes } from './format';
import { versionTime } from './restore';
import type { FileVersion, FindAnswer } from './types';

/** How long typing must pause before the core is asked. */
export const SEARCH_DEBOUNCE_MS = 200;

export function versionLabel(v: FileVersion, formatInstant: (ms: number) => string): string {
  if (v.stamp === null) return '当前备份';
  const at = versionTime(v.stamp);
  return at === null ? `版本 ${v.stamp}` : `版本 ${formatInstant(at)}`;
}

/** "修改于 <time> · <size>", and whether it equals the backup's copy. */
export function versionDetail(v: FileVersion, formatInstant: (ms: number) => string): string {
  const parts = [`修改于 ${formatInstant(v.modified * 1000)}`, formatBytes(v.size)];
  if (v.stamp !== null && v.sameAsCurrent) parts.push('与当前相同');
  if (v.pinned) parts.push('已固定');
  return parts.join(' · ');
}

/** The notes under the results: nothing found, too many, disks away. */
export function searchNotes(answer: FindAnswer): string[] {
  const notes: string[] = [];
  if (answer.results.length === 0) notes.push('没有找到匹配的文件');
  if (answer.truncated) notes.push(`结果过多，只显示前 ${answer.results.length} 个`);
  if (answer.missingDisks.length > 0) notes.push(`备份盘未连接，未搜索：${answer.missingDisks.join('、')}`);
  return notes;
}

/** The last name of a path below the backup root. */
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** Whether a key press should move the keyboard to the search box: "/" outside fields, or Ctrl+F. */
export function isSearchKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>, inField: boolean): boolean {
  if (e.altKey) return false;
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') return true;
  return e.key === '/' && !e.ctrlKey && !e.metaKey && !inField;
}
