import { describe, expect, it } from 'vitest';
import {
  allowDeletionsQuestion,
  excludedText,
  backupLocation,
  dueMessage,
  dueNote,
  dueNotice,
  formatBytes,
  formatDuration,
  formatLocalTime,
  guardNotification,
  guardText,
  heldText,
  lastRunText,
  progressPercent,
  reclaimText,
  roomToFree,
  scheduleText,
  sourceLabel,
  spaceText,
  staleText,
  summaryLine,
  summaryState,
  versionsRemovedText,
  versionsText,
} from './format';
import { newTask } from './logic';
import type { BackupTask, Schedule, SourceSpec, TaskSummary } from './types';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [1048575, '1024.00 KB'],
    [1048576, '1.00 MB'],
    [536870912, '512.00 MB'],
    [1073741824, '1.00 GB'],
    [3221225472, '3.00 GB'],
  ])('%d bytes -> %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1 秒'],
    [59499, '59 秒'],
    [59500, '1 分 0 秒'],
    [61500, '1 分 2 秒'],
    [3600000, '60 分 0 秒'],
  ])('%d ms -> %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('task texts', () => {
  it('labels sources', () => {
    expect(sourceLabel({ type: 'desktop' })).toBe('桌面');
    expect(sourceLabel({ type: 'path', path: '' })).toBe('（未选择）');
    expect(sourceLabel({ type: 'path', path: '/home/u/Work' })).toBe('/home/u/Work');
  });

  it('describes the last run', () => {
    const task = newTask();
    expect(lastRunText(task)).toBe('尚未运行');
    const at = '2026-12-13T23:15:00+08:00';
    const shown = new Date(at).toLocaleString('zh-CN', { hour12: false });
    expect(lastRunText({ ...task, lastRunAt: at, lastResult: 'success' })).toBe(`${shown} · 成功`);
    expect(lastRunText({ ...task, lastRunAt: at, lastResult: 'partial' })).toBe(`${shown} · 部分成功`);
    expect(lastRunText({ ...task, lastRunAt: at, lastResult: 'failed' })).toBe(`${shown} · 失败`);
    expect(lastRunText({ ...task, lastRunAt: at, lastResult: null })).toBe(`${shown} · 失败`);
    expect(lastRunText({ ...task, lastRunAt: at, lastResult: 'failed', lastRunCancelled: true })).toBe(`${shown} · 已取消`);
    expect(lastRunText({ ...task, lastRunAt: 'not a time', lastResult: 'success' })).toBe('not a time · 成功');
  });

  it('describes schedules', () => {
    const base = { time: '08:30', weekdays: [1], everyHours: 12, intervalStartAt: null };
    expect(scheduleText({ ...base, kind: 'daily' })).toBe('每天 08:30');
    expect(scheduleText({ ...base, kind: 'weekly' })).toBe('每周一 08:30');
    expect(scheduleText({ ...base, kind: 'interval_hours' })).toBe('每 12 小时');
  });

  it.each([
    [[1, 3, 5], '21:00', '每周一、三、五 21:00'],
    // Sunday is day 0 and comes first, as in the editor.
    [[6, 0, 1], '07:05', '每周一、六、日 07:05'],
    [[0, 1, 2, 3, 4, 5, 6], '21:00', '每周一、二、三、四、五、六、日 21:00'],
    [[3, 3], '21:00', '每周三 21:00'],
    [[], '21:00', '每周 21:00'],
    [null, '21:00', '每周 21:00'],
    [[7, -1, 2], '21:00', '每周二 21:00'],
  ])('weekly on %j at %s reads %s', (weekdays, time, text) => {
    expect(scheduleText({ kind: 'weekly', time, weekdays, everyHours: null, intervalStartAt: null })).toBe(text);
  });

  it('sizes the progress bar', () => {
    expect(progressPercent(0, 0)).toBe(8);
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(2, 3)).toBe(67);
    expect(progressPercent(5, 3)).toBe(100);
  });
});

