import path from 'node:path';
import { browserDialogs, card, docsFixture, effectiveOpacity, newTaskEditor, onboarded, task, type Task } from './fixtures';
import { expect, test } from './harness';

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
    // Said in the editor, as every other error is, not in a window of the browser's.
    await expect(editor.getByRole('alert')).toHaveText('请选择源路径');
    await editor.getByRole('button', { name: '使用桌面' }).click();
    await expect(editor.getByPlaceholder('例如：工作文档')).toHaveValue('桌面备份');
    await expect(editor.locator('.source-label')).toHaveText('桌面');
    // A name already there stays when another source is picked.
    shell.dialogAnswers.push('/home/me/Reports');
    await editor.getByRole('button', { name: '选择文件夹' }).click();
    await expect(editor.locator('.source-label')).toHaveText('/home/me/Reports');
    await expect(editor.getByPlaceholder('例如：工作文档')).toHaveValue('桌面备份');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor.getByRole('alert')).toHaveText('请选择目标路径');
    expect(seen).toEqual([]);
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
    await expect(editor.locator('.schedule .field-error')).toHaveText('每隔 1—168 小时');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor.getByRole('alert')).toHaveText('定时间隔应为 1—168 小时');
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks).toEqual([]);
    // Nought is refused too, not saved as some other period.
    await editor.getByLabel('间隔小时').fill('0');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor.getByRole('alert')).toHaveText('定时间隔应为 1—168 小时');
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks).toEqual([]);

    await editor.getByLabel('间隔小时').fill('12');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor).toBeHidden();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await expect(card(page, 'Docs')).toContainText('定时：每 12 小时');
  });

  test('the time box moves to the minutes as one types, and saves what it shows', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await page.goto(pageUrl);
    const editor = await newTaskEditor(page, shell, source);
    await editor.getByPlaceholder('例如 /media/backup').fill(target);
    await editor.getByText('启用定时（到点先通知，确认后执行）').click();
    const time = editor.getByLabel('时间');
    await time.fill('');
    await time.pressSequentially('23');
    await expect(time).toHaveValue('23');
    await time.pressSequentially('02');
    await expect(time).toHaveValue('23:02');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor).toBeHidden();
    expect((await core.call<{ tasks: { schedule: { time: string } | null }[] }>('get_config')).tasks[0].schedule?.time).toBe('23:02');
    await expect(card(page, 'Docs')).toContainText('定时：每天 23:02');

    // A time that is not one is refused beside the box, and nothing is saved.
    await card(page, 'Docs').getByRole('button', { name: '编辑' }).click();
    const again = page.getByRole('dialog', { name: '编辑任务' });
    await again.getByLabel('时间').fill('25:00');
    await expect(again.locator('.schedule .field-error')).toHaveText('时间应为 00:00—23:59');
    await again.getByRole('button', { name: '保存' }).click();
    await expect(again.getByRole('alert')).toHaveText('定时时间应为 00:00—23:59');
    expect((await core.call<{ tasks: { schedule: { time: string } | null }[] }>('get_config')).tasks[0].schedule?.time).toBe('23:02');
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
    expect(seen).toEqual(['confirm: 确定删除该任务？\n「Docs」\n备份文件不会被删除。']);
    expect((await core.call<{ tasks: Task[] }>('get_config')).tasks).toEqual([]);
    await expect(page.getByText('将备份 0 个已启用任务')).toBeVisible();
  });
});

test.describe('editor errors and home folders', () => {
  test('an editor error goes away with its editor', async ({ page, core, shell, pageUrl }) => {
    await onboarded(core);
    const { source } = docsFixture(core);
    await page.goto(pageUrl);
    let editor = await newTaskEditor(page, shell, source);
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
      const editor = await newTaskEditor(page, shell, source);
      await editor.getByPlaceholder('例如 /media/backup').fill('~/backup');
      await editor.getByRole('button', { name: '保存' }).click();
      await expect(editor).toBeHidden();
      const expanded = path.join(core.home, 'backup');
      expect((await core.call<{ tasks: Task[] }>('get_config')).tasks.map((t) => t.targetDir)).toEqual([expanded]);
      await expect(card(page, 'Docs').locator('.path-line').nth(1)).toHaveAttribute('title', `${expanded}/Docs`);
    });
  });
});

test.describe('saving mirror tasks', () => {
  test('the mirror warning appears once', async ({ page, core, shell, pageUrl, shot }) => {
    await onboarded(core);
    const first = docsFixture(core, 'Docs');
    const second = docsFixture(core, 'Pics');
    await page.goto(pageUrl);

    const createMirror = async (fixture: { source: string; target: string }) => {
      const editor = await newTaskEditor(page, shell, fixture.source);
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

test.describe('commands around a run', () => {
  test('a command before or after the run is asked about once, when it is new or changed', async ({ page, core, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await core.call('save_task', { task: task('Docs', source, target) });
    const asked: string[] = [];
    let allow = false;
    page.on('dialog', (d) => {
      asked.push(d.message());
      void (allow ? d.accept() : d.dismiss());
    });
    await page.goto(pageUrl);
    const edit = async () => {
      await card(page, 'Docs').getByRole('button', { name: '编辑' }).click();
      return page.getByRole('dialog', { name: '编辑任务' });
    };
    let editor = await edit();
    await editor.getByText('高级').click();
    await editor.getByLabel('运行前命令').fill('pg_dump\n-f\n/var/db dump.sql');
    await editor.getByRole('button', { name: '保存' }).click();
    expect(asked).toHaveLength(1);
    expect(asked[0]).toContain('pg_dump -f /var/db dump.sql');
    await expect(editor).toBeVisible();
    const stored = async () => (await core.call<{ tasks: Task[] }>('get_config')).tasks[0];
    expect((await stored()).beforeRun).toBeNull();

    allow = true;
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor).toBeHidden();
    expect(asked).toHaveLength(2);
    expect((await stored()).beforeRun).toEqual(['pg_dump', '-f', '/var/db dump.sql']);

    // Saved again with the command as it was: no question.
    editor = await edit();
    await expect(editor.getByLabel('运行前命令')).toHaveValue('pg_dump\n-f\n/var/db dump.sql');
    await editor.getByPlaceholder('例如：工作文档').fill('Papers');
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor).toBeHidden();
    expect(asked).toHaveLength(2);
    expect((await stored()).name).toBe('Papers');
  });
});
