import type {
  BrowseEntry,
  FindAnswer,
  PruneResult,
  RepairSummary,
  RestorePoint,
  RestoreSummary,
  VerifySummary,
} from './types';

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

/**
 * Every command of the core the page calls, in one table: a name that is
 * not here does not type-check, and a core test holds the table against
 * the core's own.
 */
export const COMMANDS = [
  'get_config',
  'get_data_dir',
  'save_task',
  'delete_task',
  'save_settings',
  'set_onboarding_done',
  'accept_mirror_warning',
  'preview_task',
  'run_tasks',
  'cancel_backup',
  'is_running',
  'running_job',
  'list_logs',
  'read_log',
  'list_versions',
  'browse_backup',
  'restore',
  'target_status',
  'verify_backup',
  'repair_backup',
  'find_files',
  'copy_folder',
  'pin_version',
  'prune_versions',
  'continuous_status',
  'power_status',
  'cancel_scrub',
] as const;
export type CommandName = (typeof COMMANDS)[number];

export function invoke<T>(command: CommandName, args?: Record<string, unknown>): Promise<T> {
  return call((h) => h.invoke(command, args ?? {}) as Promise<T>);
}

export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return host().listen(event, (payload) => handler(payload as T));
}

// The commands the dialogs send, by what they do; the dialogs reach the
// host only through these.

/** Stops the job that holds the run slot: a backup, a restore or a check. */
export function cancelJob(): Promise<void> {
  return invoke<void>('cancel_backup');
}

export function listRestorePoints(taskId: string): Promise<RestorePoint[]> {
  return invoke<RestorePoint[]>('list_versions', { taskId });
}

export function browseBackup(taskId: string, version: string | null, path: string): Promise<BrowseEntry[]> {
  return invoke<BrowseEntry[]>('browse_backup', { taskId, version, path });
}

export interface RestoreRequest {
  taskId: string;
  version: string | null;
  paths: string[];
  destination: string | null;
  overwrite: boolean;
}

export function restoreFiles(request: RestoreRequest): Promise<RestoreSummary> {
  return invoke<RestoreSummary>('restore', { ...request });
}

export function verifyBackup(taskId: string): Promise<VerifySummary> {
  return invoke<VerifySummary>('verify_backup', { taskId, portion: null, progress: 'coalesced' });
}

export function repairBackup(taskId: string, paths: string[]): Promise<RepairSummary> {
  return invoke<RepairSummary>('repair_backup', { taskId, paths });
}

export function findFiles(query: string, limit: number): Promise<FindAnswer> {
  return invoke<FindAnswer>('find_files', { taskId: null, query, limit });
}

/** The folder on the backup disk that holds one copy of a file. */
export function folderOfCopy(taskId: string, path: string, stamp: string | null): Promise<string> {
  return invoke<string>('copy_folder', { taskId, path, stamp });
}

export function pinVersion(taskId: string, stamp: string, pinned: boolean): Promise<void> {
  return invoke<void>('pin_version', { taskId, stamp, pinned });
}

export function pruneVersions(taskId: string, olderThanDays: number | null, dryRun: boolean): Promise<PruneResult> {
  return invoke<PruneResult>('prune_versions', { taskId, olderThanDays, dryRun });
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
