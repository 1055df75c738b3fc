import fs from 'node:fs';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { formatBytes } from '../src/format';
import { newTask } from '../src/logic';
import { type Core, expect, test } from './harness';

type Task = Record<string, unknown>;

function writeTree(root: string, files: Record<string, string>): void {
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(root, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
}

/** A source folder "Docs" with a.txt (10 bytes) and sub/b.txt (20 bytes), and an empty target. */
function docsFixture(core: Core, name = 'Docs') {
  const source = path.join(core.folder('src'), name);
  writeTree(source, { 'a.txt': '0123456789', 'sub/b.txt': '01234567890123456789' });
  return { source, target: core.folder(`backup-${name}`) };
}

function task(name: string, source: string, targetDir: string, extra: Task = {}): Task {
  return { ...newTask(), name, source: { type: 'path', path: source }, targetDir, ...extra };
}

async function onboarded(core: Core, settings: Partial<Record<string, unknown>> = {}): Promise<void> {
  await core.call('set_onboarding_done');
  if (Object.keys(settings).length > 0) {
    const config = await core.call<{ settings: Record<string, unknown> }>('get_config');
    await core.call('save_settings', { settings: { ...config.settings, ...settings } });
  }
}

function card(page: Page, name: string) {
  return page.locator('.task-card', { has: page.locator('.task-name', { hasText: new RegExp(`^${name}$`) }) });
}

/** Opacity as seen on screen: the element's own times that of every ancestor. */
function effectiveOpacity(locator: Locator): Promise<number> {
  return locator.evaluate((el) => {
    let value = 1;
    for (let e: Element | null = el; e !== null; e = e.parentElement) value *= Number(getComputedStyle(e).opacity);
    return value;
  });
}

function browserDialogs(page: Page): string[] {
  const seen: string[] = [];
  page.on('dialog', (d) => {
    seen.push(`${d.type()}: ${d.message()}`);
    void d.accept();
  });
  return seen;
}

test.describe('first start', () => {
  test('the welcome screen leads to a new task', async ({ page, core, pageUrl, shot }) => {
    await page.goto(pageUrl);
    await expect(page).toHaveTitle('Vellum Backup');
    await expect(page.locator('html')).toHaveAttribute('lang', 'zh-CN');
    await expect(page.getByText('Welcome', { exact: true })).toBeVisible();
    await expect(page.getByText('将 SSD 中的工作资料安全备份到本机 HDD。', { exact: false })).toBeVisible();
    await expect(page.locator('.welcome-list li')).toHaveText([
      '· 增量：只复制新增与修改，不删除目标多余文件',
      '· 镜像：完成后目标与源完全一致（含同步删除）',
      '· 支持多任务、桌面备份、定时提醒与托盘常驻',
    ]);
    await shot('welcome');
    await page.getByRole('button', { name: '开始创建第一条任务' }).click();

    const editor = page.getByRole('dialog', { name: '新建任务' });
    await expect(editor).toBeVisible();
    await expect(editor.getByText('（未选择）')).toBeVisible();
    expect((await core.call<{ settings: { onboardingDone: boolean } }>('get_config')).settings.onboardingDone).toBe(true);

    // Closing the editor shows the empty main layout, not the welcome screen.
    await editor.getByRole('button', { name: '关闭' }).click();
    await expect(page.getByText('还没有备份任务')).toBeVisible();
    await expect(page.getByText('将备份 0 个已启用任务')).toBeVisible();
    await expect(page.getByRole('button', { name: '立即备份' })).toBeDisabled();
    await shot('empty');
  });
});

test('without a host the page says so', async ({ context, pageUrl }) => {
  const bare = await context.newPage();
  await bare.goto(pageUrl);
  await expect(bare.getByText('no host', { exact: true })).toBeVisible();
  await bare.close();
});

test.describe('tasks', () => {
  test('a task made in the editor with a typed target is saved and shown as a card', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '+ 新建任务' }).click();
    const editor = page.getByRole('dialog', { name: '新建任务' });

    shell.dialogAnswers.push(source + '/');
    await editor.getByRole('button', { name: '选择文件夹' }).click();
    await expect(editor.getByText(source + '/', { exact: true })).toBeVisible();
    await expect(editor.getByPlaceholder('例如：工作文档')).toHaveValue('Docs');
    expect(shell.dialogCalls).toEqual([{ directory: true }]);

    await editor.getByPlaceholder('例如 /media/backup').fill(target);
    // The pickers start where the fields point; cancelled, they change nothing.
    await editor.getByRole('button', { name: '选择文件夹' }).click();
    await editor.getByRole('button', { name: '浏览' }).click();
    await expect.poll(() => shell.dialogCalls.length).toBe(3);
    expect(shell.dialogCalls.slice(1)).toEqual([
      { directory: true, defaultPath: source + '/' },
      { directory: true, defaultPath: target },
    ]);
    await expect(editor.getByText(source + '/', { exact: true })).toBeVisible();
    await expect(editor.getByPlaceholder('例如 /media/backup')).toHaveValue(target);
    await editor.getByText('启用定时（到点先通知，确认后执行）').click();
    await editor.getByLabel('定时类型').selectOption('weekly');
    await editor.getByRole('button', { name: '周六' }).click();
    await editor.getByRole('button', { name: '周一' }).click();
    await expect(editor.getByText('提示：定时依赖应用托盘运行；建议在设置中开启开机自启。')).toBeVisible();
    await shot('editor');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor).toBeHidden();

    const docs = card(page, 'Docs');
    await expect(docs).toBeVisible();
    await expect(docs.locator('.badge')).toHaveText('增量');
    await expect(docs).toContainText(`源 ${source}/`);
    await expect(docs).toContainText(`目标 ${target}/Docs`);
    await expect(docs).toContainText('上次：尚未运行');
    await expect(docs).toContainText('定时：每周一、六 21:00');
    await expect(page.getByText('将备份 1 个已启用任务')).toBeVisible();

    const config = await core.call<{ tasks: Task[] }>('get_config');
    expect(config.tasks).toHaveLength(1);
    expect(config.tasks[0]).toMatchObject({
      name: 'Docs',
      targetDir: target,
      mode: 'incremental',
      excludes: [],
      enabled: true,
      schedule: { kind: 'weekly', time: '21:00', weekdays: [1, 6] },
    });
    expect(String(config.tasks[0].id)).toHaveLength(36);
    await shot('card');
  });

  test('the editor asks for a source and a target before saving', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    const seen = browserDialogs(page);
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '创建第一条任务' }).click();
    const editor = page.getByRole('dialog', { name: '新建任务' });
    await editor.getByRole('button', { name: '保存' }).click();
    await editor.getByRole('button', { name: '使用桌面' }).click();
    await expect(editor.getByPlaceholder('例如：工作文档')).toHaveValue('桌面备份');
    await expect(editor.locator('.source-label')).toHaveText('桌面');
    // A name already there stays when another source is picked.
    shell.dialogAnswers.push('/home/me/Reports');
    await editor.getByRole('button', { name: '选择文件夹' }).click();
    await expect(editor.locator('.source-label')).toHaveText('/home/me/Reports');
    await expect(editor.getByPlaceholder('例如：工作文档')).toHaveValue('桌面备份');
    await editor.getByRole('button', { name: '保存' }).click();
    expect(seen).toEqual(['alert: 请选择源路径', 'alert: 请选择目标路径']);
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks).toEqual([]);
  });

  test('a refused save shows the core message in the editor', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '+ 新建任务' }).click();
    const editor = page.getByRole('dialog', { name: '新建任务' });
    // A cancelled picker changes nothing.
    shell.dialogAnswers.push(null);
    await editor.getByRole('button', { name: '选择文件', exact: true }).click();
    await expect(editor.locator('.source-label')).toHaveText('（未选择）');
    expect(shell.dialogCalls).toEqual([{ directory: false }]);

    shell.dialogAnswers.push(source);
    await editor.getByRole('button', { name: '选择文件夹' }).click();
    await editor.getByPlaceholder('例如 /media/backup').fill('relative/backup');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor.getByRole('alert')).toHaveText('目标目录必须填写绝对路径');
    await expect(page.getByRole('dialog', { name: '新建任务' })).toBeVisible();

    // The period is checked by the core too; the typed target now passes.
    await editor.getByPlaceholder('例如 /media/backup').fill(target);
    await editor.getByText('启用定时（到点先通知，确认后执行）').click();
    await editor.getByLabel('定时类型').selectOption('interval_hours');
    await expect(editor.getByLabel('间隔小时')).toHaveValue('6');
    await editor.getByLabel('间隔小时').fill('200');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor.getByRole('alert')).toHaveText('定时间隔应为 1—168 小时');
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks).toEqual([]);

    await editor.getByLabel('间隔小时').fill('12');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor).toBeHidden();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await expect(card(page, 'Docs')).toContainText('定时：每 12 小时');
  });
});

