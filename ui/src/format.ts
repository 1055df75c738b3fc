import type {
  BackupPlan,
  BackupTask,
  DeletionGuard,
  ExcludedRule,
  ReclaimPlan,
  Schedule,
  ScheduleDue,
  SourceSpec,
  TaskSummary,
} from './types';

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export const SAME_DISK_TEXT = '目标与源位于同一磁盘，磁盘损坏时备份也会丢失';

/** The page's one way to write a size: "1023 B", "1.50 KB", "3.00 GB"; speeds use one decimal. */
export function formatBytes(n: number, decimals = 2): string {
  if (n >= GB) return `${(n / GB).toFixed(decimals)} GB`;
  if (n >= MB) return `${(n / MB).toFixed(decimals)} MB`;
  if (n >= KB) return `${(n / KB).toFixed(decimals)} KB`;
  return `${Math.trunc(n)} B`;
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms} ms`;
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} 秒`;
  return `${Math.floor(s / 60)} 分 ${s % 60} 秒`;
}

export function sourceLabel(source: SourceSpec): string {
  if (source.type === 'desktop') return '桌面';
  return source.path === '' ? '（未选择）' : source.path;
}

/**
 * Where a task's backup lies: its target folder and the folder (or file)
 * named after the source, as the core names it ("桌面备份" for the desktop).
 */
export function backupLocation(task: Pick<BackupTask, 'source' | 'targetDir'>): string {
  if (task.targetDir === '') return '（未设置）';
  // No source yet: no name below the target either.
  if (task.source.type === 'path' && task.source.path.trim() === '') return task.targetDir;
  const parts = task.source.type === 'desktop' ? [] : task.source.path.split(/[\\/]/).filter((p) => p !== '');
  const name = task.source.type === 'desktop' ? '桌面备份' : (parts[parts.length - 1] ?? 'folder');
  const windows = /^[A-Za-z]:\\|^\\\\/.test(task.targetDir) && !task.targetDir.includes('/');
  const sep = windows ? '\\' : '/';
  const target = task.targetDir.replace(/[\\/]+$/, '');
  return `${target}${sep}${name}`;
}

const RESULT_TEXT = { success: '成功', partial: '部分成功' } as const;

// The core writes RFC 3339 texts with an offset; the page shows them in the
// viewer's local form and falls back to the raw text if one cannot be read.
export function formatLocalTime(text: string): string {
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return text;
  return formatInstant(at.getTime());
}

export function formatInstant(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN', { hour12: false });
}

export function lastRunText(task: BackupTask): string {
  if (task.lastRunAt === null) return '尚未运行';
  // A cancelled run is stored as failed; it is told as what it was.
  const outcome =
    task.lastRunCancelled === true
      ? '已取消'
      : task.lastResult === 'success' || task.lastResult === 'partial'
        ? RESULT_TEXT[task.lastResult]
        : '失败';
  return `${formatLocalTime(task.lastRunAt)} · ${outcome}`;
}

const HOUR_MS = 3600 * 1000;
const DAY_MS = 24 * HOUR_MS;

// Two of the task's schedule periods, or a week without a schedule; hours
// for an interval, days otherwise.
function staleLimit(task: BackupTask): { ms: number; text: string } {
  const days = (n: number) => ({ ms: n * DAY_MS, text: `${n} 天` });
  const kind = task.schedule?.kind;
  if (kind === 'daily') return days(2);
  if (kind === 'weekly') return days(14);
  const hours = task.schedule?.everyHours ?? 0;
  if (kind === 'interval_hours' && hours >= 1 && hours <= 168) return { ms: 2 * hours * HOUR_MS, text: `${2 * hours} 小时` };
  return days(7);
}

function instant(text: string | null | undefined): number | null {
  if (text === null || text === undefined) return null;
  const ms = new Date(text).getTime();
  return Number.isNaN(ms) ? null : ms;
}

// When the task last succeeded, as far as the record tells: without a
// success on record, since it was saved; for a file from before those were
// kept, its last run of any outcome (a success can only be older).
function lastSuccess(task: BackupTask): number | null {
  return (
    instant(task.lastSuccessAt) ??
    (task.lastResult === 'success' ? instant(task.lastRunAt) : null) ??
    instant(task.savedAt) ??
    instant(task.lastRunAt)
  );
}

// The card's warning when an enabled task's last success is older than its
// limit; the tray title counts the same tasks.
export function staleText(task: BackupTask, nowMs: number): string | null {
  if (!task.enabled) return null;
  const since = lastSuccess(task);
  const limit = staleLimit(task);
  if (since === null || nowMs - since <= limit.ms) return null;
  return `已过期：超过 ${limit.text}未成功备份`;
}

