import fs from 'node:fs';
import path from 'node:path';
import { docsFixture, onboarded, task } from './fixtures';
import { expect, test } from './harness';

test.describe('logs', () => {
  test('the logs dialog lists each run by task, local time and outcome, newest first', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    // A Chinese name is all underscores in the file name; the list still shows it.
    const saved = await core.call<{ id: string }>('save_task', { task: task('周报 备份', source, target) });
    await core.call('run_tasks', { taskIds: [saved.id] });
    fs.rmSync(source, { recursive: true });
    await core.call('run_tasks', { taskIds: [saved.id] });
    const runs = await core.call<string[]>('list_logs');
    expect(runs).toHaveLength(2);
    // Put there by hand: no time in its name, no summary inside.
    const stray = path.join(core.dataDir, 'logs', 'a.log');
    fs.writeFileSync(stray, 'not a run log\n');

    // The core writes its own local time with its offset; the page shows it in
    // the browser's zone (Asia/Shanghai).
    const shownTime = (file: string) => {
      const line = fs.readFileSync(file, 'utf8').split('\n')[1];
      const m = /^时间: (\S+) (\d{2}:\d{2}:\d{2})(?:\.\d+)? ([+-]\d{2}:\d{2})$/.exec(line);
      if (!m) throw new Error(`unexpected time line ${line}`);
      return new Date(`${m[1]}T${m[2]}${m[3]}`).toLocaleString('zh-CN', { timeZone: 'Asia/Shanghai', hour12: false });
    };
    // Which run came last, by the contents: the second one failed.
    const failed = runs.find((f) => fs.readFileSync(f, 'utf8').includes('"success": false'))!;
    const succeeded = runs.find((f) => f !== failed)!;
    await page.goto(pageUrl);

    await page.getByRole('button', { name: '日志' }).click();
    const logs = page.getByRole('dialog', { name: '运行日志' });
    await expect(logs.getByText('选择左侧日志查看内容')).toBeVisible();
    const entries = logs.locator('.log-file');
    await expect(entries.locator('.log-task')).toHaveText(['周报 备份', '周报 备份', '']);
    await expect(entries.locator('.log-outcome')).toHaveText(['失败', '成功']);
    await expect(entries.locator('.log-time')).toHaveText([shownTime(failed), shownTime(succeeded)]);
    await expect(entries.locator('.log-name')).toHaveText([failed, succeeded, stray].map((f) => path.basename(f)));
    for (const [i, file] of [failed, succeeded, stray].entries()) await expect(entries.nth(i)).toHaveAttribute('title', file);
    await shot('logs');

    await entries.first().click();
    // The summary reads first; the file's own text is one click away.
    const text = logs.locator('.log-text');
    await expect(logs.getByRole('region', { name: '运行摘要' })).toBeVisible();
    await expect(text).toBeHidden();
    await logs.getByText('查看原始日志').click();
    await expect(text).toBeVisible();
    await expect(text).toContainText('Vellum Backup 运行日志');
    await expect(text).toContainText('任务: 周报 备份');
    await expect(text).toContainText(`源路径不存在: ${source}`);
    await entries.last().click();
    await expect(text).toHaveText('not a run log\n');
  });
});
