import fs from 'node:fs';
import path from 'node:path';
import { newTask } from '../src/logic';
import { writeTree } from './fixtures';
import { expect, test } from './harness';

test.describe('search', () => {
  test('typing finds a file in every version, and one of them comes back', async ({ page, core, shell, pageUrl, shot }) => {
    const source = path.join(core.folder('src'), 'Docs');
    const target = core.folder('backup');
    writeTree(source, { '报价/报价单.docx': 'quote, first', 'notes.txt': 'notes', 'old.TXT': 'old' });
    fs.utimesSync(path.join(source, '报价/报价单.docx'), new Date(2025, 0, 2), new Date(2025, 0, 2));
    await core.call('set_onboarding_done');
    const saved = await core.call<{ id: string }>('save_task', {
      task: { ...newTask(), name: 'Docs', mode: 'mirror', source: { type: 'path', path: source }, targetDir: target },
    });
    await core.call('run_tasks', { taskIds: [saved.id] });
    writeTree(source, { '报价/报价单.docx': 'quote, second and longer' });
    fs.rmSync(path.join(source, 'old.TXT'));
    await core.call('run_tasks', { taskIds: [saved.id] });

    await page.goto(pageUrl);
    const box = page.getByRole('searchbox', { name: '在备份中查找文件' });
    await expect(box).toHaveAttribute('placeholder', '在备份中查找文件…');
    await page.keyboard.press('/');
    await expect(box).toBeFocused();
    await page.keyboard.type('报价');
    const results = page.getByRole('region', { name: '查找结果' });
    const found = results.locator('.found');
    await expect(found).toHaveCount(1);
    await expect(found.locator('.found-path')).toHaveText('报价/报价单.docx');
    await expect(found.locator('.found-task')).toHaveText('Docs');
    const versions = found.locator('.found-version');
    await expect(versions).toHaveCount(2);
    await expect(versions.nth(0)).toContainText('当前备份');
    await expect(versions.nth(1)).toContainText('版本 ');
    await expect(versions.nth(1)).toContainText('12 B');
    await shot('search-results');

    // Typing on replaces the answer; a deleted file says so.
    await box.fill('*.txt');
    await expect(results.locator('.found-path')).toHaveText(['notes.txt', 'old.TXT']);
    await expect(results.locator('.found').nth(1).locator('.badge.deleted')).toHaveText('已删除');
    await results.locator('.found').nth(1).getByRole('button', { name: '在文件夹中显示' }).click();
    await expect.poll(() => shell.openedFolders).toEqual([path.join(target, '.vellum-versions', 'Docs', fs.readdirSync(path.join(target, '.vellum-versions', 'Docs'))[0])]);

    // The first quote into a folder of one's choice.
    await box.fill('报价单');
    await expect(results.locator('.found-path')).toHaveText(['报价/报价单.docx']);
    const fresh = path.join(core.dir, 'recovered');
    shell.dialogAnswers.push(fresh);
    await results.locator('.found-version').nth(1).getByRole('button', { name: '恢复到…' }).click();
    const dialog = page.getByRole('dialog', { name: '恢复「报价单.docx」' });
    await expect(dialog.locator('.state')).toHaveText('成功');
    await expect(dialog.locator('.result-line')).toContainText('恢复 1 · 已存在 0 · 冲突 0 · 失败 0');
    expect(fs.readFileSync(path.join(fresh, '报价/报价单.docx'), 'utf8')).toBe('quote, first');
    await shot('search-restored');
    await dialog.getByRole('button', { name: '好的' }).click();

    // To its own place: the source has another content there, so the restore asks first.
    await results.locator('.found-version').nth(1).getByRole('button', { name: '恢复', exact: true }).click();
    await expect(dialog.locator('.state')).toHaveText('有冲突');
    expect(fs.readFileSync(path.join(source, '报价/报价单.docx'), 'utf8')).toBe('quote, second and longer');
    await dialog.getByRole('button', { name: '覆盖这些文件' }).click();
    await expect(dialog.locator('.state')).toHaveText('成功');
    expect(fs.readFileSync(path.join(source, '报价/报价单.docx'), 'utf8')).toBe('quote, first');
  });
});
