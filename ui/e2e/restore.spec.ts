import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { newTask } from '../src/logic';
import { writeTree } from './fixtures';
import { type Core, expect, test } from './harness';

const VERSION = '20260101_120000';
const OLD = new Date(2025, 0, 2, 3, 4, 5);

/** Every file below a folder, relative, with its content. */
function readTree(root: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const entry of fs.readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const full = path.join(entry.parentPath, entry.name);
    out[path.relative(root, full)] = fs.readFileSync(full, 'utf8');
  }
  return out;
}

/**
 * A task "Docs" backed up once, with one kept version holding an older
 * a.txt; afterwards a.txt is deleted from the source.
 */
async function backedUp(core: Core) {
  const source = path.join(core.folder('src'), 'Docs');
  const target = core.folder('backup');
  writeTree(source, { 'a.txt': 'alpha now', 'sub/b.txt': 'beta', 'sub/deep/c.txt': 'gamma' });
  await core.call('set_onboarding_done');
  const saved = await core.call<{ id: string }>('save_task', {
    task: { ...newTask(), name: 'Docs', source: { type: 'path', path: source }, targetDir: target },
  });
  await core.call('run_tasks', { taskIds: [saved.id] });
  const kept = path.join(target, '.vellum-versions', 'Docs', VERSION, 'a.txt');
  writeTree(path.dirname(kept), { 'a.txt': 'alpha before' });
  fs.utimesSync(kept, OLD, OLD);
  fs.rmSync(path.join(source, 'a.txt'));
  return { source, target };
}

async function openRestore(page: Page, pageUrl: string) {
  await page.goto(pageUrl);
  await page.locator('.task-card').getByRole('button', { name: '恢复', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '恢复「Docs」' });
  await expect(dialog).toBeVisible();
  return dialog;
}

