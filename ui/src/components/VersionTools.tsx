import { useState } from 'preact/hooks';
import { errorText, pinVersion, pruneVersions } from '../bridge';
import { reclaimText, versionsText } from '../format';
import type { PruneResult, RestorePoint } from '../types';
import { CheckBox } from './Dialog';

interface VersionToolsProps {
  taskId: string;
  points: RestorePoint[];
  /** The chosen point's version; null for the backup itself. */
  version: string | null;
  /** The points changed on disk: list them again. */
  onChanged: () => void;
  onFailure: (text: string) => void;
}

type Cleanup = { kind: 'closed' } | { kind: 'choosing' } | { kind: 'previewed'; result: PruneResult } | { kind: 'done'; result: PruneResult };

/** Whole days as typed, or null when the text is no such number. */
function daysOf(text: string): number | null {
  const t = text.trim();
  if (!/^\d{1,4}$/.test(t)) return null;
  return Number(t);
}

/** What versions take, pinning the chosen one, and cleaning old ones by hand with a preview first. */
export function VersionTools({ taskId, points, version, onChanged, onFailure }: VersionToolsProps) {
  const [cleanup, setCleanup] = useState<Cleanup>({ kind: 'closed' });
  const [allButPinned, setAllButPinned] = useState(false);
  const [daysText, setDaysText] = useState('30');
  const [busy, setBusy] = useState(false);
  const chosen = points.find((p) => p.version === version);
  const bytes = points.reduce((sum, p) => sum + (p.version === null ? 0 : p.bytes), 0);
  const days = allButPinned ? null : daysOf(daysText);
  const canAsk = allButPinned || days !== null;

  const pin = async (on: boolean) => {
    if (version === null) return;
    try {
      await pinVersion(taskId, version, on);
      onChanged();
    } catch (reason) {
      onFailure(errorText(reason));
    }
  };

  const prune = async (dryRun: boolean) => {
    setBusy(true);
    try {
      const result = await pruneVersions(taskId, days, dryRun);
      setCleanup({ kind: dryRun ? 'previewed' : 'done', result });
      if (!dryRun) onChanged();
    } catch (reason) {
      onFailure(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  // A new choice needs a new preview before anything goes.
  const rechoose = (fn: () => void) => {
    fn();
    if (cleanup.kind !== 'closed') setCleanup({ kind: 'choosing' });
  };

  return (
    <div class="version-tools">
      <div class="row">
        {bytes > 0 && <span class="muted versions-bytes">{versionsText(bytes)}</span>}
        {chosen !== undefined && version !== null && (
          <CheckBox checked={chosen.pinned === true} label="保留此版本" onChange={(on) => void pin(on)} />
        )}
        {points.some((p) => p.version !== null) && cleanup.kind === 'closed' && (
          <button type="button" class="btn small" onClick={() => setCleanup({ kind: 'choosing' })}>
            清理旧版本…
          </button>
        )}
      </div>
      {cleanup.kind !== 'closed' && (
        <div class="version-cleanup card-inset">
          <div class="row">
            <label class="check">
              <input type="radio" name="prune-what" checked={!allButPinned} onChange={() => rechoose(() => setAllButPinned(false))} />
              早于
            </label>
            <input
              type="text"
              inputMode="numeric"
              class={days === null && !allButPinned ? 'input number invalid' : 'input number'}
              aria-label="清理早于多少天的版本"
              value={daysText}
              onInput={(e) => {
                const text = e.currentTarget.value;
                rechoose(() => {
                  setDaysText(text);
                  setAllButPinned(false);
                });
              }}
            />
            <span>天的版本</span>
            <label class="check">
              <input type="radio" name="prune-what" checked={allButPinned} onChange={() => rechoose(() => setAllButPinned(true))} />
              全部（保留的版本除外）
            </label>
          </div>
          {(cleanup.kind === 'previewed' || cleanup.kind === 'done') && (
            <p class={`alert ${cleanup.result.lastCopies > 0 ? 'guard' : ''} prune-line`} role="status">
              {cleanup.kind === 'done'
                ? `已删除 ${reclaimText({ ...cleanup.result, lastCopiesBytes: cleanup.result.lastCopiesBytes ?? 0 }).slice(4)}`
                : cleanup.result.files === 0
                  ? '没有可清理的旧版本'
                  : reclaimText({ ...cleanup.result, lastCopiesBytes: cleanup.result.lastCopiesBytes ?? 0 })}
            </p>
          )}
          {cleanup.kind === 'done' && (cleanup.result.errors ?? []).map((e, i) => <p class="alert" role="alert" key={i}>{e}</p>)}
          <div class="row">
            <button type="button" class="btn small" onClick={() => setCleanup({ kind: 'closed' })}>
              关闭
            </button>
            <button type="button" class="btn small" disabled={!canAsk || busy} onClick={() => void prune(true)}>
              预览
            </button>
            <button
              type="button"
              class="btn small danger"
              disabled={cleanup.kind !== 'previewed' || cleanup.result.files === 0 || busy}
              onClick={() => void prune(false)}
            >
              删除
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
