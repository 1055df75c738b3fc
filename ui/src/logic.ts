import type { AppSettings, BackupPlan, BackupTask, DeletionGuard, ExcludedRule, Schedule, ScheduleKind, TaskSummary } from './types';
import { roomToFree } from './format';

/** The preview lists this many items at most, then says it stopped there. */
export const PREVIEW_SHOWN_ITEMS = 500;

export function newTask(): BackupTask {
  return {
    id: '',
    name: '',
    source: { type: 'path', path: '' },
    targetDir: '',
    mode: 'incremental',
    excludes: [],
    schedule: null,
    enabled: true,
    lastRunAt: null,
    lastResult: null,
    runWhenConnected: false,
    continuous: false,
  };
}

// A copy of the set with `id` in it or not.
export function withMember(set: ReadonlySet<string>, id: string, on: boolean): ReadonlySet<string> {
  const next = new Set(set);
  if (on) next.add(id);
  else next.delete(id);
  return next;
}

// Tasks run in configuration order, whatever order the boxes were ticked in.
export function runnableIds(tasks: BackupTask[], selected: ReadonlySet<string>): string[] {
  const pick = selected.size > 0 ? (t: BackupTask) => t.enabled && selected.has(t.id) : (t: BackupTask) => t.enabled;
  return tasks.filter(pick).map((t) => t.id);
}

/** A previewed task whose deletions the guard holds back. */
export interface GuardNote {
  taskName: string;
  guard: DeletionGuard;
}

/** Several tasks' plans shown as one; the guard is per task, so each tripped one is kept apart. */
export interface MergedPlan extends BackupPlan {
  guards: GuardNote[];
  planCount: number;
  /** What old versions must free, summed over the plans that count on it. */
  roomBytes: number;
}

/** Several plans' counts by rule as one list: a rule's counts summed, most first (ties keep their first order). */
export function mergeExcluded(lists: ExcludedRule[][]): ExcludedRule[] {
  const byRule = new Map<string, number>();
  for (const list of lists) for (const r of list) byRule.set(r.rule, (byRule.get(r.rule) ?? 0) + r.count);
  return [...byRule].map(([rule, count]) => ({ rule, count })).sort((a, b) => b.count - a.count);
}

export function mergePlans(plans: BackupPlan[]): MergedPlan {
  if (plans.length === 0) throw new Error('mergePlans needs at least one plan');
  const guards = plans.flatMap((p) => (p.deletionGuard === null ? [] : [{ taskName: p.taskName, guard: p.deletionGuard }]));
  return {
    ...plans[0],
    taskName: plans.map((p) => p.taskName).join('、'),
    items: plans.flatMap((p) => p.items.map((item) => ({ ...item, relativePath: `${p.taskName} / ${item.relativePath}` }))),
    createCount: plans.reduce((sum, p) => sum + p.createCount, 0),
    updateCount: plans.reduce((sum, p) => sum + p.updateCount, 0),
    deleteCount: plans.reduce((sum, p) => sum + p.deleteCount, 0),
    bytesToCopy: plans.reduce((sum, p) => sum + p.bytesToCopy, 0),
    spaceOk: plans.every((p) => p.spaceOk),
    deletionGuard: guards[0]?.guard ?? null,
    versionsBytes: plans.reduce((sum, p) => sum + p.versionsBytes, 0),
    sameDisk: plans.some((p) => p.sameDisk === true),
    reclaimableBytes: plans.reduce((sum, p) => sum + p.reclaimableBytes, 0),
    reclaimPlan: plans.some((p) => p.reclaimPlan !== undefined)
      ? {
          files: plans.reduce((sum, p) => sum + (p.reclaimPlan?.files ?? 0), 0),
          bytes: plans.reduce((sum, p) => sum + (p.reclaimPlan?.bytes ?? 0), 0),
          lastCopies: plans.reduce((sum, p) => sum + (p.reclaimPlan?.lastCopies ?? 0), 0),
          lastCopiesBytes: plans.reduce((sum, p) => sum + (p.reclaimPlan?.lastCopiesBytes ?? 0), 0),
        }
      : undefined,
    pinnedBytes: plans.reduce((sum, p) => sum + (p.pinnedBytes ?? 0), 0),
    excludedCount: plans.reduce((sum, p) => sum + (p.excludedCount ?? 0), 0),
    excludedByRule: mergeExcluded(plans.map((p) => p.excludedByRule ?? [])),
    guards,
    planCount: plans.length,
    roomBytes: plans.reduce((sum, p) => sum + roomToFree(p), 0),
  };
}

