import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { newTask } from '../src/logic';
import { expect, test } from './harness';

test.describe('verify', () => {
  test('a flipped byte is found and repaired from the source', async ({ page, core, pageUrl }) => {
    const source = path.join(core.folder('src'), 'Docs');
    const target = core.folder('backup');
    fs.mkdirSync(source, { recursive: true });
    fs.writeFileSync(path.join(source, 'a.txt'), 'alpha content');
    fs.writeFileSync(path.join(source, 'b.txt'), 'beta content');
    await core.call('set_onboarding_done');
    const saved = await core.call<{ id: string }>('save_task', {
      task: { ...newTask(), name: 'Docs', source: { type: 'path', path: source }, targetDir: target },
    });
    await core.call('run_tasks', { taskIds: [saved.id] });
    const copy = path.join(target, 'Docs', 'a.txt');
    // Bit rot: one byte changes, the time stays to the nanosecond (utimes in Node keeps only milliseconds).
    const times = path.join(core.folder('src'), 'times');
    fs.writeFileSync(times, '');
    execFileSync('touch', ['-r', copy, times]);
    fs.writeFileSync(copy, 'alpha c0ntent');
    execFileSync('touch', ['-r', times, copy]);

    await page.goto(pageUrl);
    await page.locator('.task-card').getByRole('button', { name: '校验', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '校验「Docs」' });
    await expect(dialog.getByText('已损坏: Docs/a.txt')).toBeVisible();
    await dialog.getByRole('button', { name: '修复', exact: true }).click();
    await expect(dialog.getByText('已修复 1 个文件')).toBeVisible();
    expect(fs.readFileSync(copy, 'utf8')).toBe('alpha content');
    await dialog.getByRole('button', { name: '好的' }).click();
  });
});
