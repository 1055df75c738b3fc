import fs from 'node:fs';
import path from 'node:path';
import { formatBytes } from '../src/format';
import { card, docsFixture, onboarded, task, writeTree } from './fixtures';
import { type Core, expect, test } from './harness';

/**
 * A mirror task "Work" of 30 files, backed up, then backed up again after one
 * file grew (so an old version is kept), whose source has since lost 25 of
 * them: more than the guard's default 50 %.
 */
async function guardedMirror(core: Core): Promise<{ id: string; source: string; target: string }> {
  const source = path.join(core.folder('src'), 'Work');
  const name = (i: number) => `f${String(i).padStart(2, '0')}.txt`;
  writeTree(source, Object.fromEntries(Array.from({ length: 30 }, (_, i) => [name(i), `file ${i}`])));
  const target = core.folder('backup-Work');
  const { id } = await core.call<{ id: string }>('save_task', { task: task('Work', source, target, { mode: 'mirror' }) });
  await core.call('run_tasks', { taskIds: [id] });
  fs.writeFileSync(path.join(source, name(0)), 'file 0, grown since');
  await core.call('run_tasks', { taskIds: [id] });
  for (let i = 5; i < 30; i++) fs.rmSync(path.join(source, name(i)));
  return { id, source, target };
}

function backedUp(target: string): string[] {
  return fs.readdirSync(path.join(target, 'Work')).sort();
}

const GUARD_RED = 'rgb(192, 54, 44)';

