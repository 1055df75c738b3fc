import { describe, expect, it } from 'vitest';
import {
  commandFromLines,
  defaultSchedule,
  fileNameOf,
  hoursFromInput,
  mergePlans,
  nameFromPath,
  newCommands,
  newTask,
  replaceSummaries,
  runnableIds,
  settingsNumbers,
  splitLines,
  staleBanner,
  toggleWeekday,
  withEveryHours,
  withKind,
  timeFromInput,
  typedTime,
  withNumbers,
  withTime,
} from './logic';
import type { AppSettings, BackupPlan, BackupTask, PlanItem, TaskSummary } from './types';

function task(id: string, enabled: boolean): BackupTask {
  return { ...newTask(), id, name: id, enabled };
}

function item(action: PlanItem['action'], relativePath: string, size: number): PlanItem {
  return { action, relativePath, size, sourcePath: null, targetPath: `/t/${relativePath}` };
}

function plan(taskId: string, items: PlanItem[], extra: Partial<BackupPlan> = {}): BackupPlan {
  return {
    taskId,
    taskName: taskId,
    mode: 'incremental',
    items,
    createCount: items.filter((i) => i.action === 'create').length,
    updateCount: items.filter((i) => i.action === 'update').length,
    deleteCount: items.filter((i) => i.action === 'delete').length,
    bytesToCopy: items.filter((i) => i.action !== 'delete').reduce((s, i) => s + i.size, 0),
    targetFreeBytes: 1000,
    spaceOk: true,
    deletionGuard: null,
    versionsBytes: 0,
    reclaimableBytes: 0,
    ...extra,
  };
}

describe('runnableIds', () => {
  const tasks = [task('a', true), task('b', false), task('c', true), task('d', true)];

  it('takes every enabled task when nothing is selected', () => {
    expect(runnableIds(tasks, new Set())).toEqual(['a', 'c', 'd']);
  });

  it('takes selected enabled tasks in configuration order', () => {
    expect(runnableIds(tasks, new Set(['d', 'b', 'a']))).toEqual(['a', 'd']);
  });

  it('is empty when only disabled tasks are selected', () => {
    expect(runnableIds(tasks, new Set(['b']))).toEqual([]);
  });
});

