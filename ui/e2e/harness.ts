// Drives the built page against the real core: serves ui/dist over http on
// 127.0.0.1, runs a private copy of build/vellum-backup with --stdio per test,
// and installs window.__VELLUM_HOST__ so that every command goes to that
// child as a JSON line and its events come back into the page. The shell's
// own facilities (open dialog, notifications, start at login, links) are
// answered and recorded here so tests can preset answers and check calls.
import { test as base, chromium, expect, type Browser, type BrowserContext, type Page } from '@playwright/test';
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const DIST_DIR = path.join(UI_DIR, 'dist');
export const CORE_EXE = process.env.VELLUM_EXE ?? path.resolve(UI_DIR, '../build/vellum-backup');
export const CHROMIUM = process.env.VELLUM_CHROMIUM ?? '/usr/bin/chromium';
const SCREEN_DIR = path.join(UI_DIR, 'test-results', 'screens');
const CORE_STOP_MS = 10_000;

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

function serveDist(): Promise<http.Server> {
  if (!fs.existsSync(path.join(DIST_DIR, 'index.html'))) {
    throw new Error(`${DIST_DIR}/index.html is missing: run "npm run build" first`);
  }
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    const file = path.resolve(DIST_DIR, '.' + (urlPath.endsWith('/') ? urlPath + 'index.html' : urlPath));
    if (!file.startsWith(DIST_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream',
      // The same rules the desktop window applies: nothing from elsewhere,
      // no eval, no inline scripts.
      'Content-Security-Policy': "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'",
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export type Reply = { ok: unknown } | { error: string };
type EventSink = (event: string, payload: unknown) => Promise<void>;

// One private core: a copy of the executable in a fresh folder, so its data
// folder ("data" beside the copy) belongs to this test alone.
export class Core {
  readonly events: { event: string; payload: unknown }[] = [];
  /** Names of the commands sent, in order. */
  readonly sent: string[] = [];
  readonly stderr: string[] = [];
  private readonly pending = new Map<number, { cmd: string; resolve: (r: Reply) => void }>();
  private readonly held = new Map<string, (() => void)[]>();
  private readonly holding = new Set<string>();
  private nextId = 1;
  private lines: Promise<void> = Promise.resolve();
  private sink: EventSink = async () => {};
  private exited: Promise<number | null>;

  private constructor(
    readonly dir: string,
    readonly dataDir: string,
    private readonly child: ChildProcessWithoutNullStreams,
    private readonly env: NodeJS.ProcessEnv,
  ) {
    this.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      // Lines are handled strictly in order, so the page sees every event
      // before the answer that followed it on the wire.
      this.lines = this.lines.then(() => this.handle(line));
    });
    readline.createInterface({ input: child.stderr }).on('line', (line) => this.stderr.push(line));
  }

  /**
   * `config`, when given, is written as config.json in the data folder before
   * the core starts. With `home`, the core gets a home folder of its own
   * (`<dir>/home`) and keeps its data there, in .local/share, because a file
   * stands where the folder beside the executable would be.
   */
  static start(config?: unknown, options: { home?: boolean } = {}): Core {
    if (!fs.existsSync(CORE_EXE)) throw new Error(`${CORE_EXE} is missing: build the core first`);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellum-page-'));
    const env: NodeJS.ProcessEnv = { ...process.env, LC_ALL: 'C' };
    let dataDir = path.join(dir, 'data');
    if (options.home) {
      env.HOME = path.join(dir, 'home');
      delete env.XDG_DATA_HOME;
      delete env.XDG_CONFIG_HOME;
      dataDir = path.join(env.HOME, '.local', 'share', 'Vellum Backup');
      fs.writeFileSync(path.join(dir, 'data'), '');
    }
    if (config !== undefined) {
      fs.mkdirSync(dataDir, { recursive: true });
      fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config, null, 2));
    }
    const exe = path.join(dir, 'vellum-backup');
    fs.copyFileSync(CORE_EXE, exe);
    fs.chmodSync(exe, 0o755);
    const child = spawn(exe, ['--stdio'], { cwd: dir, env });
    return new Core(dir, dataDir, child, env);
  }

  /**
   * Another client of this core: the same executable with `args` (a command
   * line command, or --stdio fed with `input`), which goes through this
   * core, the data folder's owner. Resolves when it has ended.
   */
  client(args: string[], input = ''): Promise<{ code: number | null; stdout: string; stderr: string }> {
    const other = spawn(path.join(this.dir, 'vellum-backup'), args, { cwd: this.dir, env: this.env });
    let stdout = '';
    let stderr = '';
    other.stdout.on('data', (chunk) => (stdout += chunk));
    other.stderr.on('data', (chunk) => (stderr += chunk));
    other.stdin.end(input);
    return new Promise((resolve) => other.on('close', (code) => resolve({ code, stdout, stderr })));
  }

  /** The home folder the core was given, when it was given one. */
  get home(): string {
    return path.join(this.dir, 'home');
  }

  /** A fresh folder inside this test's own temp folder. */
  folder(name: string): string {
    const p = path.join(this.dir, name);
    fs.mkdirSync(p, { recursive: true });
    return p;
  }

  onEvent(sink: EventSink): void {
    this.sink = sink;
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Reply> {
    const id = this.nextId++;
    // The page outlives its core by a moment at the end of a test; what it
    // asks then is answered as by a core that has gone.
    if (this.child.stdin.writableEnded) return Promise.resolve({ error: 'core stopped' });
    return new Promise((resolve) => {
      this.pending.set(id, { cmd, resolve });
      this.sent.push(cmd);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  /** invoke for test set-up: fails the test on an error answer. */
  async call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const reply = await this.invoke(cmd, args);
    if ('error' in reply) throw new Error(`${cmd} failed: ${reply.error}`);
    return reply.ok as T;
  }

  /** Keeps answers to `cmd` back until the returned function is called. */
  hold(cmd: string): () => void {
    this.holding.add(cmd);
    return () => {
      this.holding.delete(cmd);
      for (const release of this.held.get(cmd) ?? []) release();
      this.held.delete(cmd);
    };
  }

  /** Resolves once a `cmd` answer is being held back. */
  async waitHeld(cmd: string): Promise<void> {
    await expect.poll(() => this.held.get(cmd)?.length ?? 0, { timeout: 30_000 }).toBeGreaterThan(0);
  }

  async emit(event: string, payload: unknown): Promise<void> {
    this.lines = this.lines.then(() => this.sink(event, payload));
    await this.lines;
  }

  private async handle(line: string): Promise<void> {
    let msg: { id?: number; ok?: unknown; error?: string; event?: string; payload?: unknown };
    try {
      msg = JSON.parse(line);
    } catch {
      this.stderr.push(`unreadable line from core: ${line}`);
      return;
    }
    if (typeof msg.event === 'string') {
      this.events.push({ event: msg.event, payload: msg.payload });
      await this.sink(msg.event, msg.payload);
      return;
    }
    const entry = typeof msg.id === 'number' ? this.pending.get(msg.id) : undefined;
    if (!entry) return;
    this.pending.delete(msg.id as number);
    const reply: Reply = 'error' in msg ? { error: String(msg.error) } : { ok: msg.ok ?? null };
    const answer = () => entry.resolve(reply);
    if (this.holding.has(entry.cmd)) {
      const list = this.held.get(entry.cmd) ?? [];
      list.push(answer);
      this.held.set(entry.cmd, list);
    } else {
      answer();
    }
  }

  async stop(): Promise<void> {
    for (const cmd of [...this.holding]) this.hold(cmd)();
    this.child.stdin.end();
    const timer = new Promise<'timeout'>((resolve) => setTimeout(() => resolve('timeout'), CORE_STOP_MS));
    if ((await Promise.race([this.exited, timer])) === 'timeout') {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// What the desktop shell would do natively; answers are preset by tests.
export class Shell {
  dialogAnswers: (string | null)[] = [];
  readonly dialogCalls: { directory: boolean; defaultPath?: string }[] = [];
  permissionGranted = true;
  permissionAnswer: 'granted' | 'denied' | 'default' = 'granted';
  readonly permissionRequests: number[] = [];
  readonly notifications: { title: string; body: string }[] = [];
  autostartEnabled = false;
  readonly autostartCalls: ('enable' | 'disable')[] = [];
  readonly openedUrls: string[] = [];
  readonly openedFolders: string[] = [];

  handle(kind: string, arg: unknown): unknown {
    switch (kind) {
      case 'dialog.open':
        this.dialogCalls.push(arg as { directory: boolean; defaultPath?: string });
        return this.dialogAnswers.length > 0 ? this.dialogAnswers.shift() : null;
      case 'notification.isPermissionGranted':
        return this.permissionGranted;
      case 'notification.requestPermission':
        this.permissionRequests.push(Date.now());
        return this.permissionAnswer;
      case 'notification.send':
        this.notifications.push(arg as { title: string; body: string });
        return null;
      case 'autostart.isEnabled':
        return this.autostartEnabled;
      case 'autostart.enable':
      case 'autostart.disable':
        this.autostartEnabled = kind === 'autostart.enable';
        this.autostartCalls.push(this.autostartEnabled ? 'enable' : 'disable');
        return null;
      case 'openUrl':
        if (!/^(https?|mailto|tel):/i.test(String(arg))) throw new Error(`refused link ${String(arg)}`);
        this.openedUrls.push(String(arg));
        return null;
      case 'openFolder':
        this.openedFolders.push(String(arg));
        return null;
      default:
        throw new Error(`unknown shell facility ${kind}`);
    }
  }
}

// Runs in the page before its own scripts. Everything crosses to node through
// the one binding; command errors come back as the core's plain text.
function installHost(): void {
  type Bridge = (kind: string, arg?: unknown) => Promise<unknown>;
  const bridge = (window as unknown as { __vellumHarness: Bridge }).__vellumHarness;
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  (window as unknown as Record<string, unknown>).__vellumDeliver = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  (window as unknown as Record<string, unknown>).__VELLUM_HOST__ = {
    async invoke(command: string, args?: unknown) {
      const reply = (await bridge('invoke', { command, args: args ?? {} })) as { ok?: unknown; error?: string };
      if ('error' in reply) throw reply.error;
      return reply.ok;
    },
    listen(event: string, handler: (payload: unknown) => void) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    dialog: { open: (options: unknown) => bridge('dialog.open', options) },
    notification: {
      isPermissionGranted: () => bridge('notification.isPermissionGranted'),
      requestPermission: () => bridge('notification.requestPermission'),
      send: (options: unknown) => void bridge('notification.send', options),
    },
    autostart: {
      isEnabled: () => bridge('autostart.isEnabled'),
      enable: () => bridge('autostart.enable'),
      disable: () => bridge('autostart.disable'),
    },
    openUrl: (url: string) => bridge('openUrl', url),
    openFolder: (path: string) => bridge('openFolder', path),
  };
}

async function connect(page: Page, core: Core, shell: Shell): Promise<void> {
  await page.exposeBinding('__vellumHarness', async (_source, kind: string, arg: unknown) => {
    if (kind === 'invoke') {
      const { command, args } = arg as { command: string; args: Record<string, unknown> };
      return core.invoke(command, args);
    }
    return shell.handle(kind, arg);
  });
  await page.addInitScript(installHost);
  core.onEvent(async (event, payload) => {
    try {
      await page.evaluate(([e, p]) => (window as unknown as { __vellumDeliver?: (e: string, p: unknown) => void }).__vellumDeliver?.(e, p), [event, payload] as const);
    } catch {
      // The page is closing or navigating: an event then is lost, as it is
      // in the window.
    }
  });
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

type Fixtures = { config: unknown; home: boolean; core: Core; shell: Shell; context: BrowserContext; page: Page; shot: (name: string) => Promise<void> };

export const test = base.extend<Fixtures, { pageUrl: string; browser: Browser }>({
  // One browser per worker, Debian's own build; Playwright gives it a fresh
  // temporary profile (--user-data-dir) of its own, and every test gets a
  // new isolated context in it.
  browser: [
    async ({}, use) => {
      const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
      await use(browser);
      await browser.close();
    },
    { scope: 'worker' },
  ],
  pageUrl: [
    async ({}, use) => {
      const server = await serveDist();
      await use(`http://127.0.0.1:${(server.address() as AddressInfo).port}/index.html`);
      await new Promise((resolve) => server.close(resolve));
    },
    { scope: 'worker' },
  ],
  // A whole config.json for the core to start from; none by default.
  config: [undefined, { option: true }],
  // Whether the core runs with a home folder of its own (see Core.start).
  home: [false, { option: true }],
  core: async ({ config, home }, use, testInfo) => {
    const core = Core.start(config, { home });
    await use(core);
    if (testInfo.status !== testInfo.expectedStatus && core.stderr.length > 0) {
      await testInfo.attach('core-stderr', { body: core.stderr.join('\n') });
    }
    await core.stop();
  },
  shell: async ({}, use) => {
    await use(new Shell());
  },
  context: async ({ browser, viewport }, use) => {
    const context = await browser.newContext({
      viewport: viewport ?? { width: 1100, height: 760 },
      locale: 'zh-CN',
      timezoneId: 'Asia/Shanghai',
    });
    await use(context);
    await context.close();
  },
  page: async ({ context, core, shell }, use) => {
    const page = context.pages()[0] ?? (await context.newPage());
    const problems: string[] = [];
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
    });
    await connect(page, core, shell);
    await use(page);
    expect(problems, 'the page logged errors').toEqual([]);
  },
  shot: async ({ page }, use, testInfo) => {
    await use(async (name: string) => {
      fs.mkdirSync(SCREEN_DIR, { recursive: true });
      const size = page.viewportSize();
      const file = `${testInfo.titlePath.slice(1).join(' - ').replace(/[^\w.-]+/g, '_')}-${name}-${size?.width}x${size?.height}.png`;
      await page.screenshot({ path: path.join(SCREEN_DIR, file) });
    });
  },
});

export { expect };
