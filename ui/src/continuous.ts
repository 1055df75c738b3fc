import { useCallback, useEffect, useState } from 'preact/hooks';
import { invoke, listen } from './bridge';
import type { WatchedTaskStatus } from './types';

export const WATCHING = '实时保护中';

function clockTime(text: string): string {
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return text;
  return at.toLocaleTimeString('zh-CN', { hour12: false });
}

/** What a watched task's card says about its watching; nothing for a task not watched. */
export function continuousLine(status: WatchedTaskStatus | undefined): string | null {
  if (status === undefined) return null;
  if (status.watchLimit !== null) return `实时备份不可用：目录过多（系统监视上限 ${status.watchLimit}）`;
  if (!status.watching) return status.error;
  let line = WATCHING;
  if (status.lastBackupAt !== null) line += ` · 最近备份 ${clockTime(status.lastBackupAt)}`;
  if (status.pending > 0) line += ` · 待备份 ${status.pending} 项`;
  return line;
}

/** The watched tasks' statuses, as the core sends them on every change. */
export function useContinuous(): Map<string, WatchedTaskStatus> {
  const [statuses, setStatuses] = useState<Map<string, WatchedTaskStatus>>(new Map());
  const take = useCallback((list: WatchedTaskStatus[]) => setStatuses(new Map(list.map((s) => [s.taskId, s]))), []);
  useEffect(() => {
    invoke<WatchedTaskStatus[]>('continuous_status')
      .then(take)
      .catch(() => {
        // An older core without the command: no task is watched.
      });
    let stop: (() => void) | null = null;
    try {
      stop = listen<WatchedTaskStatus[]>('continuous-status', take);
    } catch {
      // No host: the page shows its own error for that.
    }
    return () => stop?.();
  }, [take]);
  return statuses;
}
