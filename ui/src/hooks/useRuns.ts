import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen, listLogs, readLog } from '../bridge';
import { createFeed, type Feed } from '../feed';
import { firstErrorOf, guardsOf, lastRuns, mayBeHeld, mayHaveFailed, withErrors, withFailureHolds, withSummaries } from '../held';
import { mergePlans, PREVIEW_SHOWN_ITEMS, replaceSummaries } from '../logic';
import { notifyDue, notifyGuarded, notifyScrubDamage } from '../notify';
import { type Throttled, throttleLatest } from '../throttle';
import type { BackupPlan, BackupProgress, DeletionGuard, PlanProgress, ScheduleDue, ScrubSummary, TaskSummary } from '../types';
import type { Configuration } from './useConfiguration';
import type { Dialogs } from './useDialogs';

/** How often the running task's progress is redrawn at most. */
const PROGRESS_REDRAW_MS = 150;
/** While a run started elsewhere goes on, how often the page asks whether it still does. */
const RUN_WATCH_MS = 1000;

const NOTHING_TO_RUN = '没有可执行的任务，请先创建并启用任务。';

export interface RunOptions {
  /** Tasks that run this once without the deletion guard. */
  allowDeletions?: string[];
  /** Started from a due schedule rather than by hand. */
  scheduled?: boolean;
  /** The results shown before, which this run's results update. */
  previous?: TaskSummary[];
  /** Nobody was shown what the run removes: it stops before giving up a deleted file's last copy. */
  holdLastCopies?: boolean;
}

/** What holds the core's one run slot. */
export type JobKind = 'backup' | 'verify' | 'restore';

export interface Runs {
  /** Something runs: a backup, restore or check of this page or one started elsewhere. */
  running: boolean;
  /** What runs, once known (from its events or the core); the footer names it and its cancel by it. */
  job: JobKind | null;
  /** The plans for the preview are being made. */
  preparing: boolean;
  progress: Feed<BackupProgress | null>;
  /** The task the shown progress is about. */
  progressTaskId: string | null;
  /** The tasks this page's current run takes. */
  runIds: ReadonlySet<string>;
  /** Tasks whose last run the deletion guard held back, until a run without it. */
  held: ReadonlyMap<string, DeletionGuard>;
  /** The first error of each task's last run that failed or fell short, whoever started it. */
  lastErrors: ReadonlyMap<string, string>;
  /** Tasks whose last run held its deletions back for a failed item: how many. */
  failureHolds: ReadonlyMap<string, number>;
  /** Runs these tasks, through the preview when the settings ask for it. */
  startRun: (ids: string[]) => Promise<void>;
  executeRun: (ids: string[], options?: RunOptions) => Promise<void>;
  cancelRun: () => void;
  /** The read-back that follows a run, while it goes: it holds no run slot. */
  scrub: BackupProgress | null;
  /** The first damage each task's last read-back found, while nothing newer says otherwise. */
  scrubProblems: ReadonlyMap<string, string>;
  /** Stops the read-back alone. */
  cancelScrub: () => void;
  /** A restore of this page started (true) or ended (false). */
  restoreBusy: (busy: boolean) => void;
  /** A check or repair started (true) or ended (false). */
  verifyBusy: (busy: boolean) => void;
}

