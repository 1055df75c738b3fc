import { useEffect, useRef, useState } from 'preact/hooks';
import { cancelJob, errorText, listen, restoreFiles } from '../bridge';
import { fileName } from '../search';
import type { BackupProgress, BackupTask, RestoreSummary } from '../types';
import { Dialog } from './Dialog';
import { JobProgress } from './ProgressBox';
import { RestoreResult } from './RestoreDialog';

interface FileRestoreDialogProps {
  task: BackupTask;
  path: string;
  version: string | null;
  destination: string | null;
  onClose: () => void;
  onBusy: (busy: boolean) => void;
}

/** A found file's copy put back at once, with the restore's own result and conflict question. */
export function FileRestoreDialog({ task, path, version, destination, onClose, onBusy }: FileRestoreDialogProps) {
  const [summary, setSummary] = useState<RestoreSummary | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BackupProgress | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const started = useRef(false);

  useEffect(() => listen<BackupProgress>('restore-progress', setProgress), []);

  const start = async (overwrite: boolean) => {
    setFailure(null);
    setProgress(null);
    setRunning(true);
    onBusy(true);
    try {
      setSummary(await restoreFiles({ taskId: task.id, version, paths: [path], destination, overwrite }));
    } catch (reason) {
      setFailure(errorText(reason));
    } finally {
      setRunning(false);
      onBusy(false);
    }
  };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void start(false);
  }, []);

  const cancel = () => {
    cancelJob().catch((reason) => setFailure(errorText(reason)));
  };

  const actions = running ? (
    <button type="button" class="btn" onClick={cancel}>
      取消恢复
    </button>
  ) : (
    <>
      {summary !== null && summary.conflicts > 0 && (
        <button type="button" class="btn danger" onClick={() => void start(true)}>
          覆盖这些文件
        </button>
      )}
      <button type="button" class="btn primary" data-main onClick={onClose}>
        好的
      </button>
    </>
  );

  return (
    <Dialog title={`恢复「${fileName(path)}」`} onClose={running ? () => {} : onClose} actions={actions}>
      {failure !== null && (
        <div class="alert" role="alert">
          {failure}
        </div>
      )}
      {running && <JobProgress progress={progress} phase="applying" label="恢复中" paced />}
      {!running && summary !== null && <RestoreResult summary={summary} />}
    </Dialog>
  );
}
