import { expect, test } from './harness';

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

  for (const viewport of [
    { width: 1100, height: 760 },
    { width: 900, height: 600 },
  ]) {
    test(`at ${viewport.width}×${viewport.height} a notice comes and goes without moving a card, and no card's buttons stick out`, async ({
      page,
      pageUrl,
      shot,
    }) => {
      await page.setViewportSize(viewport);
      await page.goto(pageUrl);
      const cards = page.locator('.task-card');
      await expect(cards).toHaveCount(5);
      const places = () =>
        cards.evaluateAll((els) =>
          els.map((card) => {
            const box = card.getBoundingClientRect();
            const buttons = [...card.querySelectorAll('.task-actions button')].map((b) => b.getBoundingClientRect());
            return {
              top: Math.round(box.top),
              inside: buttons.every((b) => b.left >= box.left && b.right <= box.right && b.bottom <= box.bottom),
              run: Math.round(buttons[buttons.length - 1].top),
            };
          }),
        );
      const before = await places();
      expect(before.every((p) => p.inside)).toBe(true);
      // Saving the settings says so for a moment above the cards.
      await page.getByRole('button', { name: '设置' }).click();
      await page.getByRole('dialog', { name: '设置' }).getByRole('button', { name: '保存设置' }).click();
      const note = page.getByRole('status').filter({ hasText: '设置已保存' });
      await expect(note).toBeVisible();
      await shot('notice');
      expect((await places()).map((p) => [p.top, p.run])).toEqual(before.map((p) => [p.top, p.run]));
      await expect(note).toBeHidden({ timeout: 5000 });
      expect((await places()).map((p) => p.top)).toEqual(before.map((p) => p.top));
    });
  }
});
