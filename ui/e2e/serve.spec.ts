// The page as `vellum-backup serve` shows it in any browser: the program's
// own host script, sign-in and event stream, no test harness in between.
// One journey through the page: a task made, previewed, run and restored.
import { test as base, chromium, expect, type Browser, type Page } from '@playwright/test';
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { card, writeTree } from './fixtures';
import { CHROMIUM, CHROMIUM_ARGS, CORE_EXE } from './harness';

const STOP_MS = 10_000;

class Served {
  private constructor(
    readonly dir: string,
    readonly url: string,
    private readonly child: ChildProcessWithoutNullStreams,
    private readonly exited: Promise<number | null>,
    readonly stderr: string[],
  ) {}

  /** A private copy of the program serving its own data folder ("data" beside it). */
  static async start(): Promise<Served> {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellum-serve-'));
    const exe = path.join(dir, 'vellum-backup');
    fs.copyFileSync(CORE_EXE, exe);
    fs.chmodSync(exe, 0o755);
    fs.mkdirSync(path.join(dir, 'data'));
    const child = spawn(exe, ['serve'], { cwd: dir, env: { ...process.env, LC_ALL: 'C' } });
    const exited = new Promise<number | null>((resolve) => child.on('exit', (code) => resolve(code)));
    const stderr: string[] = [];
    readline.createInterface({ input: child.stderr }).on('line', (line) => stderr.push(line));
    const url = await new Promise<string>((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      lines.once('line', resolve);
      void exited.then((code) => reject(new Error(`serve ended (${code}): ${stderr.join('\n')}`)));
    });
    return new Served(dir, url, child, exited, stderr);
  }

  get origin(): string {
    return new URL(this.url).origin;
  }

  get token(): string {
    return this.url.slice(this.url.indexOf('#t=') + 3);
  }

  folder(name: string): string {
    const p = path.join(this.dir, name);
    fs.mkdirSync(p, { recursive: true });
    return p;
  }

  /** A command sent as a script would send it: the token in a header. */
  call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const body = JSON.stringify({ cmd, args });
    return new Promise((resolve, reject) => {
      const req = http.request(
        `${this.origin}/api/invoke`,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Vellum-Token': this.token, Origin: this.origin },
        },
        (res) => {
          let text = '';
          res.on('data', (chunk) => (text += chunk));
          res.on('end', () => {
            const reply = JSON.parse(text) as { ok?: T; error?: string };
            if ('error' in reply) reject(new Error(`${cmd} failed: ${reply.error}`));
            else resolve(reply.ok as T);
          });
        },
      );
      req.on('error', reject);
      req.end(body);
    });
  }

  async stop(): Promise<void> {
    this.child.kill('SIGINT');
    const timer = new Promise<'timeout'>((resolve) => setTimeout(() => resolve('timeout'), STOP_MS));
    if ((await Promise.race([this.exited, timer])) === 'timeout') {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** Answers the page's path prompts (its folder "dialog" in a browser) in order, and accepts confirmations. */
function answerPrompts(page: Page): string[] {
  const answers: string[] = [];
  page.on('dialog', (d) => {
    if (d.type() === 'prompt') void d.accept(answers.shift() ?? '');
    else void d.accept();
  });
  return answers;
}

const test = base.extend<{ served: Served; page: Page; refusals: boolean }, { browser: Browser }>({
  // Whether the test expects the server to refuse the page (the browser logs each 401).
  refusals: [false, { option: true }],
  browser: [
    async ({}, use) => {
      const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
      await use(browser);
      await browser.close();
    },
    { scope: 'worker' },
  ],
  served: async ({}, use, testInfo) => {
    const served = await Served.start();
    await use(served);
    if (testInfo.status !== testInfo.expectedStatus && served.stderr.length > 0) {
      await testInfo.attach('serve-stderr', { body: served.stderr.join('\n') });
    }
    await served.stop();
  },
  // The page goes before the server does: a server stopped under an open
  // page cuts its event stream, which the browser logs as an error.
  page: async ({ browser, refusals, served: _served }, use) => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
    const page = await context.newPage();
    const problems: string[] = [];
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      if (refusals && msg.text().includes('status of 401')) return;
      problems.push(`console: ${msg.text()}`);
    });
    await use(page);
    await context.close();
    expect(problems, 'the page logged errors').toEqual([]);
  },
});

