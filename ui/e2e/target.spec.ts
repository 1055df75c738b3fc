import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { newTask } from '../src/logic';
import { expect, test } from './harness';

// The backup disk is a folder bind-mounted where the task looks for it;
// moving the mount stands for a disk that the desktop mounted elsewhere.
function mount(args: string[]): string | null {
  try {
    execFileSync('mount', args, { stdio: 'pipe' });
    return null;
  } catch (reason) {
    return String((reason as { stderr?: Buffer }).stderr ?? reason).trim();
  }
}

test('a card whose disk is mounted elsewhere says so and takes the new path with one click', async ({ page, core, pageUrl, shot }) => {
  const disk = core.folder('disk');
  const mnt = core.folder('mnt');
  const elsewhere = core.folder('media/DISK');
  const source = path.join(core.folder('src'), 'Docs');
  fs.mkdirSync(source, { recursive: true });
  fs.writeFileSync(path.join(source, 'a.txt'), 'alpha');
  fs.mkdirSync(path.join(disk, 'Backup'));
  const refused = mount(['--bind', disk, mnt]);
  test.skip(refused !== null, `mounting was refused (${refused}); run as root to test a moved disk`);
  const mounted = [mnt];
  try {
    await core.call('set_onboarding_done');
    const target = path.join(mnt, 'Backup');
    const saved = await core.call<{ id: string }>('save_task', {
      task: { ...newTask(), name: 'Docs', source: { type: 'path', path: source }, targetDir: target },
    });
    const [summary] = await core.call<{ success: boolean; sameDisk: boolean }[]>('run_tasks', { taskIds: [saved.id] });
    expect(summary.success).toBe(true);
    expect(fs.existsSync(path.join(disk, 'Backup', '.vellum-target'))).toBe(true);

    execFileSync('umount', [mnt]);
    mounted.pop();
    expect(mount(['--bind', disk, elsewhere])).toBeNull();
    mounted.push(elsewhere);
    const found = path.join(elsewhere, 'Backup');

    await page.goto(pageUrl);
    const docs = page.locator('.task-card', { hasText: 'Docs' });
    await expect(docs.locator('.disk-line')).toHaveText('备份磁盘未连接更新目标路径');
    await expect(docs.locator('.disk-line')).toHaveAttribute('title', `备份磁盘未连接，该磁盘现在挂载于 ${found}`);
    await expect(docs).toContainText(`现挂载于 ${found}`);
    await expect(docs).toHaveClass(/disk-absent/);

    // A run now is refused with the core's words, and writes nothing at the old place.
    await docs.getByRole('button', { name: '备份', exact: true }).click();
    await expect(page.getByRole('dialog')).toContainText(`备份磁盘未连接或不是此任务的磁盘: ${target}，该磁盘现在挂载于 ${found}`);
    expect(fs.readdirSync(mnt)).toEqual([]);
    await shot('disk-absent-result');
    await page.getByRole('dialog').getByRole('button', { name: '好的' }).click();
    await shot('disk-absent-card');

    await docs.getByRole('button', { name: '更新目标路径' }).click();
    await expect(docs.locator('.disk-line')).toHaveCount(0);
    await expect(docs).toContainText(`目标 ${found}`);
    const config = await core.call<{ tasks: { targetDir: string; targetId: string | null }[] }>('get_config');
    expect(config.tasks[0].targetDir).toBe(found);
    expect(config.tasks[0].targetId).not.toBeNull();
    await shot('disk-updated');
  } finally {
    for (const m of mounted.reverse()) execFileSync('umount', ['-l', m]);
  }
});

test('the editor offers to back up when the disk is connected', async ({ page, core, pageUrl }) => {
  await core.call('set_onboarding_done');
  await page.goto(pageUrl);
  await page.getByRole('button', { name: '+ 新建任务' }).click();
  const editor = page.getByRole('dialog', { name: '新建任务' });
  const box = editor.getByLabel('连接备份盘时自动备份');
  await expect(box).not.toBeChecked();
  await box.check();
  await expect(box).toBeChecked();
  // Without a schedule, each connection is the reason to run; with one, the missed runs are.
  await expect(editor.getByText('连接备份盘时自动备份（无定时：每次连接时备份）')).toBeVisible();
  await editor.getByText('启用定时（到点先通知，确认后执行）').click();
  await expect(editor.getByText('（无定时：每次连接时备份）')).toHaveCount(0);
  await expect(box).toBeChecked();
});