test.describe('editor errors and home folders', () => {
  test('an editor error goes away with its editor', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    const { source } = docsFixture(core);
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '+ 新建任务' }).click();
    let editor = page.getByRole('dialog', { name: '新建任务' });
    shell.dialogAnswers.push(source);
    await editor.getByRole('button', { name: '选择文件夹' }).click();
    await editor.getByPlaceholder('例如 /media/backup').fill('relative/backup');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor.getByRole('alert')).toHaveText('目标目录必须填写绝对路径');
    await expect(editor.getByPlaceholder('例如 /media/backup')).toHaveValue('relative/backup');

    await editor.getByRole('button', { name: '取消' }).click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(page.getByRole('alert')).toHaveCount(0);
    await page.getByRole('button', { name: '+ 新建任务' }).click();
    editor = page.getByRole('dialog', { name: '新建任务' });
    await expect(editor.getByPlaceholder('例如：工作文档')).toBeVisible();
    await expect(page.getByRole('alert')).toHaveCount(0);
  });

  test.describe('with a home folder', () => {
    test.use({ home: true });
    test('a target typed as ~/… is saved under the home folder', async ({ page, core, shell, pageUrl }) => {
      await onboarded(core);
      const { source } = docsFixture(core);
      await page.goto(pageUrl);
      await page.getByRole('button', { name: '+ 新建任务' }).click();
      const editor = page.getByRole('dialog', { name: '新建任务' });
      shell.dialogAnswers.push(source);
      await editor.getByRole('button', { name: '选择文件夹' }).click();
      await editor.getByPlaceholder('例如 /media/backup').fill('~/backup');
      await editor.getByRole('button', { name: '保存' }).click();
      await expect(editor).toBeHidden();
      const expanded = path.join(core.home, 'backup');
      expect((await core.call<{ tasks: Task[] }>('get_config')).tasks.map((t) => t.targetDir)).toEqual([expanded]);
      await expect(card(page, 'Docs').locator('.path-line').nth(1)).toHaveAttribute('title', `${expanded}/Docs`);
    });
  });
});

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
      '使用自定义排除（勾选后将覆盖全局排除）', '启用定时（到点先通知，确认后执行）', '连接备份盘时自动备份', '取消', '保存', '关闭', '例如：工作文档',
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
    await page.getByRole('button', { name: '+ 新建任务' }).click();
    const editor = page.getByRole('dialog', { name: '新建任务' });
    shell.dialogAnswers.push(source);
    await editor.getByRole('button', { name: '选择文件夹' }).click();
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

