import type { BackupPlan, BackupTask, Schedule, ScheduleKind } from './types';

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

export function mergePlans(plans: BackupPlan[]): BackupPlan {
  if (plans.length === 0) throw new Error('mergePlans needs at least one plan');
  return {
    ...plans[0],
    taskName: plans.map((p) => p.taskName).join('、'),
    items: plans.flatMap((p) => p.items.map((item) => ({ ...item, relativePath: `${p.taskName} / ${item.relativePath}` }))),
    createCount: plans.reduce((sum, p) => sum + p.createCount, 0),
    updateCount: plans.reduce((sum, p) => sum + p.updateCount, 0),
    deleteCount: plans.reduce((sum, p) => sum + p.deleteCount, 0),
    bytesToCopy: plans.reduce((sum, p) => sum + p.bytesToCopy, 0),
    spaceOk: plans.every((p) => p.spaceOk),
  };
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