export function dueNotice(due: ScheduleDue): string {
  if (due.missed === true && due.dueAt !== null) {
    return `任务「${due.taskName}」错过了 ${formatLocalTime(due.dueAt)} 的备份时间，点击应用确认后执行。`;
  }
  return `任务「${due.taskName}」已到备份时间，点击应用确认后执行。`;
}

export function dueMessage(due: ScheduleDue): string {
  const start = '确认后开始备份（可继续使用电脑，过程中可取消）。';
  if (due.missed === true && due.dueAt !== null) {
    return `任务「${due.taskName}」错过了 ${formatLocalTime(due.dueAt)} 的计划备份（当时程序未运行或电脑处于休眠）。${start}`;
  }
  return `任务「${due.taskName}」已到计划时间。${start}`;
}

// One line of the list shown when several tasks are due at once.
export function dueNote(due: ScheduleDue): string {
  return due.missed === true && due.dueAt !== null ? `错过 ${formatLocalTime(due.dueAt)}` : '已到计划时间';
}

export const WEEKDAY_NAMES = ['日', '一', '二', '三', '四', '五', '六'];

// Monday first, as a Chinese week is read ("每周一、三、五、日"); stored
// values count from Sunday = 0.
function weekdaysText(days: number[] | null): string {
  const fromMonday = (d: number) => (d + 6) % 7;
  return [...new Set(days ?? [])]
    .filter((d) => Number.isInteger(d) && d >= 0 && d <= 6)
    .sort((a, b) => fromMonday(a) - fromMonday(b))
    .map((d) => WEEKDAY_NAMES[d])
    .join('、');
}

export function scheduleText(schedule: Schedule): string {
  switch (schedule.kind) {
    case 'daily':
      return `每天 ${schedule.time ?? ''}`;
    case 'weekly':
      return `每周${weekdaysText(schedule.weekdays)} ${schedule.time ?? ''}`;
    case 'interval_hours':
      return `每 ${schedule.everyHours ?? ''} 小时`;
  }
}

export function progressPercent(done: number, total: number): number {
  if (total === 0) return 8;
  return Math.min(100, Math.round((done / total) * 100));
}

export type Tone = 'good' | 'warn' | 'bad';

type OutcomeFields = Pick<TaskSummary, 'success' | 'cancelled' | 'copied' | 'updated' | 'deleted' | 'skipped' | 'failed'> & {
  deletionGuard?: DeletionGuard | null;
  lastCopiesHeld?: ReclaimPlan | null;
};

/**
 * One name per outcome, wherever a run's result shows: the rule the core
 * records on the task ("上次"), with a cancelled run told apart. Deletions
 * the guard held back leave the backup behind its source: partial.
 */
export function summaryState(s: OutcomeFields): { text: string; tone: Tone } {
  if (s.cancelled) return { text: '已取消', tone: 'warn' };
  if (s.deletionGuard !== undefined && s.deletionGuard !== null) return { text: RESULT_TEXT.partial, tone: 'warn' };
  if (s.lastCopiesHeld !== undefined && s.lastCopiesHeld !== null) return { text: RESULT_TEXT.partial, tone: 'warn' };
  if (s.success || s.copied > 0 || s.updated > 0 || s.deleted > 0) {
    return s.skipped > 0 || s.failed > 0 ? { text: RESULT_TEXT.partial, tone: 'warn' } : { text: RESULT_TEXT.success, tone: 'good' };
  }
  return { text: '失败', tone: 'bad' };
}

/** Rules named in the preview's exclusion line; the rest are told by "…". */
const EXCLUDED_RULES_SHOWN = 3;

/** The preview's exclusion line, e.g. "已排除 12 项（target ×1，*.part ×3 …）"; null when nothing was left out. */
export function excludedText(count: number, rules: ExcludedRule[]): string | null {
  if (count === 0) return null;
  const named = rules.slice(0, EXCLUDED_RULES_SHOWN).map((r) => `${r.rule} ×${r.count}`);
  if (named.length === 0) return `已排除 ${count} 项`;
  const more = rules.length > EXCLUDED_RULES_SHOWN ? ' …' : '';
  return `已排除 ${count} 项（${named.join('，')}${more}）`;
}

/** Deletions a mirror run held back because an item failed. */
export function failureHoldText(n: number): string {
  return `因有项目失败，本次未执行 ${n} 项删除`;
}

/** The card's reason why a task is held back, e.g. "删除保护：将删除 42 项（84%）". */
export function heldText(guard: DeletionGuard): string {
  return `删除保护：将删除 ${guard.deletions} 项（${guard.percent}%）`;
}