test.describe('saving mirror tasks', () => {
  test('the mirror warning appears once', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core);
    const first = docsFixture(core, 'Docs');
    const second = docsFixture(core, 'Pics');
    await page.goto(pageUrl);

    const createMirror = async (fixture: { source: string; target: string }) => {
      await page.getByRole('button', { name: '+ 新建任务' }).click();
      const editor = page.getByRole('dialog', { name: '新建任务' });
      shell.dialogAnswers.push(fixture.source);
      await editor.getByRole('button', { name: '选择文件夹' }).click();
      shell.dialogAnswers.push(fixture.target);
      await editor.getByRole('button', { name: '浏览' }).click();
      await expect(editor.getByPlaceholder('例如 /media/backup')).toHaveValue(fixture.target);
      await editor.getByLabel('镜像（完全一致，可删）').check();
      await editor.getByRole('button', { name: '保存' }).click();
    };

    await createMirror(first);
    const warning = page.getByRole('dialog', { name: '镜像备份安全提示' });
    await expect(warning).toContainText(
      '镜像模式会在目标路径删除源中已不存在的文件，使两侧最终完全一致。请确认目标路径仅用于此备份，避免误删重要数据。',
    );
    await shot('mirror-warning');
    await warning.getByRole('button', { name: '我已了解，继续保存' }).click();
    await expect(warning).toBeHidden();
    await expect(card(page, 'Docs').locator('.badge')).toHaveText('镜像');

    await createMirror(second);
    await expect(card(page, 'Pics').locator('.badge')).toHaveText('镜像');
    await expect(page.getByRole('dialog')).toHaveCount(0);

    const config = await core.call<{ settings: { mirrorWarningAccepted: boolean }; tasks: Task[] }>('get_config');
    expect(config.settings.mirrorWarningAccepted).toBe(true);
    expect(config.tasks.map((t) => [t.name, t.mode])).toEqual([
      ['Docs', 'mirror'],
      ['Pics', 'mirror'],
    ]);
  });

  test('a refused mirror save reopens the editor with its message', async ({ page, core, pageUrl }) => {
    await onboarded(core);
    const { source } = docsFixture(core);
    await core.call('save_task', { task: task('Old', source, core.folder('shared')) });
    await page.goto(pageUrl);
    await card(page, 'Old').getByRole('button', { name: '编辑' }).click();
    const editor = page.getByRole('dialog', { name: '编辑任务' });
    await editor.getByPlaceholder('例如 /media/backup').fill('not/absolute');
    await editor.getByLabel('镜像（完全一致，可删）').check();
    await editor.getByRole('button', { name: '保存' }).click();
    await page.getByRole('button', { name: '我已了解，继续保存' }).click();
    const reopened = page.getByRole('dialog', { name: '编辑任务' });
    await expect(reopened.getByRole('alert')).toHaveText('目标目录必须填写绝对路径');
    await expect(reopened.getByPlaceholder('例如 /media/backup')).toHaveValue('not/absolute');
    await expect(reopened.getByLabel('镜像（完全一致，可删）')).toBeChecked();
  });
});

