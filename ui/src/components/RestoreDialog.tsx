import { useEffect, useState } from 'preact/hooks';
import { browseBackup, cancelJob, errorText, listen, listRestorePoints, pickPath, restoreFiles } from '../bridge';
import { formatBytes, formatInstant, sourceLabel } from '../format';
import {
  childPath,
  crumbs,
  isCovered,
  isPartlyTicked,
  pointDetail,
  pointTitle,
  restoreLine,
  restorePaths,
  restoreState,
  sortEntries,
  toggleTicked,
} from '../restore';
import type { BackupProgress, BackupTask, BrowseEntry, RestorePoint, RestoreSummary } from '../types';
import { CheckBox, Dialog } from './Dialog';
import { JobProgress } from './ProgressBox';
import { ErrorList } from './ResultDialog';
import { VersionTools } from './VersionTools';

type Phase = { kind: 'choose' } | { kind: 'running' } | { kind: 'done'; summary: RestoreSummary };

interface RestoreDialogProps {
  task: BackupTask;
  onClose: () => void;
  /** A restore started (true) or ended (false): the rest of the page waits meanwhile. */
  onBusy: (busy: boolean) => void;
}

export function RestoreDialog({ task, onClose, onBusy }: RestoreDialogProps) {
  const [points, setPoints] = useState<RestorePoint[] | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [dir, setDir] = useState('');
  const [entries, setEntries] = useState<BrowseEntry[] | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [toOriginal, setToOriginal] = useState(true);
  const [destination, setDestination] = useState('');
  const [overwrite, setOverwrite] = useState(false);
  const [phase, setPhase] = useState<Phase>({ kind: 'choose' });
  const [progress, setProgress] = useState<BackupProgress | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const loadPoints = () => {
    listRestorePoints(task.id)
      .then((listed) => {
        setPoints(listed);
        // A point cleaned away is no longer there to browse.
        if (!listed.some((p) => p.version === version)) choosePoint(null);
      })
      .catch((reason) => setFailure(errorText(reason)));
  };
  useEffect(loadPoints, [task.id]);

  useEffect(() => {
    let current = true;
    setEntries(null);
    browseBackup(task.id, version, dir)
      .then((listed) => current && setEntries(sortEntries(listed)))
      .catch((reason) => {
        if (!current) return;
        setEntries([]);
        setFailure(errorText(reason));
      });
    return () => {
      current = false;
    };
  }, [task.id, version, dir]);

  useEffect(() => listen<BackupProgress>('restore-progress', setProgress), []);

  // Another point has other folders: start again at its root with nothing ticked.
  const choosePoint = (next: string | null) => {
    setVersion(next);
    setDir('');
    setTicked(new Set());
    setFailure(null);
  };

  const tick = (path: string, on: boolean) => setTicked((t) => toggleTicked(t, path, on));

  const chooseDestination = async () => {
    try {
      const picked = await pickPath(true, destination);
      if (picked !== null) {
        setDestination(picked);
        setToOriginal(false);
      }
    } catch (reason) {
      setFailure(errorText(reason));
    }
  };

  // `overwriteNow` runs the same choice again over what stood in the way.
  const start = async (overwriteNow = overwrite) => {
    setFailure(null);
    setProgress(null);
    setPhase({ kind: 'running' });
    onBusy(true);
    try {
      const summary = await restoreFiles({
        taskId: task.id,
        version,
        paths: restorePaths(ticked),
        destination: toOriginal ? null : destination,
        overwrite: overwriteNow,
      });
      setPhase({ kind: 'done', summary });
    } catch (reason) {
      setFailure(errorText(reason));
      setPhase({ kind: 'choose' });
    } finally {
      onBusy(false);
    }
  };

  const cancel = () => {
    cancelJob().catch((reason) => setFailure(errorText(reason)));
  };

  const canStart = ticked.size > 0 && (toOriginal || destination.trim() !== '');
  const actions =
    phase.kind === 'running' ? (
      <button type="button" class="btn" onClick={cancel}>
        取消恢复
      </button>
    ) : phase.kind === 'done' ? (
      <>
        {phase.summary.conflicts > 0 && (
          <button type="button" class="btn danger" onClick={() => void start(true)}>
            覆盖这些文件
          </button>
        )}
        <button type="button" class="btn primary" data-main onClick={onClose}>
          好的
        </button>
      </>
    ) : (
      <>
        <span class="restore-count muted">已选 {ticked.size} 项</span>
        <button type="button" class="btn" onClick={onClose}>
          取消
        </button>
        <button type="button" class="btn primary" data-main disabled={!canStart} onClick={() => void start()}>
          开始恢复
        </button>
      </>
    );

  return (
    <Dialog
      title={`恢复「${task.name}」`}
      wide
      tall
      // A restore in progress is stopped with its own button, not by closing.
      onClose={phase.kind === 'running' ? () => {} : onClose}
      actions={actions}
    >
      {failure !== null && (
        <div class="alert" role="alert">
          {failure}
        </div>
      )}
      {phase.kind === 'running' && <JobProgress progress={progress} phase="applying" label="恢复中" paced />}
      {phase.kind === 'done' && <RestoreResult summary={phase.summary} />}
      {phase.kind === 'choose' && (
        <>
          <div class="restore">
            <nav class="restore-points scroll" aria-label="恢复点">
              {points === null ? (
                <p class="muted">正在读取…</p>
              ) : (
                points.map((p) => (
                  <button
                    type="button"
                    key={p.version ?? ''}
                    class={p.version === version ? 'restore-point on' : 'restore-point'}
                    aria-pressed={p.version === version}
                    onClick={() => choosePoint(p.version)}
                  >
                    <span class="restore-point-title">{pointTitle(p, formatInstant)}</span>
                    <span class="restore-point-detail">{pointDetail(p)}</span>
                  </button>
                ))
              )}
            </nav>
            <div class="restore-browser">
              <div class="crumbs">
                {crumbs(dir).map(([path, label]) => (
                  <button type="button" key={path} class="btn ghost small crumb" title={label} onClick={() => setDir(path)}>
                    {label}
                  </button>
                ))}
              </div>
              <CheckBox
                checked={isCovered(ticked, dir)}
                partly={isPartlyTicked(ticked, dir)}
                label={dir === '' ? '全选（整个恢复点）' : '选择此文件夹全部'}
                onChange={(on) => tick(dir, on)}
              />
              <ul class="entries scroll">
                {entries === null ? (
                  <li class="muted">正在读取…</li>
                ) : entries.length === 0 ? (
                  <li class="muted">此文件夹为空</li>
                ) : (
                  entries.map((e) => {
                    const path = childPath(dir, e.name);
                    const inTicked = isCovered(ticked, dir);
                    return (
                      <li key={e.name} class={`entry ${e.kind}`}>
                        <input
                          type="checkbox"
                          aria-label={e.name}
                          checked={isCovered(ticked, path)}
                          indeterminate={e.kind === 'folder' && isPartlyTicked(ticked, path)}
                          disabled={inTicked}
                          onChange={(ev) => tick(path, ev.currentTarget.checked)}
                        />
                        {e.kind === 'folder' ? (
                          <button type="button" class="entry-name link" onClick={() => setDir(path)}>
                            {e.name}/
                          </button>
                        ) : (
                          <span class="entry-name">{e.name}</span>
                        )}
                        <span class="entry-size">{e.kind === 'file' ? formatBytes(e.size) : ''}</span>
                        <span class="entry-time">{formatInstant(e.modified * 1000)}</span>
                      </li>
                    );
                  })
                )}
              </ul>
            </div>
          </div>
          {points !== null && (
            <VersionTools
              taskId={task.id}
              points={points}
              version={version}
              onChanged={loadPoints}
              onFailure={setFailure}
            />
          )}
          <div class="restore-options">
            <label class="check">
              <input type="radio" name="restore-to" checked={toOriginal} onChange={() => setToOriginal(true)} />
              恢复到原位置（{sourceLabel(task.source)}）
            </label>
            <div class="row">
              <label class="check">
                <input type="radio" name="restore-to" checked={!toOriginal} onChange={() => setToOriginal(false)} />
                恢复到…
              </label>
              <input
                type="text"
                class="input grow"
                aria-label="恢复目标文件夹"
                value={destination}
                placeholder="选择一个文件夹，例如新的空文件夹"
                onInput={(e) => {
                  setDestination(e.currentTarget.value);
                  setToOriginal(false);
                }}
              />
              <button type="button" class="btn small" onClick={chooseDestination}>
                选择…
              </button>
            </div>
            <CheckBox
              checked={overwrite}
              label="覆盖已存在且不同的文件（被覆盖的文件先保存为一个版本，可找回）"
              onChange={setOverwrite}
            />
          </div>
        </>
      )}
    </Dialog>
  );
}

export function RestoreResult({ summary }: { summary: RestoreSummary }) {
  const state = restoreState(summary);
  return (
    <section class="result card-inset">
      <div class="result-head">
        <span class="result-name">{summary.destination}</span>
        <span class={`state ${state.tone}`}>{state.text}</span>
      </div>
      <div class="result-line">{restoreLine(summary)}</div>
      {summary.conflictPaths.length > 0 && <p class="muted">以下项目在目标位置已存在且内容不同，未覆盖：</p>}
      <ErrorList items={summary.conflictPaths} tone="warn" />
      <ErrorList items={summary.errors} />
    </section>
  );
}