describe('summaries', () => {
  const base: TaskSummary = {
    taskId: 'a',
    taskName: 'Docs',
    success: true,
    cancelled: false,
    copied: 3,
    updated: 1,
    deleted: 2,
    skipped: 0,
    failed: 0,
    bytesCopied: 1536,
    durationMs: 59500,
    errors: [],
    logPath: null,
    deletionGuard: null,
    versionsRemoved: 0,
    versionsRemovedBytes: 0,
  };

  // The names the task card gives the outcome recorded on the task.
  it.each([
    [{}, '成功'],
    [{ success: false, failed: 1 }, '部分成功'],
    [{ success: false, failed: 1, copied: 0, updated: 0, deleted: 0 }, '失败'],
    [{ skipped: 1 }, '部分成功'],
    [{ success: false, cancelled: true }, '已取消'],
    [{ copied: 0, updated: 0, deleted: 0, deletionGuard: { deletions: 42, backupEntries: 50, percent: 84, limitPercent: 50 } }, '部分成功'],
    [{ success: false, failed: 1, copied: 0, updated: 0, deleted: 0, lastCopiesHeld: { files: 3, bytes: 9, lastCopies: 1, lastCopiesBytes: 4 } }, '部分成功'],
  ])('names the outcome of %j', (change, text) => {
    expect(summaryState({ ...base, ...change }).text).toBe(text);
  });

  it('says where a backup lies', () => {
    const at = (source: SourceSpec, targetDir: string) => backupLocation({ source, targetDir });
    expect(at({ type: 'path', path: '/home/me/Docs/' }, '/mnt/hdd/')).toBe('/mnt/hdd/Docs');
    expect(at({ type: 'desktop' }, '/mnt/hdd')).toBe('/mnt/hdd/桌面备份');
    expect(at({ type: 'path', path: 'C:\\Work\\Docs' }, 'D:\\Backup')).toBe('D:\\Backup\\Docs');
    expect(at({ type: 'path', path: '/home/me/Docs' }, '')).toBe('（未设置）');
    expect(at({ type: 'path', path: '' }, '/mnt/hdd')).toBe('/mnt/hdd');
    expect(heldText({ deletions: 42, backupEntries: 50, percent: 84, limitPercent: 50 })).toBe('删除保护：将删除 42 项（84%）');
  });

  it('lists the counts, bytes and duration', () => {
    expect(summaryLine(base)).toBe('新增 3 · 更新 1 · 删除 2 · 跳过 0 · 失败 0 · 1.50 KB · 1 分 0 秒');
  });
});

describe('room made by old versions', () => {
  const MB = 1024 * 1024;
  const plan = { bytesToCopy: 40 * MB, targetFreeBytes: 96 * MB, spaceOk: true, reclaimableBytes: 120 * MB };

  it('tells what the preview counts on old versions to free', () => {
    expect(roomToFree(plan)).toBe(8 * MB);
    expect(spaceText(true, roomToFree(plan))).toBe('空间充足（将删除最旧的版本以腾出 8.00 MB）');
    expect(spaceText(true, 0)).toBe('空间充足');
    expect(spaceText(false, 0)).toBe('空间不足');
  });

  it.each([
    ['fits as it is', { targetFreeBytes: 104 * MB }],
    ['nothing to copy', { bytesToCopy: 0 }],
    ['no versions to remove', { reclaimableBytes: 0 }],
    ['does not fit even so', { spaceOk: false }],
  ])('counts on nothing when it %s', (_, change) => {
    expect(roomToFree({ ...plan, ...change })).toBe(0);
  });

  it('reports the folders an older core removed, and the files a newer one removed', () => {
    expect(versionsRemovedText({ versionsRemoved: 3, versionsRemovedBytes: 120 * MB })).toBe(
      '为腾出空间删除了 3 个旧版本文件夹（120.00 MB）',
    );
    expect(versionsRemovedText({ versionsRemoved: 1, versionsRemovedBytes: 30 * MB, versionFilesRemoved: 3, lastCopiesRemoved: 0 })).toBe(
      '为腾出空间删除了 3 个旧版本文件（30.00 MB）',
    );
    expect(versionsRemovedText({ versionsRemoved: 0, versionsRemovedBytes: 30 * MB, versionFilesRemoved: 3, lastCopiesRemoved: 2 })).toBe(
      '为腾出空间删除了 3 个旧版本文件（30.00 MB），其中 2 个是已删除文件的最后副本',
    );
  });

  it.each([
    [{ files: 6, bytes: 1024 * MB, lastCopies: 0, lastCopiesBytes: 0 }, '将删除 6 个旧版本文件（1.00 GB）'],
    [
      { files: 6, bytes: 1024 * MB, lastCopies: 1, lastCopiesBytes: 512 * MB },
      '将删除 6 个旧版本文件（1.00 GB），其中 1 个是已删除文件的最后副本（512.00 MB）',
    ],
  ])('names what making room removes: %j', (plan, text) => {
    expect(reclaimText(plan)).toBe(text);
  });
});

describe('deletion guard texts', () => {
  const guard = { deletions: 25, backupEntries: 33, percent: 75, limitPercent: 50 };

  it('warns in the preview, naming the task only among several', () => {
    expect(guardText(guard)).toBe('删除保护：将删除 25 项，占现有备份 33 项的 75%（上限 50%），本次运行不会删除任何文件');
    expect(guardText(guard, 'Docs')).toBe(
      '删除保护：任务「Docs」将删除 25 项，占现有备份 33 项的 75%（上限 50%），该任务本次运行不会删除任何文件',
    );
  });

  it('asks before deleting and tells the desktop after a scheduled run', () => {
    expect(allowDeletionsQuestion('周报', guard)).toBe('任务「周报」本次将删除备份中的 25 项（占 75%）。确定允许删除并重新运行？');
    expect(guardNotification('周报', guard)).toEqual({
      title: 'Vellum Backup 删除保护',
      body: '任务「周报」本次需删除 25 项（75%），已暂停删除，请打开程序确认。',
    });
  });

  it('sizes the kept versions with the byte format', () => {
    expect(versionsText(1023)).toBe('旧版本占用 1023 B');
    expect(versionsText(1536)).toBe('旧版本占用 1.50 KB');
  });
});

