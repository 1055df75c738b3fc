import type { AppSettings, BackupPlan, BackupTask, DeletionGuard, Schedule, ScheduleKind, TaskSummary } from './types';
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

/** The settings' number fields as typed. */
export interface SettingsNumbers {
  versionDays: string;
  deleteGuardPercent: string;
}

export function settingsNumbers(settings: AppSettings): SettingsNumbers {
  return { versionDays: String(settings.versionDays), deleteGuardPercent: String(settings.deleteGuardPercent) };
}

export const WHOLE_NUMBER = '请输入整数';

/** What is wrong with each typed number, by field; empty when both can be saved. */
export type SettingsErrors = Partial<Record<keyof SettingsNumbers, string>>;

const RANGES: Record<keyof SettingsNumbers, { min: number; max: number; text: string }> = {
  versionDays: { min: 1, max: 3650, text: VERSION_DAYS_RANGE },
  deleteGuardPercent: { min: 0, max: 100, text: GUARD_PERCENT_RANGE },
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
    const n = wholeNumber(typed[key]);
    if (n === null) errors[key] = `${WHOLE_NUMBER}：${range.text}`;
    else if (n < range.min || n > range.max) errors[key] = range.text;
    else values[key] = n;
  }
  if (Object.keys(errors).length > 0) return { errors };
  return { settings: { ...settings, versionDays: values.versionDays!, deleteGuardPercent: values.deleteGuardPercent! } };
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

export function hoursFromInput(text: string): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n) || n === 0) return DEFAULT_EVERY_HOURS;
  return n;
}

export function withEveryHours(schedule: Schedule, text: string): Schedule {
  return { ...schedule, everyHours: hoursFromInput(text), intervalStartAt: null };
}

// The field shows 21:00 when it is empty, so an emptied field stores what it
// shows instead of a schedule that could never fire.
export function withTime(schedule: Schedule, text: string): Schedule {
  return { ...schedule, time: text === '' ? DEFAULT_TIME : text };
}