export function summaryLine(s: TaskSummary): string {
  return [
    `新增 ${s.copied}`,
    `更新 ${s.updated}`,
    `删除 ${s.deleted}`,
    `跳过 ${s.skipped}`,
    `失败 ${s.failed}`,
    formatBytes(s.bytesCopied),
    formatDuration(s.durationMs),
  ].join(' · ');
}

/**
 * The preview's warning for a task whose deletions the guard holds back;
 * `taskName` names the task when the preview covers several.
 */
export function guardText(guard: DeletionGuard, taskName: string | null = null): string {
  const figures = `将删除 ${guard.deletions} 项，占现有备份 ${guard.backupEntries} 项的 ${guard.percent}%（上限 ${guard.limitPercent}%）`;
  if (taskName === null) return `删除保护：${figures}，本次运行不会删除任何文件`;
  return `删除保护：任务「${taskName}」${figures}，该任务本次运行不会删除任何文件`;
}

/** The free space the core asks for beyond the bytes a run copies. */
export const SPACE_MARGIN = 64 * MB;

/**
 * What a plan counts on old versions to free: the room its copy and the
 * margin need beyond the free space, when removing versions can make it;
 * 0 when it fits as it is (or cannot fit at all).
 */
export function roomToFree(plan: Pick<BackupPlan, 'bytesToCopy' | 'targetFreeBytes' | 'spaceOk' | 'reclaimableBytes'>): number {
  if (!plan.spaceOk || plan.bytesToCopy === 0 || plan.reclaimableBytes === 0) return 0;
  return Math.max(0, plan.bytesToCopy + SPACE_MARGIN - plan.targetFreeBytes);
}

/** The preview's verdict on space; `roomBytes` is what old versions must free for it. */
export function spaceText(spaceOk: boolean, roomBytes: number): string {
  if (!spaceOk) return '空间不足';
  return roomBytes > 0 ? `空间充足（将删除最旧的版本以腾出 ${formatBytes(roomBytes)}）` : '空间充足';
}

export function versionsRemovedText(
  s: Pick<TaskSummary, 'versionsRemoved' | 'versionsRemovedBytes' | 'versionFilesRemoved' | 'lastCopiesRemoved'>,
): string {
  // A summary of a core that removed whole folders names folders.
  if (s.versionFilesRemoved === undefined)
    return `为腾出空间删除了 ${s.versionsRemoved ?? 0} 个旧版本文件夹（${formatBytes(s.versionsRemovedBytes ?? 0)}）`;
  const last = s.lastCopiesRemoved ?? 0;
  return (
    `为腾出空间删除了 ${s.versionFilesRemoved} 个旧版本文件（${formatBytes(s.versionsRemovedBytes ?? 0)}）` +
    (last > 0 ? `，其中 ${last} 个是已删除文件的最后副本` : '')
  );
}

/** What making room (or a clean-up) removes; the second part only when last copies are among it. */
export function reclaimText(r: ReclaimPlan): string {
  const head = `将删除 ${r.files} 个旧版本文件（${formatBytes(r.bytes)}）`;
  return r.lastCopies > 0 ? `${head}，其中 ${r.lastCopies} 个是已删除文件的最后副本（${formatBytes(r.lastCopiesBytes)}）` : head;
}

export const LAST_COPIES_QUESTION = '这些文件已从源中删除，备份中只剩这一份。删除后无法找回。确定继续？';

/** Room short because pinned versions may not give way. */
export function pinnedShortText(bytes: number): string {
  return `空间不足：已保留的版本占用 ${formatBytes(bytes)}，不会为腾出空间而删除`;
}

export function versionsThinnedText(s: Pick<TaskSummary, 'versionsThinned' | 'versionsThinnedBytes'>): string {
  return `按保留规则清理了 ${s.versionsThinned ?? 0} 个旧版本文件（${formatBytes(s.versionsThinnedBytes ?? 0)}）`;
}

export function versionsText(bytes: number): string {
  return `旧版本占用 ${formatBytes(bytes)}`;
}

export function allowDeletionsQuestion(taskName: string, guard: DeletionGuard): string {
  return `任务「${taskName}」本次将删除备份中的 ${guard.deletions} 项（占 ${guard.percent}%）。确定允许删除并重新运行？`;
}

export function lastCopiesNotification(taskName: string, count: number): { title: string; body: string } {
  return {
    title: 'Vellum Backup 旧版本',
    body: `任务「${taskName}」为腾出空间删除了 ${count} 个已删除文件的最后副本。`,
  };
}

export function guardNotification(taskName: string, guard: DeletionGuard): { title: string; body: string } {
  return {
    title: 'Vellum Backup 删除保护',
    body: `任务「${taskName}」本次需删除 ${guard.deletions} 项（${guard.percent}%），已暂停删除，请打开程序确认。`,
  };
}
