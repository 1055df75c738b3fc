import { excludedText, formatBytes, guardText, SAME_DISK_TEXT, spaceText, versionsText } from '../format';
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
          <button type="button" class="btn primary" data-main disabled={!plan.spaceOk} onClick={onConfirm}>
            确认执行
          </button>
        </>
      }
    >
      <div class="figures">
        <span class="figure">新增 {plan.createCount}</span>
        <span class="figure">更新 {plan.updateCount}</span>
        <span class="figure">删除 {plan.deleteCount}</span>
        <span class="figure">约 {formatBytes(plan.bytesToCopy)}</span>
        <span class={`figure ${plan.spaceOk ? 'good' : 'bad'}`}>{spaceText(plan.spaceOk, plan.roomBytes)}</span>
        {plan.versionsBytes > 0 && <span class="figure">{versionsText(plan.versionsBytes)}</span>}
      </div>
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
