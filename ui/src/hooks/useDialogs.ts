import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { MergedPlan } from '../logic';
import type { BackupTask, DeletionGuard, ScheduleDue, TaskSummary } from '../types';

export type DialogKind =
  // The editor's error belongs to that one opening of it: a new editor starts
  // without one.
  | { kind: 'edit'; task: BackupTask; error?: string | null }
  | { kind: 'settings' }
  | { kind: 'preview'; plan: MergedPlan; ids: string[] }
  | { kind: 'result'; summaries: TaskSummary[] }
  | { kind: 'logs' }
  | { kind: 'restore'; task: BackupTask }
  // One copy of a found file, to its place (destination null) or into a folder.
  | { kind: 'restore-file'; task: BackupTask; path: string; version: string | null; destination: string | null }
  | { kind: 'verify'; task: BackupTask }
  | { kind: 'mirror-warn'; task: BackupTask }
  // The results on screen, when asked from the result dialog, get the new run's.
  | { kind: 'allow-deletions'; taskId: string; taskName: string; guard: DeletionGuard; previous?: TaskSummary[] }
  | { kind: 'schedule-confirm'; dues: ScheduleDue[] };

// Every opening gets its own key, so a dialog that replaces one of the same
// kind starts from its own state.
export type DialogState = (DialogKind & { key: number }) | null;

let dialogOpenings = 0;

export interface Dialogs {
  dialog: DialogState;
  dialogOpen: boolean;
  setDialog: (next: DialogKind | null) => void;
  closeDialog: () => void;
  openEditor: (task: BackupTask, error?: string | null) => void;
  /** Shown in the open editor, keeping its draft; false when no editor is open. */
  showEditorError: (text: string | null) => boolean;
  /** A reminder joins an open reminder dialog and replaces any other dialog. */
  showDue: (due: ScheduleDue) => void;
  // Asked in the page's own dialog, where 取消 has the focus: Enter alone
  // must not delete.
  allowDeletions: (taskId: string, taskName: string, guard: DeletionGuard, previous?: TaskSummary[]) => void;
}

/** The one dialog open at a time, and where the keyboard goes when it closes. */
export function useDialogs(): Dialogs {
  const [dialog, setDialogState] = useState<DialogState>(null);
  // Handlers run after awaits; they read the dialog as it is then.
  const dialogRef = useRef<DialogState>(null);
  // Where the keyboard was before a dialog opened; dialogs that replace one
  // another keep it, and it gets the focus back when the last one closes.
  const returnFocus = useRef<Element | null>(null);
  const putDialog = (next: DialogState) => {
    if (next !== null && dialogRef.current === null) returnFocus.current = document.activeElement;
    dialogRef.current = next;
    setDialogState(next);
  };
  const setDialog = (next: DialogKind | null) => putDialog(next && { ...next, key: ++dialogOpenings });

  const dialogOpen = dialog !== null;
  useLayoutEffect(() => {
    if (dialogOpen) return;
    const target = returnFocus.current;
    returnFocus.current = null;
    if (target instanceof HTMLElement && target.isConnected) target.focus();
  }, [dialogOpen]);

  const showEditorError = (text: string | null) => {
    const current = dialogRef.current;
    if (current?.kind !== 'edit') return false;
    putDialog({ ...current, error: text });
    return true;
  };

  // An older reminder of the same task gives way to the new one.
  const showDue = (due: ScheduleDue) => {
    const current = dialogRef.current;
    if (current?.kind === 'schedule-confirm') {
      putDialog({ ...current, dues: [...current.dues.filter((d) => d.taskId !== due.taskId), due] });
    } else {
      setDialog({ kind: 'schedule-confirm', dues: [due] });
    }
  };

  return {
    dialog,
    dialogOpen,
    setDialog,
    closeDialog: () => setDialog(null),
    openEditor: (task, error = null) => setDialog({ kind: 'edit', task, error }),
    showEditorError,
    showDue,
    allowDeletions: (taskId, taskName, guard, previous) =>
      setDialog({ kind: 'allow-deletions', taskId, taskName, guard, previous }),
  };
}
