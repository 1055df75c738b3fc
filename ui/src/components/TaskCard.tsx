import { backupLocation, failureHoldText, formatLocalTime, heldText, lastRunText, scheduleText, sourceLabel } from '../format';
import { splitMiddle } from '../paths';
import { continuousLine } from '../continuous';
import { TARGET_ABSENT, targetLine, UPDATE_TARGET } from '../targets';
import type { BackupTask, DeletionGuard, TargetStatus, WatchedTaskStatus } from '../types';

interface TaskCardProps {
  task: BackupTask;
  selected: boolean;
  /** The warning when the task has not succeeded for too long. */
  stale: string | null;
  /** Why its scheduled runs wait now (on battery), or nothing. */
  battery?: string | null;
  running: boolean;
  /** This task is part of the run going on. */
  busy: boolean;
  /** The deletions the guard held back at the task's last run, until they are allowed. */
  held: DeletionGuard | null;
  /** Deletions its last run held back because an item failed (0: none). */
  failureHold?: number;
  onAllowDeletions: () => void;
  onSelect: (on: boolean) => void;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onRun: () => void;
  onRestore: () => void;
  /** Whether the task's backup disk is there. */
  target?: TargetStatus;
  /** Saves the task with the folder where its disk is mounted now. */
  onUpdateTarget?: (targetDir: string) => void;
  onVerify: () => void;
  /** Why the task's last run failed or fell short (its first error), when known. */
  lastError?: string | null;
  /** The first damage the read-back after a run found in the backup. */
  scrubProblem?: string | null;
  /** How the task's source is watched, when it is. */
  watched?: WatchedTaskStatus;
}

// A path that does not fit loses its middle, so both the drive or mount point
// and the last folder stay readable; the whole path is the tool tip.
function PathLine({ label, text }: { label: string; text: string }) {
  const { head, tail } = splitMiddle(text);
  return (
    <div class="line path-line" title={text}>
      <span class="key">{label}</span>
      {head !== '' && <span class="path-head">{head}</span>}
      <span class="path-tail">{tail}</span>
    </div>
  );
}

export function TaskCard({
  task,
  selected,
  stale,
  battery = null,
  running,
  busy,
  held,
  failureHold = 0,
  onAllowDeletions,
  onSelect,
  onToggle,
  onEdit,
  onDelete,
  onRun,
  onRestore,
  target,
  onUpdateTarget,
  onVerify,
  lastError = null,
  scrubProblem = null,
  watched,
}: TaskCardProps) {
  const diskLine = targetLine(target);
  const watchLine = continuousLine(watched);
  const classes = ['card', 'task-card'];
  if (selected) classes.push('selected');
  if (!task.enabled) classes.push('disabled');
  if (diskLine !== null) classes.push('disk-absent');
  return (
    <article class={classes.join(' ')} data-task-id={task.id}>
      <div class="task-head">
        <h3 class="task-name" title={task.name}>
          {task.name}
        </h3>
        {task.mode === 'mirror' ? <span class="badge mirror">镜像</span> : <span class="badge incremental">增量</span>}
        <label class="check select">
          <input type="checkbox" checked={selected} onChange={(e) => onSelect(e.currentTarget.checked)} />
          选择
        </label>
      </div>
      <div class="task-lines">
        <PathLine label="源 " text={sourceLabel(task.source)} />
        <PathLine label="目标 " text={backupLocation(task)} />
        <div class="line muted">
          <span class="key">上次：</span>
          <span>{lastRunText(task)}</span>
        </div>
        {scrubProblem !== null && (
          <div class="line error-line scrub-line" title={scrubProblem}>
            <span class="key">校验：</span>
            <span>{scrubProblem}</span>
          </div>
        )}
        {lastError !== null && held === null && (task.lastResult === 'failed' || task.lastResult === 'partial') && (
          <div class="line error-line" title={lastError}>
            <span class="key">原因：</span>
            <span>{lastError}</span>
          </div>
        )}
        {watchLine !== null && (
          <div class={watched?.watching ? 'line muted continuous-line' : 'line continuous-line off'} role="status">
            {watchLine}
          </div>
        )}
        {held !== null && (
          <div class="held-line" role="status">
            <span class="held-text">{heldText(held)}</span>
            <button type="button" class="btn small danger" disabled={running} onClick={onAllowDeletions}>
              允许删除并重新运行
            </button>
          </div>
        )}
        {failureHold > 0 && (
          <div class="held-line failure-hold" role="status">
            <span class="held-text">{failureHoldText(failureHold)}</span>
          </div>
        )}
        {diskLine !== null && (
          <div class="disk-line" role="status" title={diskLine}>
            <span>{TARGET_ABSENT}</span>
            {target?.foundAt != null && onUpdateTarget && (
              <button
                type="button"
                class="btn small"
                disabled={busy}
                onClick={() => target.foundAt !== null && onUpdateTarget(target.foundAt)}
              >
                {UPDATE_TARGET}
              </button>
            )}
          </div>
        )}
        {diskLine !== null && target?.foundAt != null && <PathLine label="现挂载于 " text={target.foundAt} />}
        {task.lastVerifiedAt && (
          <div class="line muted verified-line">
            <span class="key">完整校验：</span>
            <span>{formatLocalTime(task.lastVerifiedAt)}</span>
          </div>
        )}
        {stale !== null && (
          <div class="stale-line" role="status">
            {stale}
          </div>
        )}
        {battery !== null && (
          <div class="stale-line battery-line" role="status">
            {battery}
          </div>
        )}
        {task.schedule && (
          <div class="line muted">
            <span class="key">定时：</span>
            <span>{scheduleText(task.schedule)}</span>
          </div>
        )}
      </div>
      <div class="task-actions">
        <button
          type="button"
          class={task.enabled ? 'btn small toggle on' : 'btn small toggle'}
          disabled={running}
          onClick={onToggle}
        >
          {task.enabled ? '已启用' : '已禁用'}
        </button>
        <button type="button" class="btn small" disabled={busy} onClick={onEdit}>
          编辑
        </button>
        <button type="button" class="btn small danger" disabled={busy} onClick={onDelete}>
          删除
        </button>
        <span class="task-actions-main">
          <button type="button" class="btn small" disabled={running} onClick={onVerify}>
            校验
          </button>
          <button type="button" class="btn small" disabled={running} onClick={onRestore}>
            恢复
          </button>
          <button type="button" class="btn small primary" disabled={running || !task.enabled} onClick={onRun}>
            备份
          </button>
        </span>
      </div>
    </article>
  );
}