/**
 * The summaries of a run started again for some tasks: each fresh summary
 * takes its task's old place, so the tasks not run again stay in view.
 */
export function replaceSummaries(previous: TaskSummary[], fresh: TaskSummary[]): TaskSummary[] {
  const byTask = new Map(fresh.map((s) => [s.taskId, s]));
  const kept = previous.map((s) => byTask.get(s.taskId) ?? s);
  const shown = new Set(previous.map((s) => s.taskId));
  return [...kept, ...fresh.filter((s) => !shown.has(s.taskId))];
}

export const VERSION_DAYS_RANGE = '版本保留天数应为 1—3650 天';
export const GUARD_PERCENT_RANGE = '删除保护比例应为 0—100（0 为关闭）';
export const KEEP_ALL_DAYS_RANGE = '保留全部版本的天数应为 0—3650 天';
export const KEEP_DAILY_DAYS_RANGE = '每天保留一个版本的天数应为 0—3650 天';

/** The settings' number fields as typed; a field left out is not checked nor stored. */
export interface SettingsNumbers {
  versionDays: string;
  deleteGuardPercent: string;
  keepAllDays?: string;
  keepDailyDays?: string;
  continuousDelaySeconds?: string;
}

export function settingsNumbers(settings: AppSettings): SettingsNumbers {
  return {
    versionDays: String(settings.versionDays),
    deleteGuardPercent: String(settings.deleteGuardPercent),
    keepAllDays: String(settings.keepAllDays ?? 1),
    keepDailyDays: String(settings.keepDailyDays ?? 30),
    continuousDelaySeconds: String(settings.continuousDelaySeconds ?? DEFAULT_CONTINUOUS_DELAY),
  };
}

export const WHOLE_NUMBER = '请输入整数';
export const CONTINUOUS_DELAY_RANGE = '实时备份的等待时间应为 2—600 秒';
export const DEFAULT_CONTINUOUS_DELAY = 10;

/** What is wrong with each typed number, by field; empty when both can be saved. */
export type SettingsErrors = Partial<Record<keyof SettingsNumbers, string>>;

const RANGES: Record<keyof SettingsNumbers, { min: number; max: number; text: string }> = {
  versionDays: { min: 1, max: 3650, text: VERSION_DAYS_RANGE },
  deleteGuardPercent: { min: 0, max: 100, text: GUARD_PERCENT_RANGE },
  keepAllDays: { min: 0, max: 3650, text: KEEP_ALL_DAYS_RANGE },
  keepDailyDays: { min: 0, max: 3650, text: KEEP_DAILY_DAYS_RANGE },
  continuousDelaySeconds: { min: 2, max: 600, text: CONTINUOUS_DELAY_RANGE },
};

// Only digits: "2.5", "1e3", "-1" and blanks are refused rather than cut or
// rounded into something the user did not type.
function wholeNumber(text: string): number | null {
  const t = text.trim();
  return /^\d{1,9}$/.test(t) ? Number(t) : null;
}

export function withNumbers(
  settings: AppSettings,
  typed: SettingsNumbers,
): { settings: AppSettings } | { errors: SettingsErrors } {
  const errors: SettingsErrors = {};
  const values: Partial<Record<keyof SettingsNumbers, number>> = {};
  for (const key of Object.keys(RANGES) as (keyof SettingsNumbers)[]) {
    const range = RANGES[key];
    const text = typed[key];
    if (text === undefined) continue;
    const n = wholeNumber(text);
    if (n === null) errors[key] = `${WHOLE_NUMBER}：${range.text}`;
    else if (n < range.min || n > range.max) errors[key] = range.text;
    else values[key] = n;
  }
  if (Object.keys(errors).length > 0) return { errors };
  return { settings: { ...settings, ...values } };
}