test.describe('runs', () => {
  test('a run shows progress and then the real counts', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    const idle = docsFixture(core, 'Idle');
    await core.call('save_task', { task: task('Docs', source, target) });
    await core.call('save_task', { task: task('Idle', idle.source, idle.target, { enabled: false }) });
    await page.goto(pageUrl);

    // The answer of run_tasks is held back, so the page stays in its running
    // state with every progress event of the run already delivered.
    const release = core.hold('run_tasks');
    await page.getByRole('button', { name: '立即备份' }).click();
    await core.waitHeld('run_tasks');
    const footer = page.locator('.footer');
    await expect(footer.locator('.progress-task')).toHaveText('Docs · 备份中');
    await expect(footer.locator('.progress-count')).toHaveText('4/4 · 30 B / 30 B');
    await expect(footer.locator('.progress-path')).toHaveText('Docs/sub/b.txt');
    await expect(footer.locator('.bar-fill')).toHaveAttribute('style', /width: 100%/);
    await expect(footer).toContainText('将备份 1 个已启用任务 · 执行中（串行）');
    await expect(footer.getByRole('button', { name: '取消备份' })).toBeVisible();
    await expect(card(page, 'Docs').getByRole('button', { name: '备份' })).toBeDisabled();
    await expect(card(page, 'Docs').getByRole('button', { name: '已启用' })).toBeDisabled();
    // The task being run can be neither edited nor deleted; one outside the run can.
    await expect(card(page, 'Docs').getByRole('button', { name: '编辑' })).toBeDisabled();
    await expect(card(page, 'Docs').getByRole('button', { name: '删除' })).toBeDisabled();
    await expect(card(page, 'Idle').getByRole('button', { name: '编辑' })).toBeEnabled();
    await expect(card(page, 'Idle').getByRole('button', { name: '删除' })).toBeEnabled();
    await shot('running');
    // The run is over on the core's side, so cancelling changes nothing; the
    // page still has to ask.
    await footer.getByRole('button', { name: '取消备份' }).click();
    await expect.poll(() => core.sent.filter((c) => c === 'cancel_backup')).toHaveLength(1);
    release();

    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText('Docs');
    await expect(result.locator('.state')).toHaveText('成功');
    await expect(result.locator('.result-line')).toHaveText(/^新增 3 · 更新 0 · 删除 0 · 跳过 0 · 失败 0 · 30 B · (\d+ ms|\d+ 秒)$/);
    await shot('result');
    expect(fs.readFileSync(path.join(target, 'Docs', 'sub', 'b.txt'), 'utf8')).toBe('01234567890123456789');

    const progress = core.events.filter((e) => e.event === 'backup-progress');
    expect(progress.map((e) => (e.payload as { phase: string }).phase)).toEqual(['planning', 'applying', 'applying', 'applying', 'applying']);

    await result.getByRole('button', { name: '好的' }).click();
    await expect(page.locator('.progress')).toHaveCount(0);
    await expect(page.getByRole('button', { name: '立即备份' })).toBeEnabled();
    await expect(card(page, 'Docs')).toContainText(/上次：.+ · 成功/);
    await expect(card(page, 'Docs').getByRole('button', { name: '编辑' })).toBeEnabled();
    await expect(card(page, 'Docs').getByRole('button', { name: '删除' })).toBeEnabled();
  });

  test('the footer tells the speed, the time left, a stall and what planning has seen', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    const { id: taskId } = await core.call<{ id: string }>('save_task', { task: task('Docs', source, target) });
    await page.goto(pageUrl);
    const release = core.hold('run_tasks');
    await page.getByRole('button', { name: '立即备份' }).click();
    await core.waitHeld('run_tasks');
    // The core's own reports carry the timing, appended.
    const real = core.events.filter((e) => e.event === 'backup-progress').map((e) => e.payload as Record<string, unknown>);
    expect(Object.keys(real[real.length - 1]).slice(-4)).toEqual(['elapsedMs', 'bytesPerSecond', 'etaMs', 'stalledMs']);
    expect(real[real.length - 1].stalledMs).toBeNull();

    // From here on the run is played by hand: a long copy at a known pace.
    const footer = page.locator('.footer');
    const base = { taskId, taskName: 'Docs', currentPath: '', done: 0, total: 0, bytesDone: 0, bytesTotal: 0, elapsedMs: 300, bytesPerSecond: 0, etaMs: null, stalledMs: null };
    await core.emit('backup-progress', { ...base, phase: 'planning' });
    await core.emit('plan-progress', { taskId, taskName: 'Docs', folders: 1284, files: 53120 });
    await expect(footer.locator('.progress-task')).toHaveText('Docs · 分析中');
    await expect(footer.locator('.progress-count')).toHaveText('已发现 1284 个文件夹 · 53120 个文件');
    await shot('footer-planning');

    const MB = 1024 * 1024;
    const applying = { ...base, phase: 'applying', currentPath: 'Docs/video/holiday-2024.mov', done: 1830, total: 53120, bytesTotal: 24_000 * MB };
    await core.emit('backup-progress', { ...applying, bytesDone: 15_800 * MB, elapsedMs: 362_000, bytesPerSecond: 45.3 * MB, etaMs: 205_000 });
    await expect(footer.locator('.progress-speed')).toHaveText('45.3 MB/s');
    await expect(footer.locator('.progress-left')).toHaveText('剩余约 3 分钟');
    await expect(footer.locator('.progress-count')).toHaveText('1830/53120 · 15.43 GB / 23.44 GB');
    await expect(footer.locator('.bar-fill')).toHaveAttribute('style', /width: 65%/);
    await shot('footer-running');
    // An estimate that wobbles across a step's edge does not make the text jump.
    await page.waitForTimeout(1100);
    await core.emit('backup-progress', { ...applying, bytesDone: 15_810 * MB, elapsedMs: 363_200, bytesPerSecond: 44.1 * MB, etaMs: 212_000 });
    await expect(footer.locator('.progress-speed')).toHaveText('44.1 MB/s');
    await expect(footer.locator('.progress-left')).toHaveText('剩余约 3 分钟');

    // A file that grew while copied never takes the bar past 100 %.
    await core.emit('backup-progress', { ...applying, bytesDone: 30_000 * MB, etaMs: 0 });
    await expect(footer.locator('.bar-fill')).toHaveAttribute('style', /width: 100%/);

    // Nothing moves for 31 s: the footer says so, with the file it is held at.
    await core.emit('backup-progress', { ...applying, bytesDone: 15_900 * MB, elapsedMs: 400_000, bytesPerSecond: 0, etaMs: null, stalledMs: 31_000 });
    await expect(footer.locator('.progress-stall')).toHaveText('已 31 秒无进展：Docs/video/holiday-2024.mov');
    await expect(footer.locator('.progress-path')).toHaveCount(0);
    await expect(footer.locator('.progress-pace')).toHaveCount(0);
    await shot('footer-stalled');
    await core.emit('backup-progress', { ...applying, bytesDone: 16_000 * MB, elapsedMs: 401_000, bytesPerSecond: 20 * MB, etaMs: 400_000 });
    await expect(footer.locator('.progress-stall')).toHaveCount(0);
    await expect(footer.locator('.progress-path')).toHaveText('Docs/video/holiday-2024.mov');
    release();
    await expect(page.getByRole('dialog', { name: '备份完成' })).toBeVisible();
  });

  test('a run only takes the selected enabled tasks, and a failing one shows its errors', async ({ page, core, pageUrl }) => {
    await onboarded(core);
    const docs = docsFixture(core, 'Docs');
    const pics = docsFixture(core, 'Pics');
    await core.call('save_task', { task: task('Docs', docs.source, docs.target) });
    await core.call('save_task', { task: task('Gone', path.join(core.dir, 'missing'), core.folder('backup-gone')) });
    await core.call('save_task', { task: task('Pics', pics.source, pics.target, { enabled: false }) });
    await page.goto(pageUrl);

    await expect(card(page, 'Pics')).toHaveClass(/disabled/);
    await card(page, 'Pics').getByText('选择').click();
    await expect(card(page, 'Pics')).toHaveClass(/selected/);
    await expect(page.getByText('已选 1 个任务')).toBeVisible();
    await expect(page.getByRole('button', { name: '立即备份' })).toBeDisabled();

    await card(page, 'Gone').getByText('选择').click();
    await expect(page.getByText('已选 2 个任务')).toBeVisible();
    await page.getByRole('button', { name: '立即备份' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText(['Gone']);
    await expect(result.locator('.state')).toHaveText('失败');
    await expect(result.locator('.errors li')).toHaveText([`源路径不存在: ${path.join(core.dir, 'missing')}`]);
    await result.getByRole('button', { name: '关闭' }).click();
    await expect(card(page, 'Gone')).toContainText(/上次：.+ · 失败/);
    await expect(card(page, 'Docs')).toContainText('上次：尚未运行');
  });

  test('the preview lists the first 500 changes only', async ({ page, core, pageUrl }) => {
    await onboarded(core, { previewBeforeBackup: true });
    const source = path.join(core.folder('src'), 'Many');
    writeTree(source, Object.fromEntries(Array.from({ length: 500 }, (_, i) => [`f${String(i).padStart(3, '0')}.txt`, 'x'])));
    await core.call('save_task', { task: task('Many', source, core.folder('backup-many')) });
    await page.goto(pageUrl);
    await page.getByRole('button', { name: '立即备份' }).click();
    const preview = page.getByRole('dialog', { name: '预览：Many' });
    await expect(preview.locator('.figure').first()).toHaveText('新增 501');
    await expect(preview.locator('.plan-item')).toHaveCount(500);
    await expect(preview.locator('.plan-item').last()).toHaveText('新增 Many / Many/f498.txt');
    await expect(preview.getByText('…仅显示前 500 条')).toBeVisible();
  });

  test('a large preview shows work at once, then lists 500 of 2,000 changes', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core, { previewBeforeBackup: true });
    const source = path.join(core.folder('src'), 'Large');
    writeTree(source, Object.fromEntries(Array.from({ length: 2000 }, (_, i) => [`f${String(i).padStart(4, '0')}.txt`, 'x'])));
    await core.call('save_task', { task: task('Large', source, core.folder('backup-large')) });
    await page.goto(pageUrl);
    const release = core.hold('preview_task');
    await page.getByRole('button', { name: '立即备份' }).click();
    const busy = page.locator('footer').getByRole('button', { name: '正在生成预览…' });
    await expect(busy).toBeDisabled();
    await expect(busy).toHaveAttribute('aria-busy', 'true');
    await core.waitHeld('preview_task');
    await shot('preview-busy');
    release();
    const preview = page.getByRole('dialog', { name: '预览：Large' });
    await expect(preview.locator('.figure').first()).toHaveText('新增 2001');
    await expect(preview.locator('.plan-item')).toHaveCount(500);
    await expect(preview.getByText('…仅显示前 500 条')).toBeVisible();
    await expect(busy).toHaveCount(0);
    await preview.getByRole('button', { name: '取消' }).click();
    await expect(page.getByRole('button', { name: '立即备份' })).toBeEnabled();
  });

  test('preview before backup shows the merged plan and 确认执行 runs it', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    const docs = docsFixture(core, 'Docs');
    const pics = docsFixture(core, 'Pics');
    await core.call('save_task', { task: task('Docs', docs.source, docs.target) });
    await core.call('save_task', { task: task('Pics', pics.source, pics.target) });
    await page.goto(pageUrl);

    // Previews are switched on through the settings dialog.
    await page.getByRole('button', { name: '设置' }).click();
    const settings = page.getByRole('dialog', { name: '设置' });
    await expect(settings).toContainText(`数据目录：${core.dataDir}`);
    await settings.getByLabel('备份前预览变更（默认关闭）').check();
    await settings.getByRole('button', { name: '保存设置' }).click();
    await expect(settings).toBeHidden();

    await page.getByRole('button', { name: '立即备份' }).click();
    const preview = page.getByRole('dialog', { name: '预览：Docs、Pics' });
    await expect(preview.locator('.figure')).toHaveText(['新增 8', '更新 0', '删除 0', '约 60 B', '空间充足']);
    // Source and backup both sit in the test's temporary folder.
    await expect(preview.locator('.alert.same-disk')).toHaveText('目标与源位于同一磁盘，磁盘损坏时备份也会丢失');
    await expect(preview.locator('.plan-item')).toHaveText([
      '新增 Docs / Docs',
      '新增 Docs / Docs/a.txt',
      '新增 Docs / Docs/sub',
      '新增 Docs / Docs/sub/b.txt',
      '新增 Pics / Pics',
      '新增 Pics / Pics/a.txt',
      '新增 Pics / Pics/sub',
      '新增 Pics / Pics/sub/b.txt',
    ]);
    await shot('preview');
    expect(fs.existsSync(path.join(docs.target, 'Docs'))).toBe(false);

    await preview.getByRole('button', { name: '确认执行' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText(['Docs', 'Pics']);
    await expect(result.locator('.state')).toHaveText(['成功', '成功']);
    await result.getByRole('button', { name: '好的' }).click();

    // Nothing changed since: the next preview says so.
    await card(page, 'Docs').getByRole('button', { name: '备份' }).click();
    const again = page.getByRole('dialog', { name: '预览：Docs' });
    await expect(again.getByText('没有需要同步的变更。')).toBeVisible();
    await again.getByRole('button', { name: '取消' }).click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
  });
});

