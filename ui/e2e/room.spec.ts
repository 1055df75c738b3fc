import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { SPACE_MARGIN } from '../src/format';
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

test('a full backup disk: the preview says which old versions go and the result tells what went', async ({ page, core, pageUrl, shot }) => {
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
    expect(plan.reclaimableBytes).toBe(120 * MB);
    expect(plan.spaceOk).toBe(true);
    expect(plan.reclaimPlan).toEqual({ files: 1, bytes: 10 * MB, lastCopies: 0, lastCopiesBytes: 0 });

    await page.goto(pageUrl);
    await page.getByRole('button', { name: '立即备份' }).click();
    const preview = page.getByRole('dialog', { name: '预览：Work' });
    await expect(preview.locator('.figure.good')).toHaveText('空间充足');
    await expect(preview.locator('.alert.reclaim')).toHaveText('将删除 1 个旧版本文件（10.00 MB）');
    await shot('preview-room');
    // No last copy among them: the run goes at once.
    await preview.getByRole('button', { name: '确认执行' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.state')).toHaveText(['成功']);
    await expect(result.locator('.result-line.room')).toHaveText('为腾出空间删除了 1 个旧版本文件（10.00 MB）');
    await shot('result-room');
  } finally {
    execFileSync('umount', ['-l', disk], { stdio: 'ignore' });
  }
});

test('a deleted file\'s last copy goes for room only after a second yes', async ({ page, core, pageUrl, shot }) => {
  const disk = core.folder('disk');
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256m', 'tmpfs', disk], { stdio: 'ignore' });
  } catch {
    test.skip(true, 'mounting a 256 MiB file system needs root and a mount namespace that allows it');
  }
  try {
    const source = path.join(core.folder('src'), 'Work');
    fs.mkdirSync(source, { recursive: true });
    const write = (name: string, mb: number, round: number) => {
      fs.writeFileSync(path.join(source, name), Buffer.alloc(mb * MB, 97 + round));
      const when = new Date(2024, 0, 1, round);
      fs.utimesSync(path.join(source, name), when, when);
    };
    await core.call('set_onboarding_done');
    await core.call('accept_mirror_warning');
    const { id } = await core.call<{ id: string }>('save_task', {
      task: { ...newTask(), name: 'Work', mode: 'mirror', source: { type: 'path', path: source }, targetDir: disk },
    });
    const run = async () => (await core.call<TaskSummary[]>('run_tasks', { taskIds: [id] }))[0];
    write('big.bin', 40, 1);
    write('gone.bin', 40, 1);
    expect((await run()).success).toBe(true);
    write('big.bin', 40, 2);
    expect((await run()).success).toBe(true);
    write('big.bin', 40, 3);
    fs.rmSync(path.join(source, 'gone.bin'));
    expect((await run()).success).toBe(true);
    // Room for this takes both kept versions of big.bin and then gone.bin's only copy.
    write('new.bin', 130, 4);

    // Without a preview the run stops before making that room and asks in its result.
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '立即备份' }).click();
    const stopped = page.getByRole('dialog', { name: '备份完成' });
    await expect(stopped.locator('.last-copies-question')).toBeVisible();
    await expect(stopped.getByRole('button', { name: '仍然执行' })).toBeVisible();
    await expect(stopped).toContainText('将删除 3 个旧版本文件（120.00 MB），其中 1 个是已删除文件的最后副本（40.00 MB）');
    const kept = fs.readdirSync(path.join(disk, '.vellum-versions', 'Work'));
    await shot('result-last-copies-held');
    await stopped.getByRole('button', { name: '好的' }).click();
    expect(fs.readdirSync(path.join(disk, '.vellum-versions', 'Work'))).toEqual(kept);

    const config = await core.call<{ settings: Record<string, unknown> }>('get_config');
    await core.call('save_settings', { settings: { ...config.settings, previewBeforeBackup: true } });
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '立即备份' }).click();
    const preview = page.getByRole('dialog', { name: '预览：Work' });
    await expect(preview.locator('.alert.reclaim')).toHaveText(
      '将删除 3 个旧版本文件（120.00 MB），其中 1 个是已删除文件的最后副本（40.00 MB）',
    );
    await preview.getByRole('button', { name: '确认执行' }).click();
    await expect(preview.locator('.last-copies-question')).toBeVisible();
    expect(fs.existsSync(path.join(disk, '.vellum-versions'))).toBe(true);
    await shot('preview-last-copies');
    await preview.getByRole('button', { name: '仍然执行' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.state')).toHaveText(['成功']);
    await expect(result.locator('.result-line.room')).toHaveText(
      '为腾出空间删除了 3 个旧版本文件（120.00 MB），其中 1 个是已删除文件的最后副本',
    );
  } finally {
    execFileSync('umount', ['-l', disk], { stdio: 'ignore' });
  }
});
