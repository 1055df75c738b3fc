// The page's only way out: the host object installed before the page's
// scripts run, by the desktop window or by a browser test harness.

export type Unlisten = () => void;

export interface Host {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  dialog: { open(options: { directory: boolean; defaultPath?: string }): Promise<string | null> };
  notification: {
    isPermissionGranted(): Promise<boolean>;
    requestPermission(): Promise<'granted' | 'denied' | 'default'>;
    send(options: { title: string; body: string }): void;
  };
  autostart: { isEnabled(): Promise<boolean>; enable(): Promise<void>; disable(): Promise<void> };
  openUrl(url: string): Promise<void>;
  /** Shows a folder in the desktop's file manager. */
  openFolder(path: string): Promise<void>;
}

declare global {
  interface Window {
    __VELLUM_HOST__?: Host;
  }
}

const NO_HOST = 'no host';

let cached: Host | null | undefined;

function host(): Host {
  if (cached === undefined) {
    cached = window.__VELLUM_HOST__ ?? null;
    if (cached === null) console.error(`Vellum Backup: ${NO_HOST} (window.__VELLUM_HOST__ is missing)`);
  }
  if (cached === null) throw new Error(NO_HOST);
  return cached;
}

// Hosts reject with the core's plain text; anything else is turned into
// text so the page can always show what went wrong.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

async function call<T>(body: (h: Host) => Promise<T> | T): Promise<T> {
  try {
    return await body(host());
  } catch (reason) {
    throw errorText(reason);
  }
}

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return call((h) => h.invoke(command, args ?? {}) as Promise<T>);
}

export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return host().listen(event, (payload) => handler(payload as T));
}

/** The run logs' paths, and one log's text (the commands the logs dialog needs). */
export function listLogs(): Promise<string[]> {
  return invoke<string[]>('list_logs');
}

export function readLog(path: string): Promise<string> {
  return invoke<string>('read_log', { path });
}

/** The native open dialog, started near `current` (the field's value) when there is one. */
export function pickPath(directory: boolean, current = ''): Promise<string | null> {
  return call((h) => h.dialog.open(current === '' ? { directory } : { directory, defaultPath: current }));
}

export function notifyPermissionGranted(): Promise<boolean> {
  return call((h) => h.notification.isPermissionGranted());
}

export function requestNotifyPermission(): Promise<string> {
  return call((h) => h.notification.requestPermission());
}

export function sendNotification(title: string, body: string): Promise<void> {
  return call((h) => h.notification.send({ title, body }));
}

export function setAutostart(enabled: boolean): Promise<void> {
  return call((h) => (enabled ? h.autostart.enable() : h.autostart.disable()));
}

export function openFolder(path: string): Promise<void> {
  return call((h) => h.openFolder(path));
}
