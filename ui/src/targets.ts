import { useCallback, useEffect, useState } from 'preact/hooks';
import { invoke, listen } from './bridge';
import type { TargetStatus } from './types';

export const TARGET_ABSENT = '备份磁盘未连接';
export const UPDATE_TARGET = '更新目标路径';

/** The line a card shows for its disk: nothing while the disk is there. */
export function targetLine(status: TargetStatus | undefined): string | null {
  if (status === undefined || status.targetPresent || status.error === null) return null;
  return status.foundAt === null ? TARGET_ABSENT : `${TARGET_ABSENT}，该磁盘现在挂载于 ${status.foundAt}`;
}

/**
 * Whether each task's disk is there, asked again whenever the core says a
 * disk came or went or the tasks changed.
 */
export function useTargets(): Map<string, TargetStatus> {
  const [statuses, setStatuses] = useState<Map<string, TargetStatus>>(new Map());
  const refresh = useCallback(() => {
    invoke<TargetStatus[]>('target_status')
      .then((list) => setStatuses(new Map(list.map((s) => [s.taskId, s]))))
      .catch(() => {
        // An older core without the command: every disk counts as there.
      });
  }, []);
  useEffect(() => {
    refresh();
    let stops: (() => void)[] = [];
    try {
      stops = [listen<null>('targets-changed', refresh), listen<null>('config-changed', refresh)];
    } catch {
      // No host: the page shows its own error for that.
    }
    return () => stops.forEach((stop) => stop());
  }, [refresh]);
  return statuses;
}
