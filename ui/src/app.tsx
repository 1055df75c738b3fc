import { useEffect, useState } from 'preact/hooks';
import { FileSearch } from './components/FileSearch';
import { Footer } from './components/Footer';
import { OpenDialog } from './components/OpenDialog';
import { TaskCard } from './components/TaskCard';
import { Welcome } from './components/Welcome';
import { staleText } from './format';
import { useConfiguration } from './hooks/useConfiguration';
import { useDialogs } from './hooks/useDialogs';
import { useEdits } from './hooks/useEdits';
import { useRuns } from './hooks/useRuns';
import { newTask, runnableIds, staleBanner } from './logic';
import { useContinuous } from './continuous';
import { batteryLine, usePowerPaused } from './power';
import { useTargets } from './targets';

export { startFirstLoad } from './hooks/useConfiguration';

/** The time, renewed each minute: stale marks depend on it, and a minute is fine enough for them. */
function useMinute(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function App() {
  const configuration = useConfiguration();
  const dialogs = useDialogs();
  const runs = useRuns(configuration, dialogs);
  const edits = useEdits(configuration, dialogs);
  const now = useMinute();
  const targets = useTargets();
  const continuous = useContinuous();
  const powerPaused = usePowerPaused();
  const { config, loading, errorText, setErrorText, note, dataDir } = configuration;
  const { dialog, dialogOpen, setDialog, openEditor, allowDeletions } = dialogs;
  const { running, held, failureHolds, startRun } = runs;
  const { selected } = edits;
  // A banner goes with its cause: "busy" once nothing runs, a missing disk once every disk is back.
  useEffect(() => {
    if (errorText !== null && staleBanner(errorText, running, [...targets.values()].every((t) => t.targetPresent))) {
      setErrorText(null);
    }
  }, [errorText, running, targets]);

  if (loading || config === null || !config.settings) {
    return (
      <main class="loading">
        <p class={errorText === null ? 'muted' : 'alert'}>{errorText ?? '正在加载…'}</p>
      </main>
    );
  }

  const openDialog = dialog && (
    <OpenDialog key={dialog.key} dialog={dialog} config={config} dataDir={dataDir} dialogs={dialogs} runs={runs} edits={edits} />
  );

  if (!config.settings.onboardingDone) {
    return (
      <>
        <Welcome errorText={errorText} inert={dialogOpen} onStart={edits.finishOnboarding} />
        {openDialog}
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
          <FileSearch
            tasks={tasks}
            inert={dialogOpen}
            onRestore={(task, path, version, destination) =>
              setDialog({ kind: 'restore-file', task, path, version, destination })
            }
          />
          <nav class="top-actions">
            <button type="button" class="btn" onClick={() => setDialog({ kind: 'logs' })}>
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
        {/* Notices come and go in a strip of their own, so the cards under them never move. */}
        <div class="notices">
          {errorText !== null ? (
            <div class="banner" role="alert" title={errorText}>
              <span class="banner-text">{errorText}</span>
              <button type="button" class="btn ghost small" onClick={() => setErrorText(null)}>
                关闭
              </button>
            </div>
          ) : (
            note !== null && (
              <div class="note" role="status" title={note}>
                {note}
              </div>
            )
          )}
        </div>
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
                  battery={batteryLine(powerPaused, task)}
                  running={running}
                  busy={running && (runs.runIds.has(task.id) || runs.progressTaskId === task.id)}
                  held={task.mode === 'mirror' && task.lastResult === 'partial' ? (held.get(task.id) ?? null) : null}
                  lastError={runs.lastErrors.get(task.id) ?? null}
                  scrubProblem={runs.scrubProblems.get(task.id) ?? null}
                  failureHold={task.mode === 'mirror' && task.lastResult === 'partial' ? (failureHolds.get(task.id) ?? 0) : 0}
                  onAllowDeletions={() => {
                    const guard = held.get(task.id);
                    if (guard) allowDeletions(task.id, task.name, guard);
                  }}
                  onSelect={(on) => edits.setTaskSelected(task.id, on)}
                  onToggle={() => edits.toggleTask(task)}
                  onEdit={() => openEditor(structuredClone(task))}
                  onDelete={() => edits.deleteTask(task.id)}
                  onRun={() => startRun([task.id])}
                  onRestore={() => setDialog({ kind: 'restore', task })}
                  target={targets.get(task.id)}
                  onUpdateTarget={(targetDir) => edits.saveTask({ ...task, targetDir })}
                  onVerify={() => setDialog({ kind: 'verify', task })}
                  watched={continuous.get(task.id)}
                />
              ))}
            </div>
          )}
        </main>
        <Footer
          running={running}
          job={runs.job}
          preparing={runs.preparing}
          progress={runs.progress}
          selectedCount={selected.size}
          enabledCount={tasks.filter((t) => t.enabled).length}
          canRun={ids.length > 0}
          onRun={() => startRun(ids)}
          onCancel={runs.cancelRun}
          scrub={runs.scrub}
          onCancelScrub={runs.cancelScrub}
        />
      </div>
      {openDialog}
    </>
  );
}