describe('mergePlans', () => {
  it('joins names, prefixes paths and sums the figures', () => {
    const first = plan('Docs', [item('create', 'Docs', 0), item('create', 'Docs/a.txt', 10)], { targetFreeBytes: 77 });
    const second = plan('Photos', [item('update', 'Photos/p.jpg', 20), item('delete', 'Photos/old', 0)], {
      mode: 'mirror',
      spaceOk: false,
    });
    const merged = mergePlans([first, second]);
    expect(merged.taskId).toBe('Docs');
    expect(merged.mode).toBe('incremental');
    expect(merged.targetFreeBytes).toBe(77);
    expect(merged.taskName).toBe('Docs、Photos');
    expect(merged.items.map((i) => `${i.action} ${i.relativePath}`)).toEqual([
      'create Docs / Docs',
      'create Docs / Docs/a.txt',
      'update Photos / Photos/p.jpg',
      'delete Photos / Photos/old',
    ]);
    expect([merged.createCount, merged.updateCount, merged.deleteCount, merged.bytesToCopy]).toEqual([2, 1, 1, 30]);
    expect(merged.spaceOk).toBe(false);
    expect(first.items[1].relativePath).toBe('Docs/a.txt');
  });

  it('sums the excluded entries and merges their rules, most first', () => {
    const merged = mergePlans([
      plan('Docs', [], { excludedCount: 3, excludedByRule: [{ rule: '*.part', count: 2 }, { rule: 'target', count: 1 }] }),
      plan('Pics', [], { excludedCount: 2, excludedByRule: [{ rule: 'target', count: 2 }] }),
      plan('Old', []),
    ]);
    expect(merged.excludedCount).toBe(5);
    expect(merged.excludedByRule).toEqual([
      { rule: 'target', count: 3 },
      { rule: '*.part', count: 2 },
    ]);
  });

  it('keeps a single plan whole apart from the path prefix', () => {
    const guard = { deletions: 25, backupEntries: 33, percent: 75, limitPercent: 50 };
    const merged = mergePlans([plan('Docs', [item('create', 'Docs/a.txt', 10)], { deletionGuard: guard, versionsBytes: 9 })]);
    expect(merged.taskName).toBe('Docs');
    expect(merged.items[0].relativePath).toBe('Docs / Docs/a.txt');
    expect(merged.spaceOk).toBe(true);
    expect(merged).toMatchObject({ deletionGuard: guard, versionsBytes: 9, guards: [{ taskName: 'Docs', guard }], planCount: 1 });
  });

  it('sums the versions and keeps every tripped guard with its task', () => {
    const later = { deletions: 40, backupEntries: 41, percent: 97, limitPercent: 50 };
    const other = { deletions: 30, backupEntries: 50, percent: 60, limitPercent: 50 };
    const merged = mergePlans([
      plan('Docs', [], { versionsBytes: 100 }),
      plan('Pics', [], { deletionGuard: later, versionsBytes: 0 }),
      plan('Code', [], { deletionGuard: other, versionsBytes: 23 }),
    ]);
    expect(merged.versionsBytes).toBe(123);
    // The first plan has none: the merged plan still carries one.
    expect(merged.deletionGuard).toEqual(later);
    expect(merged.guards).toEqual([
      { taskName: 'Pics', guard: later },
      { taskName: 'Code', guard: other },
    ]);
    expect(merged.planCount).toBe(3);
    expect(mergePlans([plan('A', []), plan('B', [])])).toMatchObject({ deletionGuard: null, guards: [], versionsBytes: 0 });
  });

  it('adds up the room old versions must free, only over the plans that count on it', () => {
    const MB = 1024 * 1024;
    const needs = plan('A', [item('update', 'A/x', 40 * MB)], { targetFreeBytes: 96 * MB, reclaimableBytes: 80 * MB });
    const fits = plan('B', [item('update', 'B/y', MB)], { targetFreeBytes: 200 * MB, reclaimableBytes: 80 * MB });
    const short = plan('C', [item('update', 'C/z', MB)], { targetFreeBytes: 0, reclaimableBytes: 10, spaceOk: false });
    expect(mergePlans([needs, fits]).roomBytes).toBe(8 * MB);
    expect(mergePlans([needs, fits]).reclaimableBytes).toBe(160 * MB);
    expect(mergePlans([fits]).roomBytes).toBe(0);
    expect(mergePlans([short]).roomBytes).toBe(0);
  });
});

describe('names from picked paths', () => {
  it.each([
    ['/home/u/Work/Docs', 'Docs'],
    ['/home/u/Work/Docs/', 'Docs'],
    ['D:\\Work\\Docs\\', 'Docs'],
    ['D:\\Work\\report.docx', 'report.docx'],
    ['C:/mixed\\sep/', 'sep'],
    ['/', ''],
    ['', ''],
  ])('%s -> %s', (path, name) => {
    expect(nameFromPath(path)).toBe(name);
  });

  it('shows the file name of a log path', () => {
    expect(fileNameOf('/data/logs/20261213_231500_Docs_x.log')).toBe('20261213_231500_Docs_x.log');
    expect(fileNameOf('C:\\data\\logs\\a.log')).toBe('a.log');
  });
});

