import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { formatBytes, SPACE_MARGIN } from '../src/format';
import { newTask } from '../src/logic';
import type { BackupPlan, TaskSummary } from '../src/types';
import { expect, test } from './harness';

const MB = 1024 * 1024;

/** Four files of 10 MiB whose bytes and time differ from round to round. */
function replaceAll(source: string, round: number): void {
  fs.mkdirSync(source, { recursive: true });
  for (let f = 0; f < 4; f++) {
    const file = path.join(source, `f${f}.bin`);
    fs.writeFileSync(file, Buffer.alloc(10 * MB, 97 + round + f));
    const when = new Date(2024, 0, 1, round);
    fs.utimesSync(file, when, when);
  }
}

test('a full backup disk: the preview counts on old versions and the result tells what went', async ({ page, core, pageUrl, shot }) => {
  const disk = core.folder('disk');
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256m', 'tmpfs', disk], { stdio: 'ignore' });
  } catch {
    test.skip(true, 'mounting a 256 MiB file system needs root and a mount namespace that allows it');
  }
  try {
    const source = path.join(core.folder('src'), 'Work');
    await core.call('set_onboarding_done');
    const config = await core.call<{ settings: Record<string, unknown> }>('get_config');
    await core.call('save_settings', { settings: { ...config.settings, previewBeforeBackup: true } });
    const { id } = await core.call<{ id: string }>('save_task', {
      task: { ...newTask(), name: 'Work', source: { type: 'path', path: source }, targetDir: disk },
    });
    for (let round = 1; round <= 4; round++) {
      replaceAll(source, round);
      const [s] = await core.call<TaskSummary[]>('run_tasks', { taskIds: [id] });
      expect(s.success).toBe(true);
    }
    replaceAll(source, 5);
    const plan = await core.call<BackupPlan>('preview_task', { taskId: id });
    expect(plan.targetFreeBytes).toBeLessThan(plan.bytesToCopy + SPACE_MARGIN);
    expect(plan.reclaimableBytes).toBe(80 * MB);
    expect(plan.spaceOk).toBe(true);

    await page.goto(pageUrl);
    await page.getByRole('button', { name: '立即备份' }).click();
    const preview = page.getByRole('dialog', { name: '预览：Work' });
    const room = formatBytes(plan.bytesToCopy + SPACE_MARGIN - plan.targetFreeBytes);
    await expect(preview.locator('.figure.good')).toHaveText(`空间充足（将删除最旧的版本以腾出 ${room}）`);
    await shot('preview-room');
    await preview.getByRole('button', { name: '确认执行' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.state')).toHaveText(['成功']);
    await expect(result.locator('.result-line.room')).toHaveText('为腾出空间删除了 1 个旧版本文件夹（40.00 MB）');
    await shot('result-room');
  } finally {
    execFileSync('umount', ['-l', disk], { stdio: 'ignore' });
  }
});