test.describe('schedules, logs and settings', () => {
  test('a schedule-due event asks first and then runs that task without a preview', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core, { previewBeforeBackup: true });
    const { source, target } = docsFixture(core);
    const saved = await core.call<{ id: string }>('save_task', {
      task: task('Docs', source, target, {
        schedule: { kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null },
      }),
    });
    shell.permissionGranted = false;
    await page.goto(pageUrl);
    await expect(card(page, 'Docs')).toContainText('定时：每天 21:00');
    await page.getByRole('button', { name: '设置' }).click();

    // The core's scheduler reports a due minute only at that wall-clock
    // minute, so the event is put into the page's listeners directly, just
    // as the core's own line would be.
    await core.emit('schedule-due', { taskId: saved.id, taskName: 'Docs' });
    const confirm = page.getByRole('dialog', { name: '定时备份就绪' });
    await expect(confirm).toContainText('任务「Docs」已到计划时间。确认后开始备份（可继续使用电脑，过程中可取消）。');
    await expect(page.getByRole('dialog', { name: '设置' })).toHaveCount(0);
    expect(shell.permissionRequests).toHaveLength(1);
    expect(shell.notifications).toEqual([
      { title: 'Vellum Backup 定时提醒', body: '任务「Docs」已到备份时间，点击应用确认后执行。' },
    ]);
    await shot('schedule-confirm');

    await confirm.getByRole('button', { name: '开始备份' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText('Docs');
    await expect(result.locator('.state')).toHaveText('成功');
    expect(fs.existsSync(path.join(target, 'Docs', 'a.txt'))).toBe(true);
  });

  test('missed reminders name their time; reminders arriving together share one dialog that runs the chosen tasks in turn', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core);
    const daily = { kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null };
    const ids: Record<string, string> = {};
    for (const name of ['Docs', 'Photos', 'Music']) {
      const { source, target } = docsFixture(core, name);
      ids[name] = (await core.call<{ id: string }>('save_task', { task: task(name, source, target, { schedule: daily }) })).id;
    }
    await page.goto(pageUrl);
    await expect(card(page, 'Music')).toBeVisible();

    const dueAt = '2026-12-13T21:00:00+08:00';
    const when = await page.evaluate((t) => new Date(t).toLocaleString('zh-CN', { hour12: false }), dueAt);
    await core.emit('schedule-due', { taskId: ids.Docs, taskName: 'Docs', missed: true, dueAt });
    const confirm = page.getByRole('dialog', { name: '定时备份就绪' });
    await expect(confirm).toContainText(
      `任务「Docs」错过了 ${when} 的计划备份（当时程序未运行或电脑处于休眠）。确认后开始备份（可继续使用电脑，过程中可取消）。`,
    );
    await core.emit('schedule-due', { taskId: ids.Photos, taskName: 'Photos', missed: true, dueAt });
    await core.emit('schedule-due', { taskId: ids.Music, taskName: 'Music', missed: false, dueAt: null });
    await expect(page.getByRole('dialog')).toHaveCount(1);
    await expect(confirm.locator('.due-item')).toHaveText([`Docs错过 ${when}`, `Photos错过 ${when}`, 'Music已到计划时间']);
    await expect.poll(() => shell.notifications.map((n) => n.body)).toEqual([
      `任务「Docs」错过了 ${when} 的备份时间，点击应用确认后执行。`,
      `任务「Photos」错过了 ${when} 的备份时间，点击应用确认后执行。`,
      '任务「Music」已到备份时间，点击应用确认后执行。',
    ]);
    await shot('schedule-missed');

    await confirm.getByRole('checkbox', { name: 'Photos' }).uncheck();
    await confirm.getByRole('button', { name: '开始备份' }).click();
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.result-name')).toHaveText(['Docs', 'Music']);
    expect(core.events.filter((e) => e.event === 'backup-summary').map((e) => (e.payload as { taskName: string }).taskName)).toEqual(['Docs', 'Music']);
  });

  test('a task whose last success is older than two schedule periods is marked stale', async ({ page, core, pageUrl, shot }) => {
    await onboarded(core);
    const daysAgo = (n: number) => new Date(Date.now() - n * 86_400_000).toISOString();
    const daily = { kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null };
    for (const [name, lastSuccessAt] of [['Docs', daysAgo(3)], ['Photos', daysAgo(1)]]) {
      const { source, target } = docsFixture(core, name);
      await core.call('save_task', {
        task: task(name, source, target, { schedule: daily, lastRunAt: lastSuccessAt, lastResult: 'success', lastSuccessAt }),
      });
    }
    await page.goto(pageUrl);
    await expect(card(page, 'Docs').getByRole('status')).toHaveText('已过期：超过 2 天未成功备份');
    await expect(card(page, 'Photos')).toBeVisible();
    await expect(card(page, 'Photos').getByRole('status')).toHaveCount(0);
    await shot('stale-mark');
  });

  test('a refused notification still opens the confirmation, and 取消 runs nothing', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    shell.permissionGranted = false;
    shell.permissionAnswer = 'denied';
    await page.goto(pageUrl);
    await expect(page.getByText('还没有备份任务')).toBeVisible();
    await core.emit('schedule-due', { taskId: 'x', taskName: '周报' });
    const confirm = page.getByRole('dialog', { name: '定时备份就绪' });
    await expect(confirm).toContainText('任务「周报」已到计划时间。');
    expect(shell.notifications).toEqual([]);
    await confirm.getByRole('button', { name: '取消' }).click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
    expect(core.events.filter((e) => e.event === 'backup-summary')).toEqual([]);
  });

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
    const text = logs.locator('.log-text');
    await expect(text).toContainText('Vellum Backup 运行日志');
    await expect(text).toContainText('任务: 周报 备份');
    await expect(text).toContainText(`源路径不存在: ${source}`);
    await entries.last().click();
    await expect(text).toHaveText('not a run log\n');
  });

  test('settings switch start at login through the shell only when it changes', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core);
    await page.goto(pageUrl);
    const openSettings = async () => {
      await page.getByRole('button', { name: '设置' }).click();
      return page.getByRole('dialog', { name: '设置' });
    };

    let settings = await openSettings();
    await settings.getByLabel('开机自启（默认关闭，定时建议开启）').check();
    const excludes = settings.locator('textarea');
    await expect(excludes).toHaveValue(/^node_modules\n\.git\n/);
    await excludes.fill('  node_modules \n\n*.bak\n');
    await shot('settings');
    await settings.getByRole('button', { name: '保存设置' }).click();
    await expect(settings).toBeHidden();
    expect(shell.autostartCalls).toEqual(['enable']);
    let stored = (await core.call<{ settings: Record<string, unknown> }>('get_config')).settings;
    expect(stored).toMatchObject({ startWithWindows: true, globalExcludes: ['node_modules', '*.bak'], onboardingDone: true });

    settings = await openSettings();
    await settings.getByLabel('备份前预览变更（默认关闭）').check();
    await settings.getByRole('button', { name: '保存设置' }).click();
    await expect(settings).toBeHidden();
    expect(shell.autostartCalls).toEqual(['enable']);
    stored = (await core.call<{ settings: Record<string, unknown> }>('get_config')).settings;
    expect(stored).toMatchObject({ startWithWindows: true, previewBeforeBackup: true });

    settings = await openSettings();
    await settings.getByLabel('开机自启（默认关闭，定时建议开启）').uncheck();
    await settings.getByRole('button', { name: '取消' }).click();
    expect(shell.autostartCalls).toEqual(['enable']);
  });

  test('a task saved from a script shows once config-changed arrives', async ({ page, core, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await page.goto(pageUrl);
    await expect(page.getByText('还没有备份任务')).toBeVisible();
    // As the window's process does when a script or the command line saves.
    await core.call('save_task', { task: task('Docs', source, target) });
    await core.emit('config-changed', null);
    await expect(card(page, 'Docs')).toBeVisible();
  });

  test('disabling, enabling and deleting a task', async ({ page, core, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await core.call('save_task', { task: task('Docs', source, target) });
    const seen = browserDialogs(page);
    await page.goto(pageUrl);
    const docs = card(page, 'Docs');

    await docs.getByRole('button', { name: '已启用' }).click();
    await expect(docs.getByRole('button', { name: '已禁用' })).toBeVisible();
    await expect(docs).toHaveClass(/disabled/);
    // The card is dimmed, the buttons that still work are not.
    expect(await effectiveOpacity(docs.locator('.task-lines'))).toBeLessThan(0.7);
    for (const name of ['已禁用', '编辑', '删除']) {
      await expect(docs.getByRole('button', { name })).toBeEnabled();
      expect(await effectiveOpacity(docs.getByRole('button', { name }))).toBe(1);
    }
    await expect(docs.getByRole('button', { name: '备份' })).toBeDisabled();
    await expect(page.getByText('将备份 0 个已启用任务')).toBeVisible();
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks[0].enabled).toBe(false);

    await docs.getByRole('button', { name: '已禁用' }).click();
    await expect(docs.getByRole('button', { name: '已启用' })).toBeVisible();

    await docs.getByText('选择').click();
    await docs.getByRole('button', { name: '删除' }).click();
    await expect(page.getByText('还没有备份任务')).toBeVisible();
    expect(seen).toEqual(['confirm: 确定删除该任务？']);
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks).toEqual([]);
    await expect(page.getByText('将备份 0 个已启用任务')).toBeVisible();
  });
});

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

