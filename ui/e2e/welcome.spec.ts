import { expect, test } from './harness';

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
