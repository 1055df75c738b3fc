import { useRef } from 'preact/hooks';
import { nextPace, type Pace, stallText } from '../pace';
import type { BackupProgress } from '../types';

/**
 * Under a run's bar: the current path, or the stall with its path; then the
 * speed and the time left, in steps that do not flicker.
 */
export function ProgressPace({ progress }: { progress: BackupProgress }) {
  const pace = useRef<Pace | null>(null);
  pace.current = nextPace(pace.current, progress, Date.now());
  const { speed, timeLeft } = pace.current;
  const stalled = stallText(progress);
  return (
    <>
      {stalled !== null ? (
        <div class="progress-stall" role="status" title={progress.currentPath}>
          {stalled}
        </div>
      ) : (
        <div class="progress-path" title={progress.currentPath}>
          {progress.currentPath}
        </div>
      )}
      {stalled === null && (speed !== '' || timeLeft !== '') && (
        <div class="progress-pace">
          <span class="progress-speed">{speed}</span>
          <span class="progress-left">{timeLeft}</span>
        </div>
      )}
    </>
  );
}