test.describe('runs started elsewhere', () => {
  // The command line and a second --stdio client both go through the core
  // the page talks to; the page follows their runs to the end.
  for (const [kind, args, input] of [
    ['the command line', ['run', 'Docs'], ''],
    ['a second --stdio client', ['--stdio'], ''],
  ] as const) {
    test(`a run started by ${kind} is shown and the page returns to idle`, async ({ page, core, pageUrl }) => {
      await onboarded(core);
      const { source, target } = docsFixture(core);
      const { id } = await core.call<{ id: string }>('save_task', { task: task('Docs', source, target) });
      await page.goto(pageUrl);
      const run = page.getByRole('button', { name: '立即备份' });
      await expect(run).toBeEnabled();
      // Every footer text the page shows, however briefly.
      await page.evaluate(() => {
        const seen: string[] = [];
        (window as unknown as { footerTexts: string[] }).footerTexts = seen;
        const footer = document.querySelector('.footer')!;
        new MutationObserver(() => seen.push(footer.textContent ?? '')).observe(footer, { subtree: true, childList: true, characterData: true });
      });
      const request = JSON.stringify({ id: 1, cmd: 'run_tasks', args: { taskIds: [id] } }) + '\n';
      const other = await core.client([...args], args[0] === '--stdio' ? request : input);
      expect(other.code, other.stderr).toBe(0);
      if (args[0] === '--stdio') expect(other.stdout).toContain('"ok":[{');

      await expect(card(page, 'Docs')).toContainText(/上次：.+ · 成功/);
      await expect(run).toBeEnabled();
      await expect(page.getByRole('button', { name: '取消备份' })).toHaveCount(0);
      await expect(page.locator('.footer')).not.toContainText('执行中');
      await expect(card(page, 'Docs').getByRole('button', { name: '备份' })).toBeEnabled();
      const seen = await page.evaluate(() => (window as unknown as { footerTexts: string[] }).footerTexts);
      expect(seen.some((t) => t.includes('Docs · ') && t.includes('执行中（串行）'))).toBe(true);

      // And the page runs the task itself afterwards.
      await run.click();
      await expect(page.getByRole('dialog', { name: '备份完成' }).locator('.state')).toHaveText('成功');
    });
  }
});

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