// Picked paths come from the native dialog, which may use either separator
// and may end with one.
export function nameFromPath(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : '';
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

export function toggleWeekday(days: number[] | null, day: number): number[] {
  const set = new Set(days ?? []);
  if (set.has(day)) set.delete(day);
  else set.add(day);
  return [...set].sort((a, b) => a - b);
}

export function splitLines(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/** A command as the editor's box holds it: one argument per line, blank lines dropped; no lines, no command. */
export function commandFromLines(text: string): string[] | null {
  const args = text.split(/\r\n|\r|\n/).filter((line) => line.trim() !== '');
  return args.length > 0 ? args : null;
}

export function commandLines(command: string[] | null | undefined): string {
  return (command ?? []).join('\n');
}

/** The commands a save would let the program run that the stored task does not already run. */
export function newCommands(stored: BackupTask, edited: BackupTask): string[][] {
  const same = (a: string[] | null | undefined, b: string[] | null | undefined) =>
    JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
  const out: string[][] = [];
  for (const key of ['beforeRun', 'afterRun'] as const) {
    const command = edited[key];
    if (command && command.length > 0 && !same(stored[key], command)) out.push(command);
  }
  return out;
}

export const DEFAULT_EVERY_HOURS = 6;
export const DEFAULT_TIME = '21:00';

export function defaultSchedule(): Schedule {
  return { kind: 'daily', time: DEFAULT_TIME, weekdays: null, everyHours: null, intervalStartAt: null };
}

// A new kind or period starts a new interval series, so the anchor goes and
// the core sets it again when the task is saved.
export function withKind(schedule: Schedule, kind: ScheduleKind): Schedule {
  return { ...schedule, kind, everyHours: schedule.everyHours ?? DEFAULT_EVERY_HOURS, intervalStartAt: null };
}

/** Shown beside a period that cannot be saved; the core's refusal says the same. */
export const HOURS_RANGE_HINT = '每隔 1—168 小时';
export const HOURS_RANGE_ERROR = '定时间隔应为 1—168 小时';
export const TIME_RANGE_HINT = '时间应为 00:00—23:59';
export const TIME_RANGE_ERROR = '定时时间应为 00:00—23:59';

/** The period typed, or null when it is not a whole number of 1 to 168 hours. */
export function hoursFromInput(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 168 ? n : null;
}

// A period that cannot be saved is kept as typed (it is refused, never
// replaced by another number behind the user's back).
export function withEveryHours(schedule: Schedule, text: string): Schedule {
  return { ...schedule, everyHours: hoursFromInput(text) ?? schedule.everyHours, intervalStartAt: null };
}

/**
 * What the time box shows as digits are typed: the hours, then the minutes
 * after a colon put in for the user ("2302" reads "23:02", "930" "9:30").
 */
export function typedTime(text: string): string {
  if (text.includes(':')) {
    const [h, m = ''] = text.split(':');
    return `${h.replace(/\D/g, '').slice(0, 2)}:${m.replace(/\D/g, '').slice(0, 2)}`;
  }
  const digits = text.replace(/\D/g, '').slice(0, 4);
  // A first digit of 3 or more can only be an hour of its own.
  const hourDigits = digits !== '' && digits[0] >= '3' ? 1 : 2;
  if (digits.length <= hourDigits) return digits;
  return `${digits.slice(0, hourDigits)}:${digits.slice(hourDigits)}`;
}

/** "HH:MM" for a time typed in full, or null while it is not one. */
export function timeFromInput(text: string): string | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return `${String(h).padStart(2, '0')}:${m[2]}`;
}

export function withTime(schedule: Schedule, text: string): Schedule {
  return { ...schedule, time: timeFromInput(text) ?? schedule.time };
}

const BUSY_TEXTS = ['已有备份任务在执行中', '已有恢复任务在执行中', '已有校验任务在执行中'];
const DISK_REFUSAL = '备份磁盘未连接或不是此任务的磁盘';

/** Whether a banner's cause is gone: a job that held the slot has ended, or the disks it missed are all there. */
export function staleBanner(text: string, running: boolean, disksPresent: boolean): boolean {
  if (BUSY_TEXTS.includes(text)) return !running;
  if (text.startsWith(DISK_REFUSAL)) return disksPresent;
  return false;
}