test.describe('restore', () => {
  test('a deleted file comes back, then an older version over a conflict', async ({ page, core, pageUrl, shot }) => {
    const { source, target } = await backedUp(core);
    const dialog = await openRestore(page, pageUrl);

    const points = dialog.locator('.restore-point');
    await expect(points).toHaveCount(2);
    await expect(points.nth(0)).toContainText('当前备份');
    await expect(points.nth(0)).toContainText('3 个文件');
    await expect(points.nth(1)).toContainText('版本 2026/1/1 12:00:00');
    await expect(points.nth(0)).toHaveAttribute('aria-pressed', 'true');
    await expect(dialog.locator('.entry .entry-name')).toHaveText(['sub/', 'a.txt']);

    // Into a folder and back by the breadcrumb.
    await dialog.getByRole('button', { name: 'sub/' }).click();
    await expect(dialog.locator('.entry .entry-name')).toHaveText(['deep/', 'b.txt']);
    await dialog.getByRole('button', { name: '根目录' }).click();

    const start = dialog.getByRole('button', { name: '开始恢复' });
    await expect(start).toBeDisabled();
    await dialog.getByRole('checkbox', { name: 'a.txt' }).check();
    await shot('restore-dialog');
    await start.click();
    await expect(dialog.locator('.result-line')).toContainText('恢复 1 · 已存在 0 · 冲突 0 · 失败 0');
    await expect(dialog.locator('.state')).toHaveText('成功');
    expect(fs.readFileSync(path.join(source, 'a.txt'), 'utf8')).toBe('alpha now');
    await dialog.getByRole('button', { name: '好的' }).click();
    await expect(dialog).toBeHidden();

    // The older a.txt from the version: first left alone, then put in place
    // with the current one kept aside.
    const again = await openRestore(page, pageUrl);
    await again.locator('.restore-point').nth(1).click();
    await expect(again.locator('.entry .entry-name')).toHaveText(['a.txt']);
    await again.getByRole('checkbox', { name: 'a.txt' }).check();
    await again.getByRole('button', { name: '开始恢复' }).click();
    await expect(again.locator('.state')).toHaveText('有冲突');
    await expect(again.locator('.conflicts li')).toHaveText(['a.txt']);
    expect(fs.readFileSync(path.join(source, 'a.txt'), 'utf8')).toBe('alpha now');
    await again.getByRole('button', { name: '好的' }).click();

    const third = await openRestore(page, pageUrl);
    await third.locator('.restore-point').nth(1).click();
    await third.getByRole('checkbox', { name: 'a.txt' }).check();
    await third.getByRole('checkbox', { name: /覆盖已存在且不同的文件/ }).check();
    await third.getByRole('button', { name: '开始恢复' }).click();
    await expect(third.locator('.result-line')).toContainText('恢复 1');
    expect(fs.readFileSync(path.join(source, 'a.txt'), 'utf8')).toBe('alpha before');
    expect(fs.statSync(path.join(source, 'a.txt')).mtime.getTime()).toBe(OLD.getTime());
    // The one it replaced is kept among the task's versions, not in the source.
    expect(fs.existsSync(path.join(source, '.vellum-versions'))).toBe(false);
    const versions = path.join(target, '.vellum-versions', 'Docs');
    const kept = fs.readdirSync(versions).filter((name) => name !== VERSION);
    expect(kept).toHaveLength(1);
    expect(fs.readFileSync(path.join(versions, kept[0], 'a.txt'), 'utf8')).toBe('alpha now');
    await third.getByRole('button', { name: '好的' }).click();

    // Listed as the newest restore point, so the restore is undone by another.
    const fourth = await openRestore(page, pageUrl);
    await expect(fourth.locator('.restore-point')).toHaveCount(3);
    await fourth.locator('.restore-point').nth(1).click();
    await fourth.getByRole('checkbox', { name: 'a.txt' }).check();
    await fourth.getByRole('checkbox', { name: /覆盖已存在且不同的文件/ }).check();
    await fourth.getByRole('button', { name: '开始恢复' }).click();
    await expect(fourth.locator('.result-line')).toContainText('恢复 1');
    expect(fs.readFileSync(path.join(source, 'a.txt'), 'utf8')).toBe('alpha now');
    expect(fs.existsSync(path.join(source, '.vellum-versions'))).toBe(false);
  });

  test('the whole backup into a new folder', async ({ page, core, shell, pageUrl, shot }) => {
    const { source } = await backedUp(core);
    const fresh = path.join(core.dir, 'recovered');
    const dialog = await openRestore(page, pageUrl);

    await dialog.getByRole('checkbox', { name: '全选（整个恢复点）' }).check();
    // Everything inside is taken in by the root.
    await expect(dialog.getByRole('checkbox', { name: 'sub' })).toBeChecked();
    await expect(dialog.getByRole('checkbox', { name: 'sub' })).toBeDisabled();
    shell.dialogAnswers.push(fresh);
    await dialog.getByRole('button', { name: '选择…' }).click();
    await expect(dialog.getByRole('textbox', { name: '恢复目标文件夹' })).toHaveValue(fresh);
    await expect(dialog.getByRole('radio', { name: '恢复到…' })).toBeChecked();
    await dialog.getByRole('button', { name: '开始恢复' }).click();
    await expect(dialog.locator('.result-line')).toContainText('恢复 3');
    await expect(dialog.locator('.result-name')).toHaveText(fresh);
    await shot('restore-result');
    expect(readTree(fresh)).toEqual({ 'a.txt': 'alpha now', 'sub/b.txt': 'beta', 'sub/deep/c.txt': 'gamma' });
    expect(fs.existsSync(path.join(source, 'a.txt'))).toBe(false);
  });

  test('a destination inside the backup is refused and said so', async ({ page, core, pageUrl }) => {
    const { target } = await backedUp(core);
    const dialog = await openRestore(page, pageUrl);
    await dialog.getByRole('checkbox', { name: 'a.txt' }).check();
    await dialog.getByRole('textbox', { name: '恢复目标文件夹' }).fill(path.join(target, 'Docs', 'sub'));
    await dialog.getByRole('button', { name: '开始恢复' }).click();
    await expect(dialog.getByRole('alert')).toHaveText('恢复目标不能位于任务的备份目录或版本目录中');
    await expect(dialog.getByRole('button', { name: '开始恢复' })).toBeEnabled();
  });

  test('choosing inside folders: partly ticked folders, a count, natural order, one height, overwrite after conflicts', async ({ page, core, pageUrl, shot }) => {
    const { source } = await backedUp(core);
    writeTree(path.join(source, 'sub'), { 'report_10.txt': 'ten', 'report_2.txt': 'two', 'Report_3.txt': 'three' });
    const { id } = (await core.call<{ tasks: { id: string }[] }>('get_config')).tasks[0];
    await core.call('run_tasks', { taskIds: [id] });
    // What stands in the way of the restore: a changed b.txt.
    fs.writeFileSync(path.join(source, 'sub', 'b.txt'), 'beta, changed since');
    const dialog = await openRestore(page, pageUrl);
    const height = async () => (await dialog.boundingBox())!.height;
    const rootHeight = await height();

    await dialog.getByRole('button', { name: 'sub/' }).click();
    await expect(dialog.locator('.entry .entry-name')).toHaveText(['deep/', 'b.txt', 'report_2.txt', 'Report_3.txt', 'report_10.txt']);
    expect(await height()).toBe(rootHeight);
    await dialog.getByRole('checkbox', { name: 'b.txt' }).check();
    await dialog.getByRole('checkbox', { name: 'report_2.txt' }).check();
    await expect(dialog.locator('.restore-count')).toHaveText('已选 2 项');
    const partly = (name: string) =>
      dialog.getByRole('checkbox', { name, exact: true }).evaluate((el) => (el as HTMLInputElement).indeterminate);
    expect(await partly('选择此文件夹全部')).toBe(true);

    await dialog.getByRole('button', { name: '根目录' }).click();
    expect(await partly('sub')).toBe(true);
    await expect(dialog.getByRole('checkbox', { name: 'sub', exact: true })).not.toBeChecked();
    expect(await partly('全选（整个恢复点）')).toBe(true);
    expect(await partly('a.txt')).toBe(false);
    await shot('restore-partly');

    await dialog.getByRole('button', { name: '开始恢复' }).click();
    await expect(dialog.locator('.state')).toHaveText('有冲突');
    expect(await height()).toBe(rootHeight);
    await expect(dialog.locator('.conflicts li')).toHaveText(['sub/b.txt']);
    expect(fs.readFileSync(path.join(source, 'sub', 'b.txt'), 'utf8')).toBe('beta, changed since');

    // The same choice again, over what stood in the way.
    await dialog.getByRole('button', { name: '覆盖这些文件' }).click();
    await expect(dialog.locator('.state')).toHaveText('成功');
    await expect(dialog.locator('.result-line')).toContainText('恢复 1 · 已存在 1 · 冲突 0 · 失败 0');
    await expect(dialog.getByRole('button', { name: '覆盖这些文件' })).toHaveCount(0);
    expect(fs.readFileSync(path.join(source, 'sub', 'b.txt'), 'utf8')).toBe('beta');
  });

  test.describe('in a small window', () => {
    test.use({ viewport: { width: 900, height: 600 } });
    test('every control of the restore dialog can be reached', async ({ page, core, pageUrl, shot }) => {
      await backedUp(core);
      const dialog = await openRestore(page, pageUrl);
      const box = (await dialog.boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.y + box.height).toBeLessThanOrEqual(600);
      await expect(dialog.getByRole('button', { name: '开始恢复' })).toBeInViewport();
      await shot('restore-small');
      for (const control of [
        dialog.locator('.restore-point').first(),
        dialog.getByRole('checkbox', { name: 'a.txt' }),
        dialog.getByRole('radio', { name: '恢复到…' }),
        dialog.getByRole('textbox', { name: '恢复目标文件夹' }),
        dialog.getByRole('button', { name: '选择…' }),
        dialog.getByRole('checkbox', { name: /覆盖已存在且不同的文件/ }),
      ]) {
        await control.scrollIntoViewIfNeeded();
        await expect(control).toBeInViewport({ ratio: 1 });
      }
      await expect(dialog.getByRole('button', { name: '开始恢复' })).toBeInViewport();
    });
  });

  test('a long folder name stays inside the dialog at 900×600', async ({ page, core, pageUrl, shot }) => {
    await page.setViewportSize({ width: 900, height: 600 });
    const long = 'a-folder-name-that-goes-on-'.repeat(7).slice(0, 200);
    const source = path.join(core.folder('src'), 'Docs');
    writeTree(source, { [`${long}/${long}/f.txt`]: 'deep' });
    await core.call('set_onboarding_done');
    const saved = await core.call<{ id: string }>('save_task', {
      task: { ...newTask(), name: 'Docs', source: { type: 'path', path: source }, targetDir: core.folder('backup') },
    });
    await core.call('run_tasks', { taskIds: [saved.id] });
    const dialog = await openRestore(page, pageUrl);
    await dialog.getByRole('button', { name: `${long}/` }).click();
    await dialog.getByRole('button', { name: `${long}/` }).click();
    await expect(dialog.locator('.entry .entry-name')).toHaveText(['f.txt']);
    await shot('restore-long-names');
    const fits = await dialog.evaluate((d) =>
      [d, ...d.querySelectorAll('.crumbs, .crumb, .entry')].every((el) => {
        const box = el.getBoundingClientRect();
        const outer = d.getBoundingClientRect();
        return box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5;
      }),
    );
    expect(fits).toBe(true);
  });

  test('a version is pinned, and old versions are cleaned only after a preview', async ({ page, core, pageUrl, shot }) => {
    const { target } = await backedUp(core);
    const kept = path.join(target, '.vellum-versions', 'Docs', VERSION);
    const dialog = await openRestore(page, pageUrl);
    const points = dialog.locator('.restore-point');
    await points.nth(1).click();
    const pin = dialog.getByRole('checkbox', { name: '保留此版本' });
    await pin.check();
    await expect(points.nth(1)).toContainText('已保留');
    expect(fs.existsSync(`${kept}.pinned`)).toBe(true);

    await dialog.getByRole('button', { name: '清理旧版本…' }).click();
    await dialog.getByRole('radio', { name: '全部（保留的版本除外）' }).check();
    await dialog.getByRole('button', { name: '预览' }).click();
    await expect(dialog.locator('.prune-line')).toHaveText('没有可清理的旧版本');
    await expect(dialog.getByRole('button', { name: '删除', exact: true })).toBeDisabled();

    await pin.uncheck();
    await expect(points.nth(1)).not.toContainText('已保留');
    await dialog.getByRole('radio', { name: '早于' }).check();
    await dialog.getByRole('textbox', { name: '清理早于多少天的版本' }).fill('30');
    await dialog.getByRole('button', { name: '预览' }).click();
    await expect(dialog.locator('.prune-line')).toHaveText('将删除 1 个旧版本文件（12 B）');
    expect(fs.existsSync(kept)).toBe(true);
    await shot('prune-preview');
    await dialog.getByRole('button', { name: '删除', exact: true }).click();
    await expect(dialog.locator('.prune-line')).toHaveText('已删除 1 个旧版本文件（12 B）');
    await expect(points).toHaveCount(1);
    expect(fs.existsSync(kept)).toBe(false);
  });
});
