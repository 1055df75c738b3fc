import { useEffect, useState } from 'preact/hooks';
import { cancelJob, errorText, listen, repairBackup, verifyBackup } from '../bridge';
import { formatBytes, formatDuration } from '../format';
import type { BackupProgress, BackupTask, RepairSummary, VerifySummary } from '../types';
import { Dialog } from './Dialog';
import { JobProgress } from './ProgressBox';
import { ErrorList } from './ResultDialog';

type Phase =
  | { kind: 'verifying' }
  | { kind: 'done'; summary: VerifySummary }
  | { kind: 'repairing'; summary: VerifySummary }
  | { kind: 'repaired'; summary: VerifySummary; repair: RepairSummary };

interface VerifyDialogProps {
  task: BackupTask;
  onClose: () => void;
  /** A check or repair started (true) or ended (false): the rest of the page waits meanwhile. */
  onBusy: (busy: boolean) => void;
}

/** The one-line verdict of a check. */
export function verifyLine(s: VerifySummary): { text: string; tone: 'good' | 'warn' | 'bad' } {
  const head = `已校验 ${s.checked} 个文件（${formatBytes(s.bytes)}），用时 ${formatDuration(s.durationMs)}`;
  if (s.cancelled) return { text: `校验已取消：${head}`, tone: 'warn' };
  const found = s.damaged.length + s.missing.length;
  if (found > 0) return { text: `发现问题：${s.damaged.length} 个文件已损坏，${s.missing.length} 个文件缺失。${head}`, tone: 'bad' };
  if (s.errors.length > 0) return { text: `有 ${s.errors.length} 处无法读取。${head}`, tone: 'warn' };
  return { text: `备份完好。${head}`, tone: 'good' };
}

export function VerifyDialog({ task, onClose, onBusy }: VerifyDialogProps) {
  const [phase, setPhase] = useState<Phase>({ kind: 'verifying' });
  const [progress, setProgress] = useState<BackupProgress | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => listen<BackupProgress>('verify-progress', setProgress), []);

  useEffect(() => {
    onBusy(true);
    verifyBackup(task.id)
      .then((summary) => setPhase({ kind: 'done', summary }))
      .catch((reason) => {
        setFailure(errorText(reason));
        setPhase({ kind: 'done', summary: emptySummary() });
      })
      .finally(() => onBusy(false));
    // Started once, when the dialog opens.
  }, [task.id]);

  const repair = async (summary: VerifySummary) => {
    setPhase({ kind: 'repairing', summary });
    onBusy(true);
    try {
      const result = await repairBackup(task.id, [...summary.damaged, ...summary.missing]);
      setPhase({ kind: 'repaired', summary, repair: result });
    } catch (reason) {
      setFailure(errorText(reason));
      setPhase({ kind: 'done', summary });
    } finally {
      onBusy(false);
    }
  };

  const cancel = () => {
    cancelJob().catch((reason) => setFailure(errorText(reason)));
  };

  const busy = phase.kind === 'verifying' || phase.kind === 'repairing';
  const summary = phase.kind === 'verifying' ? null : phase.summary;
  const canRepair = phase.kind === 'done' && summary !== null && summary.damaged.length + summary.missing.length > 0;
  const actions = busy ? (
    <button type="button" class="btn" onClick={cancel}>
      取消校验
    </button>
  ) : (
    <>
      {canRepair && summary && (
        <button type="button" class="btn" onClick={() => repair(summary)}>
          修复
        </button>
      )}
      <button type="button" class="btn primary" data-main onClick={onClose}>
        好的
      </button>
    </>
  );

  return (
    <Dialog title={`校验「${task.name}」`} wide onClose={busy ? () => {} : onClose} actions={actions}>
      {failure !== null && (
        <div class="alert" role="alert">
          {failure}
        </div>
      )}
      {phase.kind === 'verifying' && <JobProgress progress={progress} phase="verifying" label="校验中" />}
      {phase.kind === 'repairing' && <p class="muted">正在修复…</p>}
      {summary !== null && failure === null && <VerifyResult summary={summary} />}
      {phase.kind === 'repaired' && (
        <div class="verify-repair">
          <p class={phase.repair.errors.length === 0 ? 'state good' : 'state bad'}>
            已修复 {phase.repair.repaired.length} 个文件
            {phase.repair.errors.length > 0 ? `，${phase.repair.errors.length} 个无法修复` : ''}
          </p>
          <ErrorList items={phase.repair.errors} />
        </div>
      )}
    </Dialog>
  );
}

function emptySummary(): VerifySummary {
  return { checked: 0, bytes: 0, damaged: [], missing: [], unindexed: [], durationMs: 0, errors: [], cancelled: false };
}

function VerifyResult({ summary }: { summary: VerifySummary }) {
  const line = verifyLine(summary);
  return (
    <div class="verify-result">
      <p class={`state ${line.tone}`}>{line.text}</p>
      {summary.unindexed.length > 0 && (
        <p class="muted">{summary.unindexed.length} 个文件此前没有校验记录，已记录其校验值。</p>
      )}
      <ErrorList items={[...summary.damaged.map((p) => `已损坏: ${p}`), ...summary.missing.map((p) => `缺失: ${p}`)]} />
      <ErrorList items={summary.errors} tone="warn" />
    </div>
  );
}
