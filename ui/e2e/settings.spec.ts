import { onboarded } from './fixtures';
import { expect, test } from './harness';

test.describe('settings', () => {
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
});
