import type { Page } from '@playwright/test';
import { card, docsFixture, newTaskEditor, onboarded, type Task } from './fixtures';
import { expect, test } from './harness';

/** What has the keyboard focus: its name, marked when it lies outside every dialog. */
function focusedName(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLInputElement | null;
    if (el === null || el === document.body) return '(nothing)';
    const name =
      el.getAttribute('aria-label') || el.labels?.[0]?.textContent?.trim() || el.placeholder || el.textContent?.trim() || el.tagName;
    return el.closest('[role="dialog"]') === null ? `outside: ${name}` : name;
  });
}

test.describe('keyboard', () => {
  test('a dialog takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    await page.goto(pageUrl);
    const opener = page.getByRole('button', { name: '+ 新建任务' });
    await opener.focus();
    await page.keyboard.press('Enter');
    const editor = page.getByRole('dialog', { name: '新建任务' });
    await expect(editor.getByPlaceholder('例如：工作文档')).toBeFocused();

    // Round and round both ways: the page behind is never reached.
    const round = [
      '选择文件夹', '选择文件', '使用桌面', '例如 /media/backup', '浏览', '增量（只加新/改）',
      '使用自定义排除（勾选后将覆盖全局排除）', '在设置中修改', '启用定时（到点先通知，确认后执行）', '连接备份盘时自动备份（无定时：每次连接时备份）', '实时备份（文件保存后几秒内备份）', '高级', '取消', '保存', '关闭', '例如：工作文档',
    ];
    const forward: string[] = [];
    for (let i = 0; i < round.length * 2; i++) {
      await page.keyboard.press('Tab');
      forward.push(await focusedName(page));
    }
    expect(forward).toEqual([...round, ...round]);
    const backward: string[] = [];
    for (let i = 0; i < round.length; i++) {
      await page.keyboard.press('Shift+Tab');
      backward.push(await focusedName(page));
    }
    expect(backward).toEqual([...round.slice(0, -1)].reverse().concat('例如：工作文档'));

    // Keyboard focus shows as a ring.
    await page.keyboard.press('Shift+Tab');
    await expect(editor.getByRole('button', { name: '关闭' })).toBeFocused();
    const ring = await editor.getByRole('button', { name: '关闭' }).evaluate((el) => {
      const s = getComputedStyle(el);
      return `${s.outlineStyle} ${s.outlineWidth}`;
    });
    expect(ring).toBe('solid 2px');
    await shot('focus-ring');

    // Escape is the cancel button: nothing is saved.
    await editor.getByPlaceholder('例如：工作文档').fill('Draft');
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(opener).toBeFocused();
    expect(core.sent).not.toContain('save_task');
  });

  test('Enter in a single-line field presses the main button, and only there', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await page.goto(pageUrl);
    const opener = page.getByRole('button', { name: '+ 新建任务' });
    await opener.click();
    const editor = page.getByRole('dialog', { name: '新建任务' });
    shell.dialogAnswers.push(source);
    await editor.getByRole('button', { name: '选择文件夹' }).click();

    // In the exclusion box Enter starts a new line.
    await editor.getByText('使用自定义排除（勾选后将覆盖全局排除）').click();
    const excludes = editor.locator('textarea');
    await excludes.fill('*.tmp');
    await excludes.press('End');
    await excludes.press('Enter');
    await excludes.pressSequentially('*.bak');
    await expect(excludes).toHaveValue('*.tmp\n*.bak');

    // Enter that finishes an input method's composition belongs to it: the
    // page leaves it alone (a key the page acts on has its default prevented).
    const field = editor.getByPlaceholder('例如 /media/backup');
    await field.fill(target);
    const composing = await field.evaluate((el) =>
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })),
    );
    expect(composing).toBe(true);
    await expect(editor).toBeVisible();
    await field.press('Enter');
    await expect(editor).toBeHidden();
    expect(core.sent.filter((c) => c === 'save_task')).toHaveLength(1);
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks[0]).toMatchObject({ targetDir: target, excludes: ['*.tmp', '*.bak'] });
    await expect(opener).toBeFocused();

    // The same in the hours box of a changed schedule.
    await card(page, 'Docs').getByRole('button', { name: '编辑' }).click();
    const again = page.getByRole('dialog', { name: '编辑任务' });
    await again.getByText('启用定时（到点先通知，确认后执行）').click();
    await again.getByLabel('定时类型').selectOption('interval_hours');
    await again.getByLabel('间隔小时').fill('12');
    await again.getByLabel('间隔小时').press('Enter');
    await expect(again).toBeHidden();
    await expect(card(page, 'Docs')).toContainText('定时：每 12 小时');
  });

  test('Escape never confirms, and a dialog that replaced another gives the focus back to the first opener', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await page.goto(pageUrl);

    // The mirror warning, reached from the editor: Escape is its 取消.
    const editor = await newTaskEditor(page, shell, source);
    await editor.getByPlaceholder('例如 /media/backup').fill(target);
    await editor.getByLabel('镜像（完全一致，可删）').check();
    await editor.getByPlaceholder('例如 /media/backup').press('Enter');
    const warning = page.getByRole('dialog', { name: '镜像备份安全提示' });
    await expect(warning.getByRole('button', { name: '取消' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(page.getByRole('button', { name: '+ 新建任务' })).toBeFocused();
    expect(core.sent).not.toContain('accept_mirror_warning');
    expect(core.sent).not.toContain('save_task');

    // A due schedule replaces the settings dialog; Escape runs nothing.
    const settingsButton = page.getByRole('button', { name: '设置' });
    await settingsButton.focus();
    await page.keyboard.press('Enter');
    await expect(page.getByRole('dialog', { name: '设置' }).getByLabel('备份前预览变更（默认关闭）')).toBeFocused();
    await core.emit('schedule-due', { taskId: 'x', taskName: 'Docs' });
    const confirm = page.getByRole('dialog', { name: '定时备份就绪' });
    await expect(confirm.getByRole('button', { name: '取消' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(settingsButton).toBeFocused();
    expect(core.sent).not.toContain('run_tasks');
    const config = await core.call<{ settings: { mirrorWarningAccepted: boolean }; tasks: Task[] }>('get_config');
    expect(config.settings.mirrorWarningAccepted).toBe(false);
    expect(config.tasks).toEqual([]);
  });
});
