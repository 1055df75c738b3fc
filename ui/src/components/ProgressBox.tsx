import type { ComponentChildren } from 'preact';
import { formatBytes, progressPercent } from '../format';
import { barPercent } from '../pace';
import type { BackupProgress } from '../types';
import { ProgressPace } from './Pace';

/**
 * Items and bytes done of all, with the share of the bytes: "1/1 · 52 %"
 * tells that the one file is half copied, where the count alone cannot.
 */
export function countText(p: BackupProgress): string {
  const share = p.bytesTotal > 0 ? ` · ${barPercent(p)} %` : '';
  return `${p.done}/${p.total}${share} · ${formatBytes(p.bytesDone)} / ${formatBytes(p.bytesTotal)}`;
}

interface ProgressBoxProps {
  label: string;
  /** Null while there is nothing to count yet. */
  count: string | null;
  percent: number;
  /** What stands under the bar. */
  children: ComponentChildren;
}

/** A run's line, its bar and what goes on below: the footer's and the dialogs' alike. */
export function ProgressBox({ label, count, percent, children }: ProgressBoxProps) {
  return (
    <div class="progress" aria-live="polite">
      <div class="progress-line">
        <span class="progress-task">{label}</span>
        {count !== null && <span class="progress-count">{count}</span>}
      </div>
      <div class="bar">
        <div class="bar-fill" style={{ width: `${percent}%` }} />
      </div>
      {children}
    </div>
  );
}

interface JobProgressProps {
  progress: BackupProgress | null;
  /** The phase in which the job does its work, and what it is called then. */
  phase: BackupProgress['phase'];
  label: string;
  /** The speed and time left show under the bar (else the path at hand). */
  paced?: boolean;
}

/** A restore's or a check's progress in its dialog; 准备中 until its work starts. */
export function JobProgress({ progress, phase, label, paced = false }: JobProgressProps) {
  // By bytes wherever the job has them: a check of one big file and many
  // small ones is not half done when half its files are.
  const percent = progress === null ? progressPercent(0, 0) : barPercent(progress);
  return (
    <ProgressBox label={progress?.phase === phase ? label : '准备中'} count={progress && countText(progress)} percent={percent}>
      {progress && paced ? (
        <ProgressPace progress={progress} />
      ) : (
        <div class="progress-path" title={progress?.currentPath}>
          {progress?.currentPath ?? ''}
        </div>
      )}
    </ProgressBox>
  );
}
