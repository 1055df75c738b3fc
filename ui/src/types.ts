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
  /** The last run was cancelled (its lastResult is "failed"). */
  lastRunCancelled?: boolean;
  /** Watch the source and back up what changed seconds after it is saved. */
  continuous?: boolean;
  /** Programs run before and after each run, as argument lists run without a shell. */
  beforeRun?: string[] | null;
  afterRun?: string[] | null;
}

/** A watched task as `continuous_status` and the "continuous-status" event tell it. */
export interface WatchedTaskStatus {
  taskId: string;
  watching: boolean;
  /** Changes waiting for their run. */
  pending: number;
  /** When its last run started by watching ended. */
  lastBackupAt: string | null;
  /** The system's number of folder watches, when the source has more folders. */
  watchLimit: number | null;
  error: string | null;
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
  /** Kept versions younger than this many days all stay (0 to 3650). */
  keepAllDays?: number;
  /** Then the newest of each day stays until this many days (0 to 3650). */
  keepDailyDays?: number;
  /** Seconds without a change before a watched task's changes are backed up, 2 to 600. */
  continuousDelaySeconds?: number;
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
  /** What the run would remove to make its room; absent from older cores. */
  reclaimPlan?: ReclaimPlan;
  /** Bytes of the pinned versions on the target disk, counted when room is short. */
  pinnedBytes?: number;
  /** Entries the exclusion rules left out (an excluded folder once), and by rule, most first. */
  excludedCount?: number;
  excludedByRule?: ExcludedRule[];
}

/** Kept version files a run (or a clean-up) removes, and of them the last copies of deleted files. */
export interface ReclaimPlan {
  files: number;
  bytes: number;
  lastCopies: number;
  lastCopiesBytes: number;
}

/** The answer of prune_versions. */
export interface PruneResult {
  files: number;
  bytes: number;
  lastCopies: number;
  lastCopiesBytes?: number;
  errors?: string[];
}

/** How many entries one exclusion rule left out. */
export interface ExcludedRule {
  rule: string;
  count: number;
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
  /** Set on "verify-progress" of the read-back that follows a run. */
  scrub?: boolean;
}

/** Payload of "scrub-summary": the read-back after a run has ended. */
export interface ScrubSummary {
  taskId: string;
  taskName: string;
  /** Damaged, missing or unreadable files, one text each. */
  problems: string[];
  filesChecked: number;
  /** Cancelled before its share was read. */
  stopped: boolean;
  /** The run's log, which the problems were added to. */
  logPath: string | null;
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
  /** Kept versions thinned by age after the run: files and bytes. */
  versionsThinned?: number;
  versionsThinnedBytes?: number;
  /** Kept version files removed for room, and of them deleted files' last copies. */
  versionFilesRemoved?: number;
  lastCopiesRemoved?: number;
  /** Set when a run started without a preview stopped rather than remove last copies for room. */
  lastCopiesHeld?: ReclaimPlan | null;
  /** Deletions a mirror run held back because an item failed; absent from older logs. */
  deletionsHeld?: number;
  /** As in the plan; absent from older logs. */
  excludedCount?: number;
  excludedByRule?: ExcludedRule[];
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
  /** A pinned version is never thinned, aged out or removed for room. */
  pinned?: boolean;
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

/** One copy of a found file: the backup's (stamp null) or a kept version's. */
export interface FileVersion {
  stamp: string | null;
  /** Whole seconds since 1970. */
  modified: number;
  size: number;
  sameAsCurrent: boolean;
  pinned: boolean;
}

/** One file answered by find_files; `path` is below the backup root, as restore takes it. */
export interface FoundFile {
  taskId: string;
  taskName: string;
  path: string;
  deleted: boolean;
  versions: FileVersion[];
}

export interface FindAnswer {
  results: FoundFile[];
  truncated: boolean;
  durationMs: number;
  /** Names of the tasks whose backup disk is away: not searched. */
  missingDisks: string[];
}