const SHOWCASE = {
  settings: {
    globalExcludes: ['node_modules', '.git', '*.tmp'],
    previewBeforeBackup: false,
    startWithWindows: false,
    mirrorWarningAccepted: false,
    onboardingDone: true,
  },
  tasks: [
    ['a1', '工作文档', { type: 'path', path: '/home/me/文档/工作' }, '/media/hdd/备份', 'incremental', true,
      { kind: 'daily', time: '21:00', weekdays: null, everyHours: null, intervalStartAt: null },
      '2026-12-14T21:00:05+08:00', 'success'],
    ['a2', 'Photos', { type: 'path', path: '/home/me/Pictures' }, '/media/hdd/photos', 'mirror', true,
      { kind: 'weekly', time: '08:30', weekdays: [1, 3, 5], everyHours: null, intervalStartAt: null },
      '2026-12-13T08:30:41.250+08:00', 'partial'],
    ['a3', '桌面备份', { type: 'desktop' }, '/media/hdd/desktop', 'incremental', true, null, '2026-12-01T10:00:00+08:00', 'failed'],
    ['a4', 'Projects', { type: 'path', path: '/srv/projects' }, '', 'incremental', false, null, null, null],
    ['a5', '很长很长的任务名称用来检查截断效果是否正常工作以及卡片宽度', { type: 'path', path: '' }, '/media/hdd/a/very/long/target/path/that/keeps/going/and/going', 'mirror', true,
      { kind: 'interval_hours', time: null, weekdays: null, everyHours: 6, intervalStartAt: '2026-12-15T08:00:00+08:00' }, null, null],
  ].map(([id, name, source, targetDir, mode, enabled, schedule, lastRunAt, lastResult]) => ({
    id, name, source, targetDir, mode, excludes: [], schedule, enabled, lastRunAt, lastResult,
  })),
};

