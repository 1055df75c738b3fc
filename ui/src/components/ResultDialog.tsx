import { formatBytes, formatDuration } from '../format';
import type { TaskSummary } from '../types';
import { Dialog } from './Dialog';

const SHOWN_ERRORS = 20;

function stateOf(s: TaskSummary): { text: string; tone: string } {
  if (s.cancelled) return { text: '已取消', tone: 'warn' };
  if (s.success) return { text: '成功', tone: 'good' };
  return { text: '有失败', tone: 'bad' };
}

export function summaryLine(s: TaskSummary): string {
  return [
    `新增 ${s.copied}`,
    `更新 ${s.updated}`,
    `删除 ${s.deleted}`,
    `跳过 ${s.skipped}`,
    `失败 ${s.failed}`,
    formatBytes(s.bytesCopied),
    formatDuration(s.durationMs),
  ].join(' · ');
}

export function ResultDialog({ summaries, onClose }: { summaries: TaskSummary[]; onClose: () => void }) {
  return (
    <Dialog title="备份完成" onClose={onClose}>
      <div class="results">
        {summaries.map((s, i) => {
          const state = stateOf(s);
          return (
            <section class="result card-inset" key={i}>
              <div class="result-head">
                <span class="result-name">{s.taskName}</span>
                <span class={`state ${state.tone}`}>{state.text}</span>
              </div>
              <div class="result-line">{summaryLine(s)}</div>
              {s.errors.length > 0 && (
                <ul class="errors scroll">
                  {s.errors.slice(0, SHOWN_ERRORS).map((e, j) => (
                    <li key={j}>{e}</li>
                  ))}
                </ul>
              )}
            </section>
          );
        })}
      </div>
      <div class="actions">
        <button type="button" class="btn primary" onClick={onClose}>
          好的
        </button>
      </div>
    </Dialog>
  );
}