describe('staleText', () => {
  const now = Date.parse('2026-12-14T12:00:00+08:00');
  const ago = (hours: number) => new Date(now - hours * 3600_000).toISOString();
  const schedule = (kind: Schedule['kind'], everyHours: number | null = null): Schedule => ({
    kind,
    time: '21:00',
    weekdays: [1],
    everyHours,
    intervalStartAt: null,
  });
  const daily = schedule('daily');
  it.each<[string, Partial<BackupTask>, string | null]>([
    ['daily, 48 hours', { schedule: daily, lastSuccessAt: ago(48) }, null],
    ['daily, 49 hours', { schedule: daily, lastSuccessAt: ago(49) }, '已过期：超过 2 天未成功备份'],
    ['weekly, 15 days', { schedule: schedule('weekly'), lastSuccessAt: ago(15 * 24) }, '已过期：超过 14 天未成功备份'],
    ['weekly, 13 days', { schedule: schedule('weekly'), lastSuccessAt: ago(13 * 24) }, null],
    ['every 6 hours, 13 hours', { schedule: schedule('interval_hours', 6), lastSuccessAt: ago(13) }, '已过期：超过 12 小时未成功备份'],
    ['every 6 hours, 11 hours', { schedule: schedule('interval_hours', 6), lastSuccessAt: ago(11) }, null],
    ['no schedule, 8 days', { lastSuccessAt: ago(8 * 24) }, '已过期：超过 7 天未成功备份'],
    ['no schedule, 6 days', { lastSuccessAt: ago(6 * 24) }, null],
    ['failing since', { schedule: daily, lastSuccessAt: ago(72), lastRunAt: ago(1), lastResult: 'failed' }, '已过期：超过 2 天未成功备份'],
    ['older file, last run a success', { schedule: daily, lastRunAt: ago(30), lastResult: 'success' }, null],
    ['older file, failing for 3 days', { schedule: daily, lastRunAt: ago(72), lastResult: 'failed' }, '已过期：超过 2 天未成功备份'],
    ['never succeeded, saved 3 days ago', { schedule: daily, savedAt: ago(72) }, '已过期：超过 2 天未成功备份'],
    ['new, saved an hour ago', { schedule: daily, savedAt: ago(1) }, null],
    ['nothing on record', { schedule: daily }, null],
    ['disabled', { schedule: daily, lastSuccessAt: ago(100), enabled: false }, null],
  ])('%s', (_, fields, text) => {
    expect(staleText({ ...newTask(), ...fields }, now)).toBe(text);
  });
});

describe('schedule reminders', () => {
  const onTime = { taskId: 't', taskName: 'Docs', missed: false, dueAt: null };
  const dueAt = '2026-12-13T21:00:00+08:00';
  const missed = { ...onTime, missed: true, dueAt };
  it('keeps the on-time texts and names the missed time', () => {
    expect(dueNotice(onTime)).toBe('任务「Docs」已到备份时间，点击应用确认后执行。');
    expect(dueMessage(onTime)).toBe('任务「Docs」已到计划时间。确认后开始备份（可继续使用电脑，过程中可取消）。');
    expect(dueNote(onTime)).toBe('已到计划时间');
    const when = formatLocalTime(dueAt);
    expect(dueNotice(missed)).toBe(`任务「Docs」错过了 ${when} 的备份时间，点击应用确认后执行。`);
    expect(dueMessage(missed)).toBe(
      `任务「Docs」错过了 ${when} 的计划备份（当时程序未运行或电脑处于休眠）。确认后开始备份（可继续使用电脑，过程中可取消）。`,
    );
    expect(dueNote(missed)).toBe(`错过 ${when}`);
  });
});

describe('excludedText', () => {
  it('counts what was left out and names the first rules, most first', () => {
    const rules = [
      { rule: '*.part', count: 3 },
      { rule: 'target', count: 1 },
      { rule: '~$*', count: 1 },
    ];
    expect(excludedText(0, [])).toBeNull();
    expect(excludedText(5, rules)).toBe('已排除 5 项（*.part ×3，target ×1，~$* ×1）');
    expect(excludedText(12, [...rules, { rule: 'node_modules', count: 7 }].sort((a, b) => b.count - a.count))).toBe(
      '已排除 12 项（node_modules ×7，*.part ×3，target ×1 …）',
    );
    expect(excludedText(2, [])).toBe('已排除 2 项');
  });
});