test.describe('layout', () => {
  test.use({ config: SHOWCASE });
  for (const viewport of [
    { width: 1100, height: 760, columns: 3 },
    { width: 880, height: 600, columns: 2 },
    { width: 600, height: 600, columns: 1 },
  ]) {
    test.describe(`${viewport.width}x${viewport.height}`, () => {
      test.use({ viewport: { width: viewport.width, height: viewport.height } });
      test(`cards take ${viewport.columns} column(s)`, async ({ page, pageUrl, shot }) => {
        await page.goto(pageUrl);
        const cards = page.locator('.task-card');
        await expect(cards).toHaveCount(5);
        const tops = await cards.evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
        expect(tops.filter((t) => t === tops[0])).toHaveLength(viewport.columns);

        // A long target loses its middle: the start and the last folders stay.
        const target = cards.nth(4).locator('.path-line').nth(1);
        await expect(target).toHaveAttribute('title', '/media/hdd/a/very/long/target/path/that/keeps/going/and/going');
        const fit = await target.evaluate((line) => {
          const head = line.querySelector('.path-head')!;
          const tail = line.querySelector('.path-tail')!;
          return {
            lineFits: line.scrollWidth <= line.clientWidth,
            headCut: head.scrollWidth > head.clientWidth,
            headShown: head.clientWidth,
            tail: tail.textContent,
            tailWhole: tail.scrollWidth <= tail.clientWidth,
          };
        });
        expect(fit).toMatchObject({ lineFits: true, headCut: viewport.columns > 1, tail: '/keeps/going/and/going', tailWhole: true });
        expect(fit.headShown).toBeGreaterThan(40);
        await shot('main');

        // With every optional box open, the editor's buttons stay in view.
        await cards.nth(1).getByText('选择').click();
        await page.getByRole('button', { name: '+ 新建任务' }).click();
        const editor = page.getByRole('dialog', { name: '新建任务' });
        await editor.getByText('使用自定义排除（勾选后将覆盖全局排除）').click();
        await editor.getByText('启用定时（到点先通知，确认后执行）').click();
        await editor.getByLabel('定时类型').selectOption('weekly');
        await editor.locator('.hint').scrollIntoViewIfNeeded();
        await expect(editor.getByRole('button', { name: '周六' })).toBeInViewport();
        await expect(editor.getByRole('button', { name: '保存' })).toBeInViewport({ ratio: 1 });
        await expect(editor.getByRole('button', { name: '取消' })).toBeInViewport({ ratio: 1 });
        // The kind's text has room for a line of Chinese (about 1.5 em).
        const room = await editor.getByLabel('定时类型').evaluate((el) => {
          const s = getComputedStyle(el);
          return el.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom) - 1.5 * parseFloat(s.fontSize);
        });
        expect(room).toBeGreaterThanOrEqual(0);
        await shot('editor');
        await editor.getByLabel('定时类型').selectOption('interval_hours');
        await shot('editor-interval');
      });
    });
  }

  test('cards show what each task is', async ({ page, pageUrl }) => {
    await page.goto(pageUrl);
    // The browser runs in Asia/Shanghai, the offset these times carry.
    await expect(page.locator('.task-card .line')).toHaveText([
      '源 /home/me/文档/工作', '目标 /media/hdd/备份/工作', '上次：2026/12/14 21:00:05 · 成功', '定时：每天 21:00',
      '源 /home/me/Pictures', '目标 /media/hdd/photos/Pictures', '上次：2026/12/13 08:30:41 · 部分成功', '定时：每周一、三、五 08:30',
      '源 桌面', '目标 /media/hdd/desktop/桌面备份', '上次：2026/12/1 10:00:00 · 失败',
      '源 /srv/projects', '目标 （未设置）', '上次：尚未运行',
      '源 （未选择）', '目标 /media/hdd/a/very/long/target/path/that/keeps/going/and/going', '上次：尚未运行', '定时：每 6 小时',
    ]);
    await expect(page.locator('.badge')).toHaveText(['增量', '镜像', '增量', '增量', '镜像']);
    await expect(page.getByText('将备份 4 个已启用任务')).toBeVisible();
  });
});