describe('schedule fields', () => {
  it('keeps weekdays sorted and toggles them off again', () => {
    expect(toggleWeekday(toggleWeekday(null, 6), 1)).toEqual([1, 6]);
    expect(toggleWeekday([1, 6], 6)).toEqual([1]);
    expect(toggleWeekday([0], 0)).toEqual([]);
  });

  it('switching kinds keeps the period and drops the anchor', () => {
    const daily = defaultSchedule();
    expect(daily).toEqual({ kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null });
    const interval = withKind({ ...daily, intervalStartAt: '2026-01-01T00:00:00+08:00' }, 'interval_hours');
    expect(interval.everyHours).toBe(6);
    expect(interval.intervalStartAt).toBeNull();
    expect(interval.time).toBe('21:00');
    const back = withKind({ ...interval, everyHours: 12 }, 'daily');
    expect(back.everyHours).toBe(12);
  });

  it.each([
    ['12', 12],
    ['168', 168],
    ['1', 1],
    ['', null],
    ['0', null],
    ['200', null],
    ['2.5', null],
    ['-3', null],
  ])('hours input %j reads as %j', (text, hours) => {
    expect(hoursFromInput(text)).toBe(hours);
  });

  it('a period is stored only when it can be saved, and a new one drops the anchor', () => {
    const s = withEveryHours({ ...defaultSchedule(), kind: 'interval_hours', everyHours: 6, intervalStartAt: 'x' }, '12');
    expect(s.everyHours).toBe(12);
    expect(s.intervalStartAt).toBeNull();
    expect(withEveryHours(s, '0').everyHours).toBe(12);
  });

  it.each([
    ['2', '2'],
    ['23', '23'],
    ['230', '23:0'],
    ['2302', '23:02'],
    ['23025', '23:02'],
    ['9', '9'],
    ['93', '9:3'],
    ['930', '9:30'],
    ['09:3', '09:3'],
    ['7:', '7:'],
    ['ab12', '12'],
  ])('typing %j into the time box shows %j', (typed, shown) => {
    expect(typedTime(typed)).toBe(shown);
  });

  it.each([
    ['23:02', '23:02'],
    ['9:30', '09:30'],
    ['00:00', '00:00'],
    ['24:00', null],
    ['12:60', null],
    ['12:5', null],
    ['', null],
  ])('a time box reading %j saves %j', (text, time) => {
    expect(timeFromInput(text)).toBe(time);
  });

  it('a time is stored only when it is whole', () => {
    expect(withTime(defaultSchedule(), '07:05').time).toBe('07:05');
    expect(withTime({ ...defaultSchedule(), time: '07:05' }, '7:').time).toBe('07:05');
  });
});

describe('splitLines', () => {
  it('trims lines and drops blank ones', () => {
    expect(splitLines('  node_modules \n\n*.tmp\r\n   \n~$*\n')).toEqual(['node_modules', '*.tmp', '~$*']);
    expect(splitLines('')).toEqual([]);
  });
});

describe('commands before and after a run', () => {
  it('keeps each line as one argument, spaces included, and no lines as no command', () => {
    expect(commandFromLines('pg_dump\n-f\n/var/db dump.sql\r\n\n')).toEqual(['pg_dump', '-f', '/var/db dump.sql']);
    expect(commandFromLines(' \n')).toBeNull();
  });

  it('asks only about commands the stored task does not run yet', () => {
    const stored = { ...task('a', true), beforeRun: ['dump'], afterRun: null };
    expect(newCommands(stored, { ...stored })).toEqual([]);
    expect(newCommands(stored, { ...stored, beforeRun: null })).toEqual([]);
    expect(newCommands(stored, { ...stored, beforeRun: ['dump', '-x'], afterRun: ['curl', 'x'] })).toEqual([
      ['dump', '-x'],
      ['curl', 'x'],
    ]);
    expect(newCommands(task('new', true), { ...task('new', true), afterRun: ['notify'] })).toEqual([['notify']]);
  });
});

describe('replaceSummaries', () => {
  const summary = (taskId: string, success: boolean) => ({ taskId, success }) as TaskSummary;

  it('puts a re-run task in its old place and keeps the others', () => {
    const shown = [summary('a', true), summary('b', false), summary('c', false)];
    const again = replaceSummaries(shown, [summary('b', true)]);
    expect(again.map((s) => `${s.taskId}:${s.success}`)).toEqual(['a:true', 'b:true', 'c:false']);
    expect(replaceSummaries(shown, [summary('d', true)]).map((s) => s.taskId)).toEqual(['a', 'b', 'c', 'd']);
    expect(shown[1].success).toBe(false);
  });
});

