// Records as the core encodes them; every optional member arrives as null.

export type SourceSpec = { type: 'path'; path: string } | { type: 'desktop' };
export type BackupMode = 'mirror' | 'incremental';
export type ScheduleKind = 'daily' | 'weekly' | 'interval_hours';
export type LastResult = 'success' | 'partial' | 'failed';

export interface Schedule {
  kind: ScheduleKind;
  time: string | null;
  weekdays: number[] | null;
  everyHours: number | null;
  intervalStartAt: string | null;
}

export interface BackupTask {
  id: string;
  name: string;
  source: SourceSpec;
  targetDir: string;
  mode: BackupMode;
  excludes: string[];
  schedule: Schedule | null;
  enabled: boolean;
  lastRunAt: string | null;
  lastResult: LastResult | null;
  // Stamped by the core; absent on a task the page has just made.
  savedAt?: string | null;
  lastSuccessAt?: string | null;
  /** The id of the `.vellum-target` marker of the task's disk; set by its first run. */
  targetId?: string | null;
  /** Run a due or missed backup without asking when the disk is connected. */
  runWhenConnected?: boolean;
  /** Since when every file of the backup has been read back and found as recorded. */
  lastVerifiedAt?: string | null;
  /** Programs run before and after each run, as argument lists run without a shell. */
  beforeRun?: string[] | null;
  afterRun?: string[] | null;
}

/** Whether a task's backup disk is there, as `target_status` answers. */
export interface TargetStatus {
  taskId: string;
  targetPresent: boolean;
  /** Where the task's disk is mounted now, when not at its target folder. */
  foundAt: string | null;
  /** The core's text for a task whose disk is not there. */
  error: string | null;
}

export interface AppSettings {
  globalExcludes: string[];
  previewBeforeBackup: boolean;
  startWithWindows: boolean;
  mirrorWarningAccepted: boolean;
  onboardingDone: boolean;
  keepVersions: boolean;
  /** Whole days, 1 to 3650. */
  versionDays: number;
  /** Whole percent, 0 to 100; 0 switches the deletion guard off. */
  deleteGuardPercent: number;
  /** Read each copy back from the disk and compare it. */
  verifyAfterCopy?: boolean;
  /** Whole percent of a backup read back after each successful run; 0 switches it off. */
  scrubPercent?: number;
  /** The most a run writes per second, in MB; 0 is no limit. */
  maxWriteMBps?: number;
  /** Scheduled and connect-triggered runs wait while the machine runs on its battery. */
  pauseOnBattery?: boolean;
  /** Seconds each command before or after a run may take, 1 to 86400. */
  hookTimeoutSeconds?: number;
}

export interface AppConfig {
  settings: AppSettings;
  tasks: BackupTask[];
}

export type PlanAction = 'create' | 'update' | 'delete';

export interface PlanItem {
  action: PlanAction;
  relativePath: string;
  size: number;
  sourcePath: string | null;
  targetPath: string;
}

/**
 * Why a mirror run holds its deletions back: `deletions` of the backup's
 * `backupEntries` entries would go, `percent` % (rounded down) where
 * `limitPercent` % is allowed.
 */
export interface DeletionGuard {
  deletions: number;
  backupEntries: number;
  percent: number;
  limitPercent: number;
}

export interface BackupPlan {
  taskId: string;
  taskName: string;
  mode: BackupMode;
  items: PlanItem[];
  createCount: number;
  updateCount: number;
  deleteCount: number;
  bytesToCopy: number;
  targetFreeBytes: number;
  spaceOk: boolean;
  deletionGuard: DeletionGuard | null;
  /** Bytes the task's kept old versions take on the target disk. */
  versionsBytes: number;
  /** The target lies on the source's disk. */
  sameDisk?: boolean;
  /** What removing old version folders on the target disk could free; spaceOk counts it. */
  reclaimableBytes: number;
}

export interface BackupProgress {
  taskId: string;
  taskName: string;
  phase: 'planning' | 'applying' | 'verifying';
  currentPath: string;
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  /** Since the task began; left out by a core of before these were sent. */
  elapsedMs?: number;
  /** Over the last few seconds. */
  bytesPerSecond?: number;
  /** Time left, null while it cannot be told. */
  etaMs?: number | null;
  /** How long nothing has moved, once that is long; otherwise null. */
  stalledMs?: number | null;
  /** What planning has seen so far (from "plan-progress"), while it plans. */
  plan?: PlanProgress;
}

/** Payload of "plan-progress". */
export interface PlanProgress {
  taskId: string;
  taskName: string;
  folders: number;
  files: number;
}

export interface TaskSummary {
  taskId: string;
  taskName: string;
  success: boolean;
  cancelled: boolean;
  copied: number;
  updated: number;
  deleted: number;
  skipped: number;
  failed: number;
  bytesCopied: number;
  durationMs: number;
  errors: string[];
  logPath: string | null;
  /** Set when the guard held this task's deletions back. */
  deletionGuard: DeletionGuard | null;
  sameDisk?: boolean;
  /** Old version folders removed to make room on the target disk, and what
   * they held; absent from the logs of runs made before room was made. */
  versionsRemoved?: number;
  versionsRemovedBytes?: number;
  /** Kinds of metadata the target disk did not take: "xattrs", "acls", "owners", "hardlinks". */
  metadataSkipped?: string[];
}

export interface ScheduleDue {
  taskId: string;
  taskName: string;
  // A reminder of an occurrence that passed while the program was not
  // running or the computer slept; dueAt is that occurrence.
  missed: boolean;
  dueAt: string | null;
}

/** A point files can be restored from: the backup itself (version null) or a kept version. */
export interface RestorePoint {
  version: string | null;
  files: number;
  bytes: number;
  /** Whole seconds since 1970; null when the point holds no file. */
  newestModified: number | null;
}

export interface BrowseEntry {
  name: string;
  kind: 'folder' | 'file';
  size: number;
  /** Whole seconds since 1970. */
  modified: number;
}

export interface RestoreSummary {
  taskId: string;
  taskName: string;
  success: boolean;
  cancelled: boolean;
  restored: number;
  skipped: number;
  conflicts: number;
  failed: number;
  bytes: number;
  durationMs: number;
  errors: string[];
  conflictPaths: string[];
  destination: string;
  logPath: string | null;
  /** The restore point: a kept version's stamp, null for the backup itself. */
  version?: string | null;
  /** As in TaskSummary: what the destination did not take. */
  metadataSkipped?: string[];
}

/** The answer of verify_backup; paths are relative to the target folder. */
export interface VerifySummary {
  checked: number;
  bytes: number;
  damaged: string[];
  missing: string[];
  unindexed: string[];
  durationMs: number;
  errors: string[];
  cancelled: boolean;
}

export interface RepairSummary {
  repaired: string[];
  errors: string[];
  durationMs: number;
}
