import { backupLocation, allowDeletionsQuestion } from '../format';
import type { DialogKind, Dialogs } from '../hooks/useDialogs';
import type { Edits } from '../hooks/useEdits';
import type { Runs } from '../hooks/useRuns';
import { homeFromDataDir } from '../paths';
import type { AppConfig } from '../types';
import { ConfirmDialog } from './Dialog';
import { LogsDialog } from './LogsDialog';
import { PreviewDialog } from './PreviewDialog';
import { FileRestoreDialog } from './FileRestoreDialog';
import { RestoreDialog } from './RestoreDialog';
import { ResultDialog } from './ResultDialog';
import { ScheduleDialog } from './ScheduleDialog';
import { SettingsDialog } from './SettingsDialog';
import { TaskEditor } from './TaskEditor';
import { VerifyDialog } from './VerifyDialog';

const MIRROR_WARNING =
  '镜像模式会在目标路径删除源中已不存在的文件，使两侧最终完全一致。请确认目标路径仅用于此备份，避免误删重要数据。';

interface OpenDialogProps {
  dialog: DialogKind;
  config: AppConfig;
  dataDir: string;
  dialogs: Dialogs;
  runs: Runs;
  edits: Edits;
}

/** The dialog open now, wired to what its buttons do. */
export function OpenDialog({ dialog, config, dataDir, dialogs, runs, edits }: OpenDialogProps) {
  const { closeDialog } = dialogs;
  switch (dialog.kind) {
    case 'edit':
      return (
        <TaskEditor
          task={dialog.task}
          errorText={dialog.error ?? null}
          saving={edits.saving}
          home={homeFromDataDir(dataDir)}
          onClose={closeDialog}
          onSave={edits.saveTask}
          globalExcludes={config.settings.globalExcludes}
          onOpenSettings={() => dialogs.setDialog({ kind: 'settings' })}
        />
      );
    case 'settings':
      return (
        <SettingsDialog
          settings={config.settings}
          dataDir={dataDir}
          onClose={closeDialog}
          onSave={edits.saveSettings}
        />
      );
    case 'preview':
      return <PreviewDialog plan={dialog.plan} onClose={closeDialog} onConfirm={() => runs.executeRun(dialog.ids)} />;
    case 'result':
      return (
        <ResultDialog
          summaries={dialog.summaries}
          locations={new Map(config.tasks.map((t) => [t.id, backupLocation(t)]))}
          onClose={closeDialog}
          onAllowDeletions={(s) =>
            s.deletionGuard && dialogs.allowDeletions(s.taskId, s.taskName, s.deletionGuard, dialog.summaries)
          }
          onRunAnyway={(s) => runs.executeRun([s.taskId], { previous: dialog.summaries })}
        />
      );
    case 'restore':
      return <RestoreDialog task={dialog.task} onClose={closeDialog} onBusy={runs.restoreBusy} />;
    case 'restore-file':
      return (
        <FileRestoreDialog
          task={dialog.task}
          path={dialog.path}
          version={dialog.version}
          destination={dialog.destination}
          onClose={closeDialog}
          onBusy={runs.restoreBusy}
        />
      );
    case 'verify':
      return <VerifyDialog task={dialog.task} onClose={closeDialog} onBusy={runs.verifyBusy} />;
    case 'logs':
      return <LogsDialog onClose={closeDialog} />;
    case 'mirror-warn':
      return (
        <ConfirmDialog
          title="镜像备份安全提示"
          message={MIRROR_WARNING}
          confirmText="我已了解，继续保存"
          onConfirm={() => edits.confirmMirror(dialog.task)}
          onClose={closeDialog}
        />
      );
    case 'allow-deletions':
      return (
        <ConfirmDialog
          title="允许删除并重新运行"
          message={allowDeletionsQuestion(dialog.taskName, dialog.guard)}
          confirmText="允许删除并重新运行"
          danger
          onConfirm={() =>
            runs.executeRun([dialog.taskId], { allowDeletions: [dialog.taskId], previous: dialog.previous })
          }
          onClose={closeDialog}
        />
      );
    case 'schedule-confirm':
      return (
        <ScheduleDialog
          dues={dialog.dues}
          onConfirm={(ids) => runs.executeRun(ids, { scheduled: true })}
          onClose={closeDialog}
        />
      );
  }
}
