import fs from 'node:fs';
import path from 'node:path';
import { card, docsFixture, onboarded, task } from './fixtures';
import { expect, test } from './harness';

test('a watched task backs a saved file up within seconds and its card says so', async ({ page, core, pageUrl, shot }) => {
  await onboarded(core, { continuousDelaySeconds: 2 });
  const { source, target } = docsFixture(core);
  await core.call('save_task', { task: task('Docs', source, target, { continuous: true }) });
  await page.goto(pageUrl);
  const line = card(page, 'Docs').locator('.continuous-line');
  // Watching starts with a full run.
  await expect(line).toHaveText(/^实时保护中 · 最近备份 \d{2}:\d{2}:\d{2}$/, { timeout: 15_000 });
  expect(fs.readFileSync(path.join(target, 'Docs', 'a.txt'), 'utf8')).toBe('0123456789');

  fs.writeFileSync(path.join(source, 'saved.txt'), 'saved just now');
  await expect
    .poll(() => fs.existsSync(path.join(target, 'Docs', 'saved.txt')), { timeout: 15_000 })
    .toBe(true);
  await expect(line).toHaveText(/^实时保护中 · 最近备份 \d{2}:\d{2}:\d{2}$/);
  await shot('continuous-card');

  await card(page, 'Docs').getByRole('button', { name: '编辑' }).click();
  await expect(page.getByRole('dialog').getByLabel('实时备份（文件保存后几秒内备份）')).toBeChecked();
});
