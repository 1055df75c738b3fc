import { Fragment } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  errorText as toText,
  invoke,
  listen,
  notifyPermissionGranted,
  requestNotifyPermission,
  sendNotification,
  setAutostart,
} from './bridge';
import { ConfirmDialog } from './components/Dialog';
import { Footer } from './components/Footer';
import { LogsDialog } from './components/LogsDialog';
import { PreviewDialog } from './components/PreviewDialog';
import { RestoreDialog } from './components/RestoreDialog';
import { ResultDialog } from './components/ResultDialog';
import { ScheduleDialog } from './components/ScheduleDialog';
import { SettingsDialog } from './components/SettingsDialog';
import { TaskCard } from './components/TaskCard';
import { useTargets } from './targets';
import { VerifyDialog } from './components/VerifyDialog';
import { TaskEditor } from './components/TaskEditor';
import { Welcome } from './components/Welcome';
import { allowDeletionsQuestion, backupLocation, dueNotice, guardNotification, staleText } from './format';
import { heldGuards, withSummaries } from './held';
import { type MergedPlan, mergePlans, newTask, PREVIEW_SHOWN_ITEMS, replaceSummaries, runnableIds, withMember } from './logic';
import { homeFromDataDir } from './paths';
import { createFeed } from './feed';
import { type Throttled, throttleLatest } from './throttle';
import type {
  AppConfig,
  AppSettings,
  BackupPlan,
  BackupProgress,
  PlanProgress,
  BackupTask,
  DeletionGuard,
  ScheduleDue,
  TaskSummary,
} from './types';

/** How often the running task's progress is redrawn at most. */
const PROGRESS_REDRAW_MS = 150;
/** While a run started elsewhere goes on, how often the page asks whether it still does. */
const RUN_WATCH_MS = 1000;
/** How long the note after a successful save stays. */
const NOTE_MS = 2500;

type DialogKind =
  // The editor's error belongs to that one opening of it: a new editor starts
  // without one.
  | { kind: 'edit'; task: BackupTask; error?: string | null }
  | { kind: 'settings' }
  | { kind: 'preview'; plan: MergedPlan; ids: string[] }
  | { kind: 'result'; summaries: TaskSummary[] }
  | { kind: 'logs' }
  | { kind: 'restore'; task: BackupTask }
  | { kind: 'verify'; task: BackupTask }
  | { kind: 'mirror-warn'; task: BackupTask }
  // The results on screen, when asked from the result dialog, get the new run's.
  | { kind: 'allow-deletions'; taskId: string; taskName: string; guard: DeletionGuard; previous?: TaskSummary[] }
  | { kind: 'schedule-confirm'; dues: ScheduleDue[] };

// Every opening gets its own key, so a dialog that replaces one of the same
// kind starts from its own state.
type DialogState = (DialogKind & { key: number }) | null;

const NOTHING_TO_RUN = '没有可执行的任务，请先创建并启用任务。';
const MIRROR_WARNING =
  '镜像模式会在目标路径删除源中已不存在的文件，使两侧最终完全一致。请确认目标路径仅用于此备份，避免误删重要数据。';

let dialogOpenings = 0;

async function notify(title: string, body: string): Promise<void> {
  let granted = await notifyPermissionGranted();
  if (!granted) granted = (await requestNotifyPermission()) === 'granted';
  if (!granted) return;
  await sendNotification(title, body);
}

function notifyDue(due: ScheduleDue): Promise<void> {
  return notify('Vellum Backup 定时提醒', dueNotice(due));
}

// A scheduled run may finish with nobody looking at the window; a task the
// guard stopped waits for the user, so the desktop says so. While the window
// is hidden the desktop program itself alerts on every run that did not
// fully succeed (the guard's text first), so the page stays quiet then
// rather than telling the same thing twice.
async function notifyGuarded(summaries: TaskSummary[]): Promise<void> {
  if (document.visibilityState === 'hidden') return;
  for (const s of summaries) {
    if (s.deletionGuard === null) continue;
    const { title, body } = guardNotification(s.taskName, s.deletionGuard);
    await notify(title, body);
  }
}

