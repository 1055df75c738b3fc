import path from 'node:path';
import { card, onboarded, task, writeTree } from './fixtures';
import { expect, test } from './harness';

test.describe('what the exclusion rules leave out', () => {
  test('the preview counts it by rule and the editor shows the global rules with a way to the settings', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core, { previewBeforeBackup: true });
    const source = path.join(core.folder('src'), 'Video');
    writeTree(source, {
      'cut.mp4': 'video',
      'target/render/out.bin': 'a',
      'target/render/more.bin': 'b',
      '下载中.part': 'c',
      'clips/a.part': 'd',
      'clips/b.part': 'e',
      '~$报价单.docx': 'f',
    });
    await core.call('save_task', { task: task('Video', source, core.folder('backup-Video')) });
    await page.goto(pageUrl);

    await card(page, 'Video').getByRole('button', { name: '备份' }).click();
    const preview = page.getByRole('dialog', { name: '预览：Video' });
    // The folder counts once: what it holds is never looked at.
    await expect(preview.locator('.excluded-line')).toHaveText('已排除 5 项（*.part ×3，target ×1，~$* ×1）');
    await expect(preview.locator('.plan-item')).not.toContainText(['out.bin']);
    await shot('preview-excluded');
    await preview.getByRole('button', { name: '取消' }).click();

    await card(page, 'Video').getByRole('button', { name: '编辑' }).click();
    const editor = page.getByRole('dialog', { name: /编辑/ });
    const globals = editor.locator('.global-excludes');
    await expect(globals).toContainText('全局排除（适用于此任务）：node_modules、.git');
    await editor.getByText('使用自定义排除').click();
    await expect(globals).toContainText('全局排除（已被本任务的排除覆盖）');
    await globals.getByRole('link', { name: '在设置中修改' }).click();
    await expect(page.getByRole('dialog', { name: '设置' })).toBeVisible();
  });
});
