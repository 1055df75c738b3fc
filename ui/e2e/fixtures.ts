// Set-up shared by the browser tests: source trees, tasks, an onboarded core,
// and ways to find and read what the page shows.
import fs from 'node:fs';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { newTask } from '../src/logic';
import type { Core, Shell } from './harness';

export type Task = Record<string, unknown>;

export function writeTree(root: string, files: Record<string, string>): void {
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(root, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
}

/** A source folder "Docs" with a.txt (10 bytes) and sub/b.txt (20 bytes), and an empty target. */
export function docsFixture(core: Core, name = 'Docs') {
  const source = path.join(core.folder('src'), name);
  writeTree(source, { 'a.txt': '0123456789', 'sub/b.txt': '01234567890123456789' });
  return { source, target: core.folder(`backup-${name}`) };
}

export function task(name: string, source: string, targetDir: string, extra: Task = {}): Task {
  return { ...newTask(), name, source: { type: 'path', path: source }, targetDir, ...extra };
}

export async function onboarded(core: Core, settings: Partial<Record<string, unknown>> = {}): Promise<void> {
  await core.call('set_onboarding_done');
  if (Object.keys(settings).length > 0) {
    const config = await core.call<{ settings: Record<string, unknown> }>('get_config');
    await core.call('save_settings', { settings: { ...config.settings, ...settings } });
  }
}

export function card(page: Page, name: string) {
  return page.locator('.task-card', { has: page.locator('.task-name', { hasText: new RegExp(`^${name}$`) }) });
}

/** Opacity as seen on screen: the element's own times that of every ancestor. */
export function effectiveOpacity(locator: Locator): Promise<number> {
  return locator.evaluate((el) => {
    let value = 1;
    for (let e: Element | null = el; e !== null; e = e.parentElement) value *= Number(getComputedStyle(e).opacity);
    return value;
  });
}

export function browserDialogs(page: Page): string[] {
  const seen: string[] = [];
  page.on('dialog', (d) => {
    seen.push(`${d.type()}: ${d.message()}`);
    void d.accept();
  });
  return seen;
}

/** Opens the editor of a new task with its source folder picked, and returns the editor. */
export async function newTaskEditor(page: Page, shell: Shell, source: string): Promise<Locator> {
  await page.getByRole('button', { name: '+ 新建任务' }).click();
  const editor = page.getByRole('dialog', { name: '新建任务' });
  shell.dialogAnswers.push(source);
  await editor.getByRole('button', { name: '选择文件夹' }).click();
  return editor;
}
