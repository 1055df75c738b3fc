import fs from 'node:fs';
import path from 'node:path';
import { card, docsFixture, onboarded, task } from './fixtures';
import { expect, test } from './harness';

test.describe('schedules', () => {
  test('a schedule-due event asks first and then runs that task without a preview', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core, { previewBeforeBackup: true });
    const { source, target } = docsFixture(core);
    const saved = await core.call<{ id: string }>('save_task', {
      task: task('Docs', source, target, {
        schedule: { kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null },
      }),
    });
    shell.permissionGranted = false;
    await page.goto(pageUrl);
    await expect(card(page, 'Docs')).toContainText('定时：每天 21:00');
    await page.getByRole('button', { name: '设置' }).click();

    // The core's scheduler reports a due minute only at that wall-clock
    // minute, so the event is put into the page's listeners directly, just
    // as the core's own line would be.
    await core.emit('schedule-due', { taskId: saved.id, taskName: 'Docs' });
    const confirm = page.getByRole('dialog', { name: '定时备份就绪' });
    await expect(confirm).toContainText('任务「Docs」已到计划时间。确认后开始备份（可继续使用电脑，过程中可取消）。');
    await expect(page.getByRole('dialog', { name: '设置' })).toHaveCount(0);
    expect(shell.permissionRequests).toHaveLength(1);
    expect(shell.notifications).toEqual([
      { title: 'Vellum Backup 定时提醒', body: '任务「Docs」已到备份时间，点击应用确认后执行。' },
    ]);
    await shot('schedule-confirm');

    await confirm.getByRole('button', { name: '开始备份' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText('Docs');
    await expect(result.locator('.state')).toHaveText('成功');
    expect(fs.existsSync(path.join(target, 'Docs', 'a.txt'))).toBe(true);
  });

  test('missed reminders name their time; reminders arriving together share one dialog that runs the chosen tasks in turn', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core);
    const daily = { kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null };
    const ids: Record<string, string> = {};
    for (const name of ['Docs', 'Photos', 'Music']) {
      const { source, target } = docsFixture(core, name);
      ids[name] = (await core.call<{ id: string }>('save_task', { task: task(name, source, target, { schedule: daily }) })).id;
    }
    await page.goto(pageUrl);
    await expect(card(page, 'Music')).toBeVisible();

    const dueAt = '2026-12-13T21:00:00+08:00';
    const when = await page.evaluate((t) => new Date(t).toLocaleString('zh-CN', { hour12: false }), dueAt);
    await core.emit('schedule-due', { taskId: ids.Docs, taskName: 'Docs', missed: true, dueAt });
    const confirm = page.getByRole('dialog', { name: '定时备份就绪' });
    await expect(confirm).toContainText(
      `任务「Docs」错过了 ${when} 的计划备份（当时程序未运行或电脑处于休眠）。确认后开始备份（可继续使用电脑，过程中可取消）。`,
    );
    await core.emit('schedule-due', { taskId: ids.Photos, taskName: 'Photos', missed: true, dueAt });
    await core.emit('schedule-due', { taskId: ids.Music, taskName: 'Music', missed: false, dueAt: null });
    await expect(page.getByRole('dialog')).toHaveCount(1);
    await expect(confirm.locator('.due-item')).toHaveText([`Docs错过 ${when}`, `Photos错过 ${when}`, 'Music已到计划时间']);
    await expect.poll(() => shell.notifications.map((n) => n.body)).toEqual([
      `任务「Docs」错过了 ${when} 的备份时间，点击应用确认后执行。`,
      `任务「Photos」错过了 ${when} 的备份时间，点击应用确认后执行。`,
      '任务「Music」已到备份时间，点击应用确认后执行。',
    ]);
    await shot('schedule-missed');

    await confirm.getByRole('checkbox', { name: 'Photos' }).uncheck();
    await confirm.getByRole('button', { name: '开始备份' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText(['Docs', 'Music']);
    expect(core.events.filter((e) => e.event === 'backup-summary').map((e) => (e.payload as { taskName: string }).taskName)).toEqual(['Docs', 'Music']);
  });

  test('a task whose last success is older than two schedule periods is marked stale', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    const daysAgo = (n: number) => new Date(Date.now() - n * 86_400_000).toISOString();
    const daily = { kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null };
    for (const [name, lastSuccessAt] of [['Docs', daysAgo(3)], ['Photos', daysAgo(1)]]) {
      const { source, target } = docsFixture(core, name);
      await core.call('save_task', {
        task: task(name, source, target, { schedule: daily, lastRunAt: lastSuccessAt, lastResult: 'success', lastSuccessAt }),
      });
    }
    await page.goto(pageUrl);
    await expect(card(page, 'Docs').getByRole('status')).toHaveText('已过期：超过 2 天未成功备份');
    await expect(card(page, 'Photos')).toBeVisible();
    await expect(card(page, 'Photos').getByRole('status')).toHaveCount(0);
    await shot('stale-mark');
  });

  test('a refused notification still opens the confirmation, and 取消 runs nothing', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    shell.permissionGranted = false;
    shell.permissionAnswer = 'denied';
    await page.goto(pageUrl);
    await expect(page.getByText('还没有备份任务')).toBeVisible();
    await core.emit('schedule-due', { taskId: 'x', taskName: '周报' });
    const confirm = page.getByRole('dialog', { name: '定时备份就绪' });
    await expect(confirm).toContainText('任务「周报」已到计划时间。');
    expect(shell.notifications).toEqual([]);
    await confirm.getByRole('button', { name: '取消' }).click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
    expect(core.events.filter((e) => e.event === 'backup-summary')).toEqual([]);
  });
});
