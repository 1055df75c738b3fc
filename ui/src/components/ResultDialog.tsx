import {
  failureHoldText,
  LAST_COPIES_QUESTION,
  SAME_DISK_TEXT,
  summaryLine,
  summaryState,
  versionsRemovedText,
  versionsThinnedText,
} from '../format';
import type { TaskSummary } from '../types';
import { Dialog } from './Dialog';

const SHOWN_ERRORS = 20;

/** The first lines of a long list of failures (or other paths worth a look), scrolling. */
export function ErrorList({ items, tone }: { items: string[]; tone?: 'warn' }) {
  if (items.length === 0) return null;
  return (
    <ul class={tone === 'warn' ? 'errors scroll conflicts' : 'errors scroll'}>
      {items.slice(0, SHOWN_ERRORS).map((e, j) => (
        <li key={j}>{e}</li>
      ))}
    </ul>
  );
}

interface ResultDialogProps {
  summaries: TaskSummary[];
  /** Where each task's backup lies, by task id. */
  locations: ReadonlyMap<string, string>;
  onClose: () => void;
  /** Runs a task the deletion guard stopped again, deletions allowed. */
  onAllowDeletions: (summary: TaskSummary) => void;
  /** Runs a task again that stopped before removing last copies, this time letting them go. */
  onRunAnyway: (summary: TaskSummary) => void;
}

export function ResultDialog({ summaries, locations, onClose, onAllowDeletions, onRunAnyway }: ResultDialogProps) {
  return (
    <Dialog
      title="备份完成"
      onClose={onClose}
      actions={
        <button type="button" class="btn primary" data-main onClick={onClose}>
          好的
        </button>
      }
    >
      <div class="results">
        {summaries.map((s, i) => {
          const state = summaryState(s);
          return (
            <section class="result card-inset" key={i}>
              <div class="result-head">
                <span class="result-name">{s.taskName}</span>
                <span class={`state ${state.tone}`}>{state.text}</span>
              </div>
              {locations.has(s.taskId) && (
                <div class="result-where" title={locations.get(s.taskId)}>
                  备份位置：{locations.get(s.taskId)}
                </div>
              )}
              <div class="result-line">{summaryLine(s)}</div>
              {((s.versionsRemoved ?? 0) > 0 || (s.versionFilesRemoved ?? 0) > 0) && (
                <div class="result-line room">{versionsRemovedText(s)}</div>
              )}
              {(s.versionsThinned ?? 0) > 0 && <div class="result-line thinned">{versionsThinnedText(s)}</div>}
              {(s.deletionsHeld ?? 0) > 0 && (
                <p class="alert failure-hold" role="status">
                  {failureHoldText(s.deletionsHeld ?? 0)}
                </p>
              )}
              <ErrorList items={s.errors} />
              {s.sameDisk === true && (
                <p class="alert same-disk" role="status">
                  {SAME_DISK_TEXT}
                </p>
              )}
              {s.lastCopiesHeld && (
                <>
                  <p class="alert guard last-copies-question" role="alert">
                    {LAST_COPIES_QUESTION}
                  </p>
                  <div class="result-actions">
                    <button type="button" class="btn small danger" onClick={() => onRunAnyway(s)}>
                      仍然执行
                    </button>
                  </div>
                </>
              )}
              {s.deletionGuard !== null && (
                <div class="result-actions">
                  <button type="button" class="btn small danger" onClick={() => onAllowDeletions(s)}>
                    允许删除并重新运行
                  </button>
                </div>
              )}
            </section>
          );
        })}
      </div>
    </Dialog>
  );
}