test.describe('kept versions and the deletion guard', () => {
  test('settings keep versions and the guard limit, and the core refuses values out of range', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    await page.goto(pageUrl);
    const openSettings = async () => {
      await page.getByRole('button', { name: '设置' }).click();
      return page.getByRole('dialog', { name: '设置' });
    };
    const stored = async () => (await core.call<{ settings: Record<string, unknown> }>('get_config')).settings;
    const saves = () => core.sent.filter((c) => c === 'save_settings').length;

    let settings = await openSettings();
    const keep = settings.getByLabel('保留旧版本');
    const days = settings.getByLabel('旧版本保留天数');
    const limit = settings.getByLabel('删除保护阈值（%，0 为关闭）');
    await expect(keep).toBeChecked();
    await expect(days).toHaveValue('30');
    await expect(limit).toHaveValue('50');
    await keep.uncheck();
    // An emptied box stays empty while the next number is typed.
    await days.fill('');
    await expect(days).toHaveValue('');
    await days.pressSequentially('7');
    await limit.fill('0');
    await shot('settings');
    await settings.getByRole('button', { name: '保存设置' }).click();
    await expect(settings).toBeHidden();
    expect(await stored()).toMatchObject({ keepVersions: false, versionDays: 7, deleteGuardPercent: 0 });

    // A fresh page shows what was saved.
    await page.reload();
    settings = await openSettings();
    await expect(settings.getByLabel('保留旧版本')).not.toBeChecked();
    await expect(settings.getByLabel('旧版本保留天数')).toHaveValue('7');
    await expect(settings.getByLabel('删除保护阈值（%，0 为关闭）')).toHaveValue('0');
    await settings.getByRole('button', { name: '取消' }).click();

    // What cannot be saved is said beside its field; the dialog stays open
    // with everything typed, and nothing reaches the core.
    const before = saves();
    settings = await openSettings();
    await settings.locator('textarea').fill('kept.tmp');
    for (const [label, value, text] of [
      ['旧版本保留天数', '3651', '版本保留天数应为 1—3650 天'],
      ['旧版本保留天数', '2.5', '请输入整数：版本保留天数应为 1—3650 天'],
      ['旧版本保留天数', '', '请输入整数：版本保留天数应为 1—3650 天'],
      ['删除保护阈值（%，0 为关闭）', '101', '删除保护比例应为 0—100（0 为关闭）'],
    ]) {
      await settings.getByLabel(label).fill(value);
      await settings.getByRole('button', { name: '保存设置' }).click();
      await expect(settings).toBeVisible();
      const field = settings.locator('.field', { has: page.getByLabel(label) });
      await expect(field.locator('.field-error')).toHaveText(text);
      await expect(settings.getByLabel(label)).toHaveAttribute('aria-invalid', 'true');
      if (value === '2.5') await shot('settings-errors');
      await settings.getByLabel(label).fill(label === '旧版本保留天数' ? '9' : '40');
      await expect(field.locator('.field-error')).toHaveCount(0);
    }
    await expect(settings.locator('textarea')).toHaveValue('kept.tmp');
    expect(saves()).toBe(before);

    // The core's own refusal shows in the dialog too: config.json has
    // become a folder, which a save cannot replace.
    const configFile = path.join(core.dataDir, 'config.json');
    const saved = fs.readFileSync(configFile);
    fs.rmSync(configFile);
    fs.mkdirSync(path.join(configFile, 'blocked'), { recursive: true });
    await settings.getByRole('button', { name: '保存设置' }).click();
    await expect(settings.getByRole('alert')).toHaveText(/^设置保存失败：.+/);
    await expect(settings).toBeVisible();
    await expect(page.locator('.banner')).toHaveCount(0);
    fs.rmSync(configFile, { recursive: true });
    fs.writeFileSync(configFile, saved);

    // Saved: the dialog closes and says so briefly.
    await settings.getByRole('button', { name: '保存设置' }).click();
    await expect(settings).toBeHidden();
    await expect(page.getByRole('status').filter({ hasText: '设置已保存' })).toBeVisible();
    await expect(page.getByText('设置已保存')).toBeHidden({ timeout: 5000 });
    expect(await stored()).toMatchObject({ keepVersions: false, versionDays: 9, deleteGuardPercent: 40, globalExcludes: ['kept.tmp'] });
  });

  test('the preview warns in red, per task among several, and shows what old versions take', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core, { previewBeforeBackup: true });
    const docs = docsFixture(core);
    await core.call('save_task', { task: task('Docs', docs.source, docs.target) });
    const work = await guardedMirror(core);
    const plan = await core.call<{ versionsBytes: number }>('preview_task', { taskId: work.id });
    expect(plan.versionsBytes).toBeGreaterThan(0);
    await page.goto(pageUrl);

    await card(page, 'Work').getByRole('button', { name: '备份' }).click();
    let preview = page.getByRole('dialog', { name: '预览：Work' });
    const warning = preview.locator('.guard');
    await expect(warning).toHaveText('删除保护：将删除 25 项，占现有备份 30 项的 83%（上限 50%），本次运行不会删除任何文件');
    expect(await warning.evaluate((el) => getComputedStyle(el).color)).toBe(GUARD_RED);
    await expect(preview.locator('.figure')).toContainText(['删除 25', `旧版本占用 ${formatBytes(plan.versionsBytes)}`]);
    await shot('preview-guard');
    await preview.getByRole('button', { name: '取消' }).click();

    // With Docs alongside, the warning names the task it is about.
    await page.getByRole('button', { name: '立即备份' }).click();
    preview = page.getByRole('dialog', { name: '预览：Docs、Work' });
    await expect(preview.locator('.guard')).toHaveText(
      '删除保护：任务「Work」将删除 25 项，占现有备份 30 项的 83%（上限 50%），该任务本次运行不会删除任何文件',
    );
    // Confirmed all the same, the run copies Docs and deletes nothing of Work.
    await preview.getByRole('button', { name: '确认执行' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.state')).toHaveText(['成功', '部分成功']);
    expect(backedUp(work.target)).toHaveLength(30);
    expect(fs.existsSync(path.join(docs.target, 'Docs', 'a.txt'))).toBe(true);
  });

  test('a task the guard stopped is partial everywhere and runs again with deletions allowed, once confirmed', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core);
    const docs = docsFixture(core);
    await core.call('save_task', { task: task('Docs', docs.source, docs.target) });
    const work = await guardedMirror(core);
    const runs = () => core.sent.filter((c) => c === 'run_tasks').length;
    await page.goto(pageUrl);

    await page.getByRole('button', { name: '立即备份' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText(['Docs', 'Work']);
    await expect(result.locator('.state')).toHaveText(['成功', '部分成功']);
    await expect(result.locator('.result-where')).toHaveText([`备份位置：${docs.target}/Docs`, `备份位置：${work.target}/Work`]);
    const stopped = result.locator('.result').nth(1);
    await expect(stopped.locator('.errors li')).toHaveText([/^删除保护已触发/]);
    await expect(result.getByRole('button', { name: '允许删除并重新运行' })).toHaveCount(1);
    const lastRun = card(page, 'Work').locator('.line').nth(2);
    await expect(lastRun).toHaveText(/^上次：.* · 部分成功$/);
    await shot('result-guard');
    await result.getByRole('button', { name: '好的' }).click();

    // The card says why and offers the way on, also after the page starts again.
    const held = card(page, 'Work').locator('.held-line');
    await expect(held.locator('.held-text')).toHaveText('删除保护：将删除 25 项（83%）');
    await page.reload();
    await expect(held.locator('.held-text')).toHaveText('删除保护：将删除 25 项（83%）');
    await expect(card(page, 'Docs').locator('.held-line')).toHaveCount(0);
    await shot('card-guard');

    // The logs say the same.
    await page.getByRole('button', { name: '日志' }).click();
    const logs = page.getByRole('dialog', { name: '运行日志' });
    // Runs of one second are ordered once their logs are read: the list
    // settles with the held run of Work on top.
    const workLog = logs.locator('.log-file').first();
    await expect(workLog.locator('.log-task')).toHaveText('Work');
    await expect(workLog.locator('.log-outcome')).toHaveText('部分成功');
    await workLog.click();
    const facts = logs.locator('.log-fact');
    await expect(facts.filter({ hasText: '结果' }).locator('dd')).toHaveText('部分成功');
    await expect(facts.filter({ hasText: '删除保护' }).locator('dd')).toHaveText(
      '删除保护：将删除 25 项，占现有备份 30 项的 83%（上限 50%），本次运行不会删除任何文件',
    );
    await expect(logs.locator('.log-errors li')).toHaveText([/^删除保护已触发/]);
    await shot('logs-guard');
    await logs.getByRole('button', { name: '关闭' }).click();
    const before = runs();

    // The question has 取消 under the keyboard: Enter alone runs nothing.
    await held.getByRole('button', { name: '允许删除并重新运行' }).click();
    let ask = page.getByRole('dialog', { name: '允许删除并重新运行' });
    await expect(ask.locator('.message')).toHaveText('任务「Work」本次将删除备份中的 25 项（占 83%）。确定允许删除并重新运行？');
    await expect(ask.getByRole('button', { name: '取消' })).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(ask).toBeHidden();
    expect(runs()).toBe(before);
    expect(backedUp(work.target)).toHaveLength(30);

    await held.getByRole('button', { name: '允许删除并重新运行' }).click();
    ask = page.getByRole('dialog', { name: '允许删除并重新运行' });
    await ask.locator('.panel-foot').getByRole('button', { name: '允许删除并重新运行' }).click();
    await expect(result.locator('.state')).toHaveText(['成功']);
    await expect(result.locator('.result-line')).toHaveText(/^新增 0 · 更新 0 · 删除 25 · 跳过 0 · 失败 0 · /);
    await expect(result.getByRole('button', { name: '允许删除并重新运行' })).toHaveCount(0);
    expect(runs()).toBe(before + 1);
    expect(backedUp(work.target)).toEqual(['f00.txt', 'f01.txt', 'f02.txt', 'f03.txt', 'f04.txt']);
    await expect(lastRun).toHaveText(/^上次：.* · 成功$/);
    await expect(held).toHaveCount(0);
    // Runs started by hand tell nothing to the desktop.
    expect(shell.notifications).toEqual([]);
  });

  test('from the result dialog a rerun keeps the other tasks in view', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    const docs = docsFixture(core);
    await core.call('save_task', { task: task('Docs', docs.source, docs.target) });
    const work = await guardedMirror(core);
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '立即备份' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await result.getByRole('button', { name: '允许删除并重新运行' }).click();
    const ask = page.getByRole('dialog', { name: '允许删除并重新运行' });
    await ask.locator('.panel-foot').getByRole('button', { name: '允许删除并重新运行' }).click();
    // Work's block shows its new run; Docs keeps its place and its result.
    await expect(result.locator('.state')).toHaveText(['成功', '成功']);
    await expect(result.locator('.result-name')).toHaveText(['Docs', 'Work']);
    await shot('result-rerun');
    expect(backedUp(work.target)).toHaveLength(5);
  });

  for (const viewport of [
    { width: 1400, height: 900 },
    { width: 900, height: 600 },
  ]) {
    test.describe(`at ${viewport.width}×${viewport.height}`, () => {
      test.use({ viewport });
      test('the card of a held task and its log read as a person does', async ({ page, core, pageUrl, shot }) => {
        await onboarded(core);
        const docs = docsFixture(core);
        await core.call('save_task', { task: task('Docs', docs.source, docs.target) });
        const work = await guardedMirror(core);
        await core.call('run_tasks', { taskIds: [work.id] });
        await page.goto(pageUrl);
        const held = card(page, 'Work').locator('.held-line');
        await expect(held).toContainText('删除保护：将删除 25 项（83%）');
        await expect(held.getByRole('button', { name: '允许删除并重新运行' })).toBeInViewport({ ratio: 1 });
        await shot('card-held');
        await page.getByRole('button', { name: '日志' }).click();
        const logs = page.getByRole('dialog', { name: '运行日志' });
        // Runs of one second are ordered once their logs are read; the held one is the newest.
        await logs.locator('.log-file', { has: page.locator('.log-outcome', { hasText: '部分成功' }) }).click();
        await expect(logs.locator('.log-fact').filter({ hasText: '结果' }).locator('dd')).toHaveText('部分成功');
        const time = await logs.locator('.log-fact').filter({ hasText: '时间' }).locator('dd').textContent();
        // Local time to the second, never a fraction.
        expect(time).toMatch(/^\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/);
        await expect(logs.locator('.log-summary')).toBeInViewport();
        await shot('logs-held');
      });
    });
  }

  // While the window is hidden the desktop program alerts on the run itself
  // (its first error is the guard's), so the page must not say it again.
  for (const hidden of [false, true]) {
    test(`a scheduled run stopped by the guard tells the desktop once (window ${hidden ? 'hidden' : 'shown'})`, async ({ page, core, shell, pageUrl }) => {
      await onboarded(core);
      const work = await guardedMirror(core);
      await page.goto(pageUrl);
      // The page listens once it has shown its tasks.
      await expect(card(page, 'Work')).toBeVisible();
      await core.emit('schedule-due', { taskId: work.id, taskName: 'Work' });
      const due = { title: 'Vellum Backup 定时提醒', body: '任务「Work」已到备份时间，点击应用确认后执行。' };
      await expect.poll(() => shell.notifications).toEqual([due]);
      if (hidden) {
        await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' }));
      }
      await page.getByRole('dialog', { name: '定时备份就绪' }).getByRole('button', { name: '开始备份' }).click();
      await expect(page.getByRole('dialog', { name: '备份完成' }).getByRole('button', { name: '允许删除并重新运行' })).toBeVisible();
      const guarded = { title: 'Vellum Backup 删除保护', body: '任务「Work」本次需删除 25 项（83%），已暂停删除，请打开程序确认。' };
      if (hidden) {
        // Give a notification that should not come the time a shown one takes.
        await page.waitForTimeout(500);
        expect(shell.notifications).toEqual([due]);
      } else {
        await expect.poll(() => shell.notifications).toEqual([due, guarded]);
      }
      expect(backedUp(work.target)).toHaveLength(30);
    });
  }
});
