import fs from 'node:fs';
import path from 'node:path';
import { card, docsFixture, onboarded, task, writeTree } from './fixtures';
import { expect, test } from './harness';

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
    await expect(footer.locator('.progress-count')).toHaveText('4/4 · 100 % · 30 B / 30 B');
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
    await expect(footer.locator('.progress-count')).toHaveText('1830/53120 · 65 % · 15.43 GB / 23.44 GB');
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

  test('a check started by the command line is named in the footer with its own cancel, and ends', async ({ page, core, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    const { id } = await core.call<{ id: string }>('save_task', { task: task('Docs', source, target) });
    await core.call('run_tasks', { taskIds: [id] });
    await page.goto(pageUrl);
    const run = page.getByRole('button', { name: '立即备份' });
    await expect(run).toBeEnabled();
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { footerTexts: string[] }).footerTexts = seen;
      const footer = document.querySelector('.footer')!;
      new MutationObserver(() => seen.push(footer.textContent ?? '')).observe(footer, { subtree: true, childList: true, characterData: true });
    });
    const other = await core.client(['verify', 'Docs'], '');
    expect(other.code, other.stderr).toBe(0);
    await expect(run).toBeEnabled();
    await expect(page.getByRole('button', { name: '取消校验' })).toHaveCount(0);
    const seen = await page.evaluate(() => (window as unknown as { footerTexts: string[] }).footerTexts);
    expect(seen.some((t) => t.includes('Docs · 校验中') && t.includes('取消校验'))).toBe(true);
    expect(seen.some((t) => t.includes('取消备份'))).toBe(false);
  });

  test('the read-back after a run is its own phase in the footer and its damage lands on the card', async ({ page, core, pageUrl }) => {
    await onboarded(core, { scrubPercent: 100 });
    const { source, target } = docsFixture(core);
    // Whole seconds: a time set again from here keeps every digit.
    const when = new Date('2026-03-01T10:00:00Z');
    fs.utimesSync(path.join(source, 'a.txt'), when, when);
    const { id } = await core.call<{ id: string }>('save_task', { task: task('Docs', source, target) });
    await core.call('run_tasks', { taskIds: [id] });
    // Rot in the backup: other bytes, the same length and time.
    const copy = path.join(target, 'Docs', 'a.txt');
    fs.writeFileSync(copy, '0123456780');
    fs.utimesSync(copy, when, when);
    await page.goto(pageUrl);
    await expect(page.getByRole('button', { name: '立即备份' })).toBeEnabled();
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { footerTexts: string[] }).footerTexts = seen;
      const footer = document.querySelector('.footer')!;
      new MutationObserver(() => seen.push(footer.textContent ?? '')).observe(footer, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole('button', { name: '立即备份' }).click();
    // The run's own result says nothing of what is read back after it.
    await expect(page.getByRole('dialog', { name: '备份完成' }).locator('.state')).toHaveText('成功');
    await expect(card(page, 'Docs').locator('.scrub-line')).toHaveText(`校验：校验发现损坏的文件: ${copy}`);
    const seen = await page.evaluate(() => (window as unknown as { footerTexts: string[] }).footerTexts);
    expect(seen.some((t) => t.includes('Docs · 校验中') && t.includes('取消校验') && t.includes('立即备份'))).toBe(true);
    await expect(page.getByRole('button', { name: '取消校验' })).toHaveCount(0);
  });

  test('a run the command line started that fails shows its first error on the card, also after a reload', async ({ page, core, pageUrl }) => {
    await onboarded(core);
    const { source, target } = docsFixture(core);
    await core.call('save_task', { task: task('Docs', source, target) });
    fs.rmSync(source, { recursive: true });
    await page.goto(pageUrl);
    const other = await core.client(['run', 'Docs'], '');
    expect(other.code).not.toBe(0);
    const reason = card(page, 'Docs').locator('.error-line');
    await expect(reason).toHaveText(`原因：源路径不存在: ${source}`);
    await page.reload();
    await expect(reason).toHaveText(`原因：源路径不存在: ${source}`);
  });
});
