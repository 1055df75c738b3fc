import { useState } from 'preact/hooks';
import { dueMessage, dueNote } from '../format';
import { withMember } from '../logic';
import type { ScheduleDue } from '../types';
import { ConfirmDialog } from './Dialog';

interface ScheduleDialogProps {
  dues: ScheduleDue[];
  /** Runs the chosen tasks one after another, in the order listed. */
  onConfirm: (taskIds: string[]) => void;
  onClose: () => void;
}

// Reminders that arrive while this dialog is open join its list, so a
// catch-up after a night switched off asks once for everything it missed.
export function ScheduleDialog({ dues, onConfirm, onClose }: ScheduleDialogProps) {
  // What was unticked rather than what is ticked: a reminder joining later
  // starts ticked.
  const [unticked, setUnticked] = useState<ReadonlySet<string>>(new Set());
  const common = { title: '定时备份就绪', confirmText: '开始备份', onClose };
  if (dues.length === 1) {
    return <ConfirmDialog {...common} message={dueMessage(dues[0])} onConfirm={() => onConfirm([dues[0].taskId])} />;
  }
  const chosen = dues.filter((d) => !unticked.has(d.taskId)).map((d) => d.taskId);
  return (
    <ConfirmDialog
      {...common}
      message="以下任务已到计划时间，勾选要执行的任务后开始备份（依次执行，可继续使用电脑，过程中可取消）。"
      canConfirm={chosen.length > 0}
      onConfirm={() => onConfirm(chosen)}
    >
      <ul class="due-list">
        {dues.map((due) => (
          <li key={due.taskId} class="due-item">
            <label class="check">
              <input
                type="checkbox"
                checked={!unticked.has(due.taskId)}
                onChange={(e) => setUnticked((s) => withMember(s, due.taskId, !e.currentTarget.checked))}
              />
              {due.taskName}
            </label>
            <span class={due.missed === true ? 'due-note missed' : 'due-note'}>{dueNote(due)}</span>
          </li>
        ))}
      </ul>
    </ConfirmDialog>
  );
}
