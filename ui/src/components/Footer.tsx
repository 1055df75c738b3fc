import { type Feed, useFeed } from '../feed';
import { barPercent, planText } from '../pace';
import type { JobKind } from '../hooks/useRuns';
import type { BackupProgress } from '../types';
import { ProgressPace } from './Pace';
import { countText, ProgressBox } from './ProgressBox';

/** What the footer calls a job while it goes, and the button that stops it. */
const JOB_WORDS: Record<JobKind, { doing: string; cancel: string }> = {
  backup: { doing: '备份中', cancel: '取消备份' },
  verify: { doing: '校验中', cancel: '取消校验' },
  restore: { doing: '恢复中', cancel: '取消恢复' },
};

interface FooterProps {
  running: boolean;
  job: JobKind | null;
  /** A preview is being planned before the run. */
  preparing: boolean;
  /** The running task's progress, newest first-hand. */
  progress: Feed<BackupProgress | null>;
  selectedCount: number;
  enabledCount: number;
  canRun: boolean;
  onRun: () => void;
  onCancel: () => void;
  /** The read-back after a run, while it goes; a run started meanwhile pauses it. */
  scrub?: BackupProgress | null;
  onCancelScrub?: () => void;
}

export function Footer({
  running,
  job,
  preparing,
  progress,
  selectedCount,
  enabledCount,
  canRun,
  onRun,
  onCancel,
  scrub = null,
  onCancelScrub,
}: FooterProps) {
  const scope = selectedCount > 0 ? `已选 ${selectedCount} 个任务` : `将备份 ${enabledCount} 个已启用任务`;
  const words = JOB_WORDS[job ?? 'backup'];
  return (
    <footer class="footer card">
      {running && <ProgressPanel feed={progress} doing={words.doing} />}
      {!running && scrub && (
        <ProgressBox label={`${scrub.taskName} · ${JOB_WORDS.verify.doing}`} count={countText(scrub)} percent={barPercent(scrub)}>
          {null}
        </ProgressBox>
      )}
      <div class="footer-line">
        <span class="footer-scope">
          {scope}
          {running ? ' · 执行中（串行）' : ''}
        </span>
        {running ? (
          <button type="button" class="btn" onClick={onCancel}>
            {words.cancel}
          </button>
        ) : preparing ? (
          <button type="button" class="btn primary busy" disabled aria-busy="true">
            <span class="spinner" aria-hidden="true" />
            正在生成预览…
          </button>
        ) : (
          <span class="footer-actions">
            {scrub && (
              <button type="button" class="btn" onClick={onCancelScrub}>
                {JOB_WORDS.verify.cancel}
              </button>
            )}
            <button type="button" class="btn primary" disabled={!canRun} onClick={onRun}>
              立即备份
            </button>
          </span>
        )}
      </div>
    </footer>
  );
}

/** The running task's progress: redrawn on its own, a few times a second. */
function ProgressPanel({ feed, doing }: { feed: Feed<BackupProgress | null>; doing: string }) {
  const progress = useFeed(feed);
  if (!progress) return null;
  return (
    <ProgressBox
      label={`${progress.taskName} · ${progress.phase === 'planning' ? '分析中' : doing}`}
      count={planText(progress) ?? countText(progress)}
      percent={barPercent(progress)}
    >
      <ProgressPace progress={progress} />
    </ProgressBox>
  );
}