/** Backups this page starts, and those it follows that started elsewhere. */
export function useRuns({ configRef, reload, fail, setErrorText, firstConfig }: Configuration, dialogs: Dialogs): Runs {
  const { setDialog, showDue } = dialogs;
  const [running, setRunning] = useState(false);
  const [job, setJob] = useState<JobKind | null>(null);
  // A job this page did not start is named by the core.
  const learnJob = () => {
    invoke<{ kind: JobKind } | null>('running_job')
      .then((found) => {
        if (found !== null) {
          setJob(found.kind);
          setRunning(true);
        }
      })
      .catch(() => {});
  };
  // Runs and restores this page started and still waits for; any other run
  // (the command line, a second --stdio client, another page) is followed by
  // its events and ended by asking the core.
  const ownRuns = useRef(0);
  const [preparing, setPreparing] = useState(false);
  const [held, setHeld] = useState<ReadonlyMap<string, DeletionGuard>>(new Map());
  const [lastErrors, setLastErrors] = useState<ReadonlyMap<string, string>>(new Map());
  const [failureHolds, setFailureHolds] = useState<ReadonlyMap<string, number>>(new Map());
  const [scrub, setScrub] = useState<BackupProgress | null>(null);
  const [scrubProblems, setScrubProblems] = useState<ReadonlyMap<string, string>>(new Map());
  const noteSummaries = (summaries: TaskSummary[]) => {
    setHeld((known) => withSummaries(known, summaries));
    setLastErrors((known) => withErrors(known, summaries));
    setFailureHolds((known) => withFailureHolds(known, summaries));
  };
  // Every redraw of the progress competes with the copying for the CPU; a
  // few a second read as smooth and keep the shown counts well within half
  // a second of the copying. Only the footer's progress redraws with each;
  // the page itself only when the running task changes.
  const progressFeed = useRef(createFeed<BackupProgress | null>(null)).current;
  const [progressTaskId, setProgressTaskId] = useState<string | null>(null);
  const progressShown = useRef<Throttled<BackupProgress>>(
    throttleLatest((shown: BackupProgress) => {
      progressFeed.set(shown);
      setProgressTaskId(shown.taskId);
    }, PROGRESS_REDRAW_MS),
  );
  const lastProgress = useRef<BackupProgress | null>(null);
  const clearProgress = () => {
    lastProgress.current = null;
    progressShown.current.cancel();
    progressFeed.set(null);
    setProgressTaskId(null);
  };
  const [runIds, setRunIds] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    // The guard's hold and a failure's reason outlive the page: the logs tell them.
    firstConfig
      .then(async (config) => {
        const runs = await lastRuns(config.tasks, mayHaveFailed, listLogs, readLog);
        setHeld((known) => new Map([...guardsOf(runs, config.tasks), ...known]));
        const mirrorsHeld = new Set(config.tasks.filter(mayBeHeld).map((t) => t.id));
        const holds = withFailureHolds(new Map(), [...runs.values()].filter((run) => mirrorsHeld.has(run.taskId)));
        setFailureHolds((known) => new Map([...holds, ...known]));
        const errors = [...runs].flatMap(([id, run]) => {
          const error = firstErrorOf(run);
          return error === null ? [] : [[id, error] as const];
        });
        setLastErrors((known) => new Map([...errors, ...known]));
      })
      .catch(() => {});
    // A run may be going on already, started before this page was.
    learnJob();
  }, []);

  // A run this page did not start ends when the core says nothing runs any
  // more; its last summary comes a moment before that.
  const settleIfIdle = useCallback(async () => {
    if (ownRuns.current > 0) return;
    const on = await invoke<boolean>('is_running');
    if (on || ownRuns.current > 0) return;
    setRunning(false);
    setJob(null);
    clearProgress();
  }, []);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      settleIfIdle().catch(() => {});
    }, RUN_WATCH_MS);
    return () => clearInterval(timer);
  }, [running, settleIfIdle]);

  const follow = (kind: JobKind, payload: BackupProgress) => {
    lastProgress.current = payload;
    progressShown.current.push(payload);
    setJob(kind);
    setRunning(true);
  };

  useEffect(() => {
    let unlisten: (() => void)[] = [];
    try {
      unlisten = [
        listen<BackupProgress>('backup-progress', (payload) => follow('backup', payload)),
        // A check or a restore, of this page's dialogs or started elsewhere, fills the footer too.
        listen<BackupProgress>('verify-progress', (payload) =>
          payload.scrub === true ? setScrub(payload) : follow('verify', payload),
        ),
        // Damage the read-back found stays on the card until a complete read-back finds none.
        listen<ScrubSummary>('scrub-summary', (found) => {
          setScrub(null);
          setScrubProblems((known) => {
            const next = new Map(known);
            if (found.problems.length > 0) next.set(found.taskId, found.problems[0]);
            else if (!found.stopped) next.delete(found.taskId);
            return next;
          });
          notifyScrubDamage(found).catch(() => {});
        }),
        listen<BackupProgress>('restore-progress', (payload) => follow('restore', payload)),
        // While a task plans, what it has seen so far rides on its planning report.
        listen<PlanProgress>('plan-progress', (payload) => {
          const last = lastProgress.current;
          if (last === null || last.taskId !== payload.taskId || last.phase !== 'planning') return;
          lastProgress.current = { ...last, plan: payload };
          progressShown.current.push(lastProgress.current);
        }),
        listen<TaskSummary>('backup-summary', (summary) => {
          noteSummaries([summary]);
          // The outcome is on the task by now; a run of this page's own
          // reloads once it is over.
          if (ownRuns.current === 0) reload().catch(() => {});
          settleIfIdle().catch(() => {});
        }),
        listen<ScheduleDue>('schedule-due', (due) => {
          notifyDue(due)
            .catch(() => {})
            .finally(() => showDue(due));
        }),
      ];
    } catch (reason) {
      fail(reason);
    }
    return () => unlisten.forEach((stop) => stop());
  }, []);

  const executeRun = async (ids: string[], options: RunOptions = {}) => {
    setDialog(null);
    ownRuns.current += 1;
    setRunning(true);
    setJob('backup');
    clearProgress();
    setRunIds(new Set(ids));
    try {
      const args: Record<string, unknown> = { taskIds: ids };
      if (options.allowDeletions) args.allowDeletions = options.allowDeletions;
      if (options.holdLastCopies) args.holdLastCopies = true;
      // A confirmed reminder is a run nobody sits waiting for: the core runs it in the background.
      if (options.scheduled) args.trigger = 'scheduled';
      const summaries = await invoke<TaskSummary[]>('run_tasks', args);
      noteSummaries(summaries);
      if (options.scheduled) notifyGuarded(summaries).catch(() => {});
      setDialog({ kind: 'result', summaries: options.previous ? replaceSummaries(options.previous, summaries) : summaries });
      setRunning(false);
      clearProgress();
      await reload();
    } catch (reason) {
      fail(reason);
    } finally {
      ownRuns.current -= 1;
      setRunning(false);
      setJob(null);
      clearProgress();
      setRunIds(new Set());
      // Refused because a job started elsewhere holds the slot: follow that one.
      if (ownRuns.current === 0) learnJob();
    }
  };

  const startRun = async (ids: string[]) => {
    if (ids.length === 0) {
      setErrorText(NOTHING_TO_RUN);
      return;
    }
    setErrorText(null);
    if (configRef.current?.settings.previewBeforeBackup) {
      // Planning a large tree takes a moment; the run button says so.
      setPreparing(true);
      try {
        // One item past what the dialog lists tells it that the list goes on;
        // the core leaves the rest of a large plan out of its answer.
        const maxItems = PREVIEW_SHOWN_ITEMS + 1;
        const plans = await Promise.all(ids.map((taskId) => invoke<BackupPlan>('preview_task', { taskId, maxItems })));
        setDialog({ kind: 'preview', plan: mergePlans(plans), ids });
      } catch (reason) {
        fail(reason);
      } finally {
        setPreparing(false);
      }
      return;
    }
    await executeRun(ids, { holdLastCopies: true });
  };

  const cancelRun = () => {
    invoke('cancel_backup').catch(fail);
  };
  const cancelScrub = () => {
    setScrub(null);
    invoke('cancel_scrub').catch(fail);
  };

  const restoreBusy = (busy: boolean) => {
    ownRuns.current += busy ? 1 : -1;
    setRunning(busy);
    setJob(busy ? 'restore' : null);
    if (!busy) {
      clearProgress();
      reload().catch(() => {});
    }
  };
  const verifyBusy = (busy: boolean) => {
    setRunning(busy);
    setJob(busy ? 'verify' : null);
    if (!busy) {
      clearProgress();
      reload().catch(() => {});
    }
  };

  return {
    running,
    job,
    preparing,
    progress: progressFeed,
    progressTaskId,
    runIds,
    held,
    lastErrors,
    failureHolds,
    startRun,
    executeRun,
    cancelRun,
    scrub,
    scrubProblems,
    cancelScrub,
    restoreBusy,
    verifyBusy,
  };
}
