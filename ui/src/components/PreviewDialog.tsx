import { useState } from 'preact/hooks';
import {
  excludedText,
  formatBytes,
  guardText,
  LAST_COPIES_QUESTION,
  pinnedShortText,
  reclaimText,
  SAME_DISK_TEXT,
  spaceText,
  versionsText,
} from '../format';
import { PREVIEW_SHOWN_ITEMS as SHOWN_ITEMS, type MergedPlan } from '../logic';
import type { PlanAction } from '../types';
import { Dialog } from './Dialog';


function actionText(action: PlanAction): string {
  if (action === 'create') return '新增';
  if (action === 'update') return '更新';
  return '删除';
}

interface PreviewDialogProps {
  plan: MergedPlan;
  onClose: () => void;
  onConfirm: () => void;
}

export function PreviewDialog({ plan, onClose, onConfirm }: PreviewDialogProps) {
  const reclaim = plan.reclaimPlan;
  const removes = reclaim !== undefined && reclaim.files > 0;
  // Giving up a deleted file's last copy waits for a second yes.
  const mustAsk = removes && reclaim.lastCopies > 0;
  const [asking, setAsking] = useState(false);
  const confirm = () => {
    if (mustAsk && !asking) {
      setAsking(true);
      return;
    }
    onConfirm();
  };
  const excluded = excludedText(plan.excludedCount ?? 0, plan.excludedByRule ?? []);
  const allRules = (plan.excludedByRule ?? []).map((r) => `${r.rule} ×${r.count}`).join('\n');
  return (
    <Dialog
      title={`预览：${plan.taskName}`}
      wide
      onClose={onClose}
      actions={
        <>
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            class={asking ? 'btn danger' : 'btn primary'}
            data-main
            disabled={!plan.spaceOk}
            onClick={confirm}
          >
            {asking ? '仍然执行' : '确认执行'}
          </button>
        </>
      }
    >
      <div class="figures">
        <span class="figure">新增 {plan.createCount}</span>
        <span class="figure">更新 {plan.updateCount}</span>
        <span class="figure">删除 {plan.deleteCount}</span>
        <span class="figure">约 {formatBytes(plan.bytesToCopy)}</span>
        <span class={`figure ${plan.spaceOk ? 'good' : 'bad'}`}>
          {spaceText(plan.spaceOk, reclaim !== undefined ? 0 : plan.roomBytes)}
        </span>
        {plan.versionsBytes > 0 && <span class="figure">{versionsText(plan.versionsBytes)}</span>}
      </div>
      {removes && (
        <p class={`alert reclaim${mustAsk ? ' last-copies' : ''}`} role="status">
          {reclaimText(reclaim)}
        </p>
      )}
      {asking && (
        <p class="alert guard last-copies-question" role="alert">
          {LAST_COPIES_QUESTION}
        </p>
      )}
      {!plan.spaceOk && (plan.pinnedBytes ?? 0) > 0 && (
        <p class="alert pinned-short" role="status">
          {pinnedShortText(plan.pinnedBytes ?? 0)}
        </p>
      )}
      {excluded !== null && (
        <p class="muted excluded-line" title={allRules}>
          {excluded}
        </p>
      )}
      {plan.sameDisk === true && (
        <p class="alert same-disk" role="status">
          {SAME_DISK_TEXT}
        </p>
      )}
      {plan.guards.map((note, i) => (
        <p class="alert guard" role="alert" key={i}>
          {guardText(note.guard, plan.planCount > 1 ? note.taskName : null)}
        </p>
      ))}
      <div class="plan-list scroll">
        {plan.items.length === 0 ? (
          <p class="muted">没有需要同步的变更。</p>
        ) : (
          <ul class="plan-items">
            {plan.items.slice(0, SHOWN_ITEMS).map((item, i) => (
              <li key={i} class={`plan-item ${item.action}`}>
                <b>{actionText(item.action)}</b> <span class="path">{item.relativePath}</span>
              </li>
            ))}
          </ul>
        )}
        {plan.items.length > SHOWN_ITEMS && <p class="muted">…仅显示前 500 条</p>}
      </div>
    </Dialog>
  );
}