test.describe('served page', () => {
  test('signs in from the printed address, then a task is made, previewed, run and restored', async ({ page, served }) => {
    await served.call('set_onboarding_done');
    const config = await served.call<{ settings: Record<string, unknown> }>('get_config');
    await served.call('save_settings', { settings: { ...config.settings, previewBeforeBackup: true } });
    const source = path.join(served.folder('src'), 'Docs');
    writeTree(source, { 'a.txt': 'alpha', 'sub/b.txt': 'beta' });
    const target = served.folder('backup');
    const prompts = answerPrompts(page);

    // The printed address signs in and leaves no token in the address bar.
    await page.goto(served.url);
    await expect(page.getByRole('button', { name: '+ 新建任务' })).toBeVisible();
    expect(page.url()).toBe(`${served.origin}/`);
    const cookies = await page.context().cookies();
    expect(cookies.map((c) => [c.httpOnly, c.sameSite])).toEqual([[true, 'Strict']]);

    // The folder picker asks for the server's path.
    await page.getByRole('button', { name: '+ 新建任务' }).click();
    const editor = page.getByRole('dialog', { name: '新建任务' });
    prompts.push(source);
    await editor.getByRole('button', { name: '选择文件夹' }).click();
    await expect(editor.getByPlaceholder('例如：工作文档')).toHaveValue('Docs');
    await editor.getByPlaceholder('例如 /media/backup').fill(target);
    await editor.getByRole('button', { name: '保存' }).click();
    await expect(editor).toBeHidden();
    await expect(card(page, 'Docs')).toContainText(`目标 ${target}/Docs`);

    await page.getByRole('button', { name: '立即备份' }).click();
    const preview = page.getByRole('dialog', { name: '预览：Docs' });
    await expect(preview.locator('.plan-item')).toHaveText(['新增 Docs / Docs', '新增 Docs / Docs/a.txt', '新增 Docs / Docs/sub', '新增 Docs / Docs/sub/b.txt']);
    await preview.getByRole('button', { name: '确认执行' }).click();
    // The run's counts come from its summary event, which the stream brings
    // before the page takes the run's answer.
    const result = page.getByRole('dialog', { name: '备份完成' });
    await expect(result.locator('.state')).toHaveText('成功');
    await expect(result.locator('.result-line')).toContainText('新增 3 · 更新 0 · 删除 0 · 跳过 0 · 失败 0');
    await result.getByRole('button', { name: '好的' }).click();
    expect(fs.readFileSync(path.join(target, 'Docs', 'sub', 'b.txt'), 'utf8')).toBe('beta');

    fs.rmSync(path.join(source, 'a.txt'));
    await card(page, 'Docs').getByRole('button', { name: '恢复', exact: true }).click();
    const restore = page.getByRole('dialog', { name: '恢复「Docs」' });
    await restore.getByRole('checkbox', { name: 'a.txt' }).check();
    await restore.getByRole('button', { name: '开始恢复' }).click();
    await expect(restore.locator('.result-line')).toContainText('恢复 1 · 已存在 0 · 冲突 0 · 失败 0');
    expect(fs.readFileSync(path.join(source, 'a.txt'), 'utf8')).toBe('alpha');
  });

  test.describe('without the token', () => {
    test.use({ refusals: true });
    test('a browser without the token gets the sign-in page and no command runs', async ({ page, served }) => {
      await page.goto(`${served.origin}/#t=${'0'.repeat(64)}`);
      await expect(page.locator('#status')).toHaveText('此链接无效或已过期：请打开 vellum-backup serve 本次启动时给出的地址。');
      const status = await page.evaluate(async () => (await fetch('/api/invoke', { method: 'POST', body: '{"cmd":"set_onboarding_done"}' })).status);
      expect(status).toBe(401);
      const config = await served.call<{ settings: { onboardingDone: boolean } }>('get_config');
      expect(config.settings.onboardingDone).toBe(false);
    });
  });
});