interface RunOptions {
  /** Tasks that run this once without the deletion guard. */
  allowDeletions?: string[];
  /** Started from a due schedule rather than by hand. */
  scheduled?: boolean;
  /** The results shown before, which this run's results update. */
  previous?: TaskSummary[];
}

// The first answers the page needs, asked for as soon as the script runs
// rather than after the first render: the window waits for them before it
// shows, and a hidden page runs its effects late.
let firstLoad: { config: Promise<AppConfig>; dataDir: Promise<string> } | null = null;

export function startFirstLoad() {
  const config = invoke<AppConfig>('get_config');
  const dataDir = invoke<string>('get_data_dir');
  // Seen by reload(); kept from counting as unhandled meanwhile.
  config.catch(() => {});
  dataDir.catch(() => {});
  firstLoad = { config, dataDir };
}

export function App() {
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [dialog, setDialogState] = useState<DialogState>(null);
  // Handlers run after awaits; they read the dialog as it is then.
  const dialogRef = useRef<DialogState>(null);
  // Where the keyboard was before a dialog opened; dialogs that replace one
  // another keep it, and it gets the focus back when the last one closes.
  const returnFocus = useRef<Element | null>(null);
  const putDialog = (next: DialogState) => {
    if (next !== null && dialogRef.current === null) returnFocus.current = document.activeElement;
    dialogRef.current = next;
    setDialogState(next);
  };
  const setDialog = (next: DialogKind | null) => putDialog(next && { ...next, key: ++dialogOpenings });
  const [running, setRunning] = useState(false);
  // Runs and restores this page started and still waits for; any other run
  // (the command line, a second --stdio client, another page) is followed by
  // its events and ended by asking the core.
  const ownRuns = useRef(0);
  const [preparing, setPreparing] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  // Tasks whose last run the deletion guard held back, until a run without it.
  const [held, setHeld] = useState<ReadonlyMap<string, DeletionGuard>>(new Map());
  const noteSummaries = (summaries: TaskSummary[]) => setHeld((known) => withSummaries(known, summaries));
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
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [dataDir, setDataDir] = useState('');
  const [logFiles, setLogFiles] = useState<string[]>([]);
  const [logContent, setLogContent] = useState('');
  const [saving, setSaving] = useState(false);
  const [runIds, setRunIds] = useState<ReadonlySet<string>>(new Set());
  // Stale marks depend on the time; a minute is fine enough for them.
  const [now, setNow] = useState(() => Date.now());
  const targets = useTargets();
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);

  // Handlers run after awaits; they read the settings as they are then.
  const configRef = useRef<AppConfig | null>(null);
  configRef.current = config;

  const fail = (reason: unknown) => setErrorText(toText(reason));

  const reload = useCallback(async () => {
    const early = firstLoad;
    firstLoad = null;
    const next = await (early?.config ?? invoke<AppConfig>('get_config'));
    setConfig(next);
    configRef.current = next;
    try {
      setDataDir(await (early?.dataDir ?? invoke<string>('get_data_dir')));
    } catch {
      // The data folder line is informational; the page works without it.
    }
  }, []);

  const openEditor = (task: BackupTask, error: string | null = null) => setDialog({ kind: 'edit', task, error });

  // Shown in the open editor, keeping its draft; with no editor open, in the
  // banner.
  const setEditorError = (text: string | null) => {
    const current = dialogRef.current;
    if (current?.kind === 'edit') putDialog({ ...current, error: text });
    else if (text !== null) setErrorText(text);
  };

  const dialogOpen = dialog !== null;
  useLayoutEffect(() => {
    if (dialogOpen) return;
    const target = returnFocus.current;
    returnFocus.current = null;
    if (target instanceof HTMLElement && target.isConnected) target.focus();
  }, [dialogOpen]);

  useEffect(() => {
    const first = reload();
    first.catch(fail).finally(() => setLoading(false));
    // The guard's hold outlives the page: the logs tell which tasks it holds.
    first
      .then(() =>
        heldGuards(
          configRef.current?.tasks ?? [],
          () => invoke<string[]>('list_logs'),
          (path) => invoke<string>('read_log', { path }),
        ),
      )
      .then((found) => setHeld((known) => new Map([...found, ...known])))
      .catch(() => {});
    // A run may be going on already, started before this page was.
    invoke<boolean>('is_running')
      .then((on) => {
        if (on) setRunning(true);
      })
      .catch(() => {});
  }, [reload]);

  // A run this page did not start ends when the core says nothing runs any
  // more; its last summary comes a moment before that.
  const settleIfIdle = useCallback(async () => {
    if (ownRuns.current > 0) return;
    const on = await invoke<boolean>('is_running');
    if (on || ownRuns.current > 0) return;
    setRunning(false);
    clearProgress();
  }, []);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      settleIfIdle().catch(() => {});
    }, RUN_WATCH_MS);
    return () => clearInterval(timer);
  }, [running, settleIfIdle]);

  useEffect(() => {
    if (note === null) return;
    const timer = setTimeout(() => setNote(null), NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);

  useEffect(() => {
    let unlisten: (() => void)[] = [];
    try {
      unlisten = [
        listen<BackupProgress>('backup-progress', (payload) => {
          lastProgress.current = payload;
          progressShown.current.push(payload);
          setRunning(true);
        }),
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
        // A task saved from a script or the command line, or a run's
        // outcome, shows here at once.
        listen<null>('config-changed', () => {
          reload().catch(fail);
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

  // A reminder joins an open reminder dialog (replacing an older one of the
  // same task) and replaces any other dialog.
  const showDue = (due: ScheduleDue) => {
    const current = dialogRef.current;
    if (current?.kind === 'schedule-confirm') {
      putDialog({ ...current, dues: [...current.dues.filter((d) => d.taskId !== due.taskId), due] });
    } else {
      setDialog({ kind: 'schedule-confirm', dues: [due] });
    }
  };

  const executeRun = async (ids: string[], options: RunOptions = {}) => {
    setDialog(null);
    ownRuns.current += 1;
    setRunning(true);
    clearProgress();
    setRunIds(new Set(ids));
    try {
      const args = options.allowDeletions ? { taskIds: ids, allowDeletions: options.allowDeletions } : { taskIds: ids };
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
      clearProgress();
      setRunIds(new Set());
      // Refused because a run started elsewhere holds the slot: follow that one.
      invoke<boolean>('is_running')
        .then((on) => {
          if (on && ownRuns.current === 0) setRunning(true);
        })
        .catch(() => {});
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
    await executeRun(ids);
  };

  const saveTask = async (task: BackupTask) => {
    setErrorText(null);
    setEditorError(null);
    if (task.mode === 'mirror' && configRef.current?.settings.mirrorWarningAccepted !== true) {
      setDialog({ kind: 'mirror-warn', task });
      return;
    }
    setSaving(true);
    try {
      await invoke('save_task', { task });
      await reload();
      setDialog(null);
    } catch (reason) {
      setEditorError(toText(reason));
    } finally {
      setSaving(false);
    }
  };

  const confirmMirror = async (task: BackupTask) => {
    try {
      await invoke('accept_mirror_warning');
      await invoke('save_task', { task });
      await reload();
      setDialog(null);
    } catch (reason) {
      // The warning may have been accepted before the save was refused; pick
      // that up so it is not asked again.
      reload().catch(() => {});
      openEditor(task, toText(reason));
    }
  };

  const deleteTask = async (id: string) => {
    if (!window.confirm('确定删除该任务？')) return;
    try {
      await invoke('delete_task', { taskId: id });
      setSelected((s) => {
        const next = new Set(s);
        next.delete(id);
        return next;
      });
      await reload();
    } catch (reason) {
      fail(reason);
    }
  };

  const toggleTask = async (task: BackupTask) => {
    try {
      await invoke('save_task', { task: { ...task, enabled: !task.enabled } });
      await reload();
    } catch (reason) {
      fail(reason);
    }
  };

  const openLogs = async () => {
    try {
      const files = await invoke<string[]>('list_logs');
      setLogFiles(files);
      setLogContent('');
      setDialog({ kind: 'logs' });
    } catch (reason) {
      fail(reason);
    }
  };

  // Asked in the page's own dialog, where 取消 has the focus: Enter alone
  // must not delete.
  const allowDeletions = (taskId: string, taskName: string, guard: DeletionGuard, previous?: TaskSummary[]) =>
    setDialog({ kind: 'allow-deletions', taskId, taskName, guard, previous });

  // Answers the refusal to show in the dialog, or null when saved.
  const saveSettings = async (next: AppSettings): Promise<string | null> => {
    try {
      if (next.startWithWindows !== configRef.current?.settings.startWithWindows) {
        await setAutostart(next.startWithWindows);
      }
      await invoke('save_settings', { settings: next });
      await reload();
      setDialog(null);
      setNote('设置已保存');
      return null;
    } catch (reason) {
      return `设置保存失败：${toText(reason)}`;
    }
  };

  const finishOnboarding = async () => {
    try {
      await invoke('set_onboarding_done');
      await reload();
      openEditor(newTask());
    } catch (reason) {
      fail(reason);
    }
  };

  const cancelRun = () => {
    invoke('cancel_backup').catch(fail);
  };

  const setTaskSelected = (id: string, on: boolean) => setSelected((s) => withMember(s, id, on));

  const closeDialog = () => setDialog(null);

  const renderDialog = () => {
    if (dialog === null || config === null) return null;
    return <Fragment key={dialog.key}>{dialogBody(dialog, config)}</Fragment>;
  };

  const dialogBody = (dialog: DialogKind, config: AppConfig) => {
    switch (dialog.kind) {
      case 'edit':
        return (
          <TaskEditor
            task={dialog.task}
            errorText={dialog.error ?? null}
            saving={saving}
            home={homeFromDataDir(dataDir)}
            onClose={closeDialog}
            onSave={saveTask}
          />
        );
      case 'settings':
        return (
          <SettingsDialog
            settings={config.settings}
            dataDir={dataDir}
            onClose={closeDialog}
            onSave={saveSettings}
          />
        );
      case 'preview':
        return <PreviewDialog plan={dialog.plan} onClose={closeDialog} onConfirm={() => executeRun(dialog.ids)} />;
      case 'result':
        return (
          <ResultDialog
            summaries={dialog.summaries}
            locations={new Map(config.tasks.map((t) => [t.id, backupLocation(t)]))}
            onClose={closeDialog}
            onAllowDeletions={(s) => s.deletionGuard && allowDeletions(s.taskId, s.taskName, s.deletionGuard, dialog.summaries)}
          />
        );
      case 'restore':
        return (
          <RestoreDialog
            task={dialog.task}
            onClose={closeDialog}
            onBusy={(busy) => {
              ownRuns.current += busy ? 1 : -1;
              setRunning(busy);
              if (!busy) reload().catch(() => {});
            }}
          />
        );
      case 'verify':
        return (
          <VerifyDialog
            task={dialog.task}
            onClose={closeDialog}
            onBusy={(busy) => {
              setRunning(busy);
              if (!busy) reload().catch(() => {});
            }}
          />
        );
      case 'logs':
        return <LogsDialog files={logFiles} content={logContent} onContent={setLogContent} onClose={closeDialog} />;
      case 'mirror-warn':
        return (
          <ConfirmDialog
            title="镜像备份安全提示"
            message={MIRROR_WARNING}
            confirmText="我已了解，继续保存"
            onConfirm={() => confirmMirror(dialog.task)}
            onClose={closeDialog}
          />
        );
      case 'allow-deletions':
        return (
          <ConfirmDialog
            title="允许删除并重新运行"
            message={allowDeletionsQuestion(dialog.taskName, dialog.guard)}
            confirmText="允许删除并重新运行"
            danger
            onConfirm={() =>
              executeRun([dialog.taskId], { allowDeletions: [dialog.taskId], previous: dialog.previous })
            }
            onClose={closeDialog}
          />
        );
      case 'schedule-confirm':
        return (
          <ScheduleDialog dues={dialog.dues} onConfirm={(ids) => executeRun(ids, { scheduled: true })} onClose={closeDialog} />
        );
    }
  };

  if (loading || config === null || !config.settings) {
    return (
      <main class="loading">
        <p class={errorText === null ? 'muted' : 'alert'}>{errorText ?? '正在加载…'}</p>
      </main>
    );
  }

  if (!config.settings.onboardingDone) {
    return (
      <>
        <Welcome errorText={errorText} inert={dialogOpen} onStart={finishOnboarding} />
        {renderDialog()}
      </>
    );
  }

  const tasks = config.tasks;
  const ids = runnableIds(tasks, selected);
  // Only the dialog takes the keyboard and the mouse while one is open.
  return (
    <>
      <div class="layout" inert={dialogOpen}>
        <header class="top">
          <div class="brand">
            <h1 class="title">Vellum Backup</h1>
            <p class="subtitle">智能差分备份 · SSD → HDD · 镜像 / 增量</p>
          </div>
          <nav class="top-actions">
            <button type="button" class="btn" onClick={openLogs}>
              日志
            </button>
            <button type="button" class="btn" onClick={() => setDialog({ kind: 'settings' })}>
              设置
            </button>
            <button type="button" class="btn primary" onClick={() => openEditor(newTask())}>
              + 新建任务
            </button>
          </nav>
        </header>
        {note !== null && (
          <div class="note" role="status">
            {note}
          </div>
        )}
        {errorText !== null && (
          <div class="banner" role="alert">
            <span class="banner-text">{errorText}</span>
            <button type="button" class="btn ghost small" onClick={() => setErrorText(null)}>
              关闭
            </button>
          </div>
        )}
        <main class="tasks scroll">
          {tasks.length === 0 ? (
            <section class="card empty">
              <h2 class="empty-title">还没有备份任务</h2>
              <p class="muted">创建一个任务，选择源路径与目标路径即可开始。</p>
              <button type="button" class="btn primary" onClick={() => openEditor(newTask())}>
                创建第一条任务
              </button>
            </section>
          ) : (
            <div class="grid">
              {tasks.map((task) => (
                <TaskCard
                  key={task.id}
                  task={task}
                  selected={selected.has(task.id)}
                  stale={staleText(task, now)}
                  running={running}
                  busy={running && (runIds.has(task.id) || progressTaskId === task.id)}
                  held={task.mode === 'mirror' && task.lastResult === 'partial' ? (held.get(task.id) ?? null) : null}
                  onAllowDeletions={() => {
                    const guard = held.get(task.id);
                    if (guard) allowDeletions(task.id, task.name, guard);
                  }}
                  onSelect={(on) => setTaskSelected(task.id, on)}
                  onToggle={() => toggleTask(task)}
                  onEdit={() => openEditor(structuredClone(task))}
                  onDelete={() => deleteTask(task.id)}
                  onRun={() => startRun([task.id])}
                  onRestore={() => setDialog({ kind: 'restore', task })}
                  target={targets.get(task.id)}
                  onUpdateTarget={(targetDir) => saveTask({ ...task, targetDir })}
                  onVerify={() => setDialog({ kind: 'verify', task })}
                />
              ))}
            </div>
          )}
        </main>
        <Footer
          running={running}
          preparing={preparing}
          progress={progressFeed}
          selectedCount={selected.size}
          enabledCount={tasks.filter((t) => t.enabled).length}
          canRun={ids.length > 0}
          onRun={() => startRun(ids)}
          onCancel={cancelRun}
        />
      </div>
      {renderDialog()}
    </>
  );
}
