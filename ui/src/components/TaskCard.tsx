import { lastRunText, scheduleText, sourceLabel } from '../format';
import type { BackupTask } from '../types';

interface TaskCardProps {
  task: BackupTask;
  selected: boolean;
  running: boolean;
  onSelect: (on: boolean) => void;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onRun: () => void;
}

export function TaskCard({ task, selected, running, onSelect, onToggle, onEdit, onDelete, onRun }: TaskCardProps) {
  const classes = ['card', 'task-card'];
  if (selected) classes.push('selected');
  if (!task.enabled) classes.push('disabled');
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
        <div class="line" title={sourceLabel(task.source)}>
          <span class="key">源 </span>
          <span>{sourceLabel(task.source)}</span>
        </div>
        <div class="line" title={task.targetDir}>
          <span class="key">目标 </span>
          <span>{task.targetDir === '' ? '（未设置）' : task.targetDir}</span>
        </div>
        <div class="line muted">
          <span class="key">上次：</span>
          <span>{lastRunText(task)}</span>
        </div>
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
        <button type="button" class="btn small" onClick={onEdit}>
          编辑
        </button>
        <button type="button" class="btn small danger" onClick={onDelete}>
          删除
        </button>
        <span class="spacer" />
        <button type="button" class="btn small primary" disabled={running || !task.enabled} onClick={onRun}>
          备份
        </button>
      </div>
    </article>
  );
}