describe('settings numbers', () => {
  const settings = { versionDays: 30, deleteGuardPercent: 50, keepVersions: true } as AppSettings;

  it('shows the stored numbers', () => {
    // A file from before the delay existed shows its default.
    expect(settingsNumbers(settings)).toEqual({
      versionDays: '30',
      deleteGuardPercent: '50',
      keepAllDays: '1',
      keepDailyDays: '30',
      continuousDelaySeconds: '10',
    });
  });

  it('checks and stores the thinning days, where 0 is allowed', () => {
    const typed = { versionDays: '90', deleteGuardPercent: '50' };
    expect(withNumbers(settings, { ...typed, keepAllDays: '0', keepDailyDays: '14' })).toEqual({
      settings: { ...settings, versionDays: 90, deleteGuardPercent: 50, keepAllDays: 0, keepDailyDays: 14 },
    });
    expect(withNumbers(settings, { ...typed, keepAllDays: '3651', keepDailyDays: 'x' })).toEqual({
      errors: { keepAllDays: '保留全部版本的天数应为 0—3650 天', keepDailyDays: '请输入整数：每天保留一个版本的天数应为 0—3650 天' },
    });
  });

  it.each([
    ['7', '0', { versionDays: 7, deleteGuardPercent: 0 }],
    [' 030 ', '100', { versionDays: 30, deleteGuardPercent: 100 }],
    ['3650', '50', { versionDays: 3650, deleteGuardPercent: 50 }],
  ])('days %j and percent %j store %j', (versionDays, deleteGuardPercent, stored) => {
    expect(withNumbers(settings, { versionDays, deleteGuardPercent, continuousDelaySeconds: '10' })).toEqual({
      settings: { ...settings, ...stored, continuousDelaySeconds: 10 },
    });
  });

  // Each field says what is wrong with it; a fraction is never cut to a whole number.
  const DAYS = '版本保留天数应为 1—3650 天';
  const PERCENT = '删除保护比例应为 0—100（0 为关闭）';
  it.each([
    ['', '50', { versionDays: `请输入整数：${DAYS}` }],
    ['2.5', '50', { versionDays: `请输入整数：${DAYS}` }],
    ['-3', '50', { versionDays: `请输入整数：${DAYS}` }],
    ['1e3', '50', { versionDays: `请输入整数：${DAYS}` }],
    ['0', '50', { versionDays: DAYS }],
    ['3651', '50', { versionDays: DAYS }],
    ['30', '101', { deleteGuardPercent: PERCENT }],
    ['30', '10000000000', { deleteGuardPercent: `请输入整数：${PERCENT}` }],
    ['0', '0.5', { versionDays: DAYS, deleteGuardPercent: `请输入整数：${PERCENT}` }],
  ])('days %j and percent %j are refused: %j', (versionDays, deleteGuardPercent, errors) => {
    expect(withNumbers(settings, { versionDays, deleteGuardPercent, continuousDelaySeconds: '10' })).toEqual({ errors });
  });

  const DELAY = '实时备份的等待时间应为 2—600 秒';
  it.each([
    ['2', { settings: { ...settings, continuousDelaySeconds: 2 } }],
    ['600', { settings: { ...settings, continuousDelaySeconds: 600 } }],
    ['1', { errors: { continuousDelaySeconds: DELAY } }],
    ['601', { errors: { continuousDelaySeconds: DELAY } }],
  ])('a delay of %j seconds gives %j', (continuousDelaySeconds, outcome) => {
    expect(withNumbers(settings, { versionDays: '30', deleteGuardPercent: '50', continuousDelaySeconds })).toEqual(outcome);
  });
});

describe('staleBanner', () => {
  it.each([
    ['已有校验任务在执行中', true, false, false],
    ['已有校验任务在执行中', false, false, true],
    ['已有备份任务在执行中', false, true, true],
    ['备份磁盘未连接或不是此任务的磁盘: /media/hdd/备份', false, false, false],
    ['备份磁盘未连接或不是此任务的磁盘: /media/hdd/备份', true, true, true],
    ['源路径不存在: /home/me/Docs', false, true, false],
  ])('%j while running=%j, every disk there=%j: gone %j', (text, running, disks, gone) => {
    expect(staleBanner(text, running, disks)).toBe(gone);
  });
});
