import { useState } from 'preact/hooks';
import { errorText as toText, invoke, setAutostart } from '../bridge';
import { newTask, withMember } from '../logic';
import type { AppSettings, BackupTask } from '../types';
import type { Configuration } from './useConfiguration';
import type { Dialogs } from './useDialogs';

export interface Edits {
  /** Tasks ticked for the next run. */
  selected: ReadonlySet<string>;
  setTaskSelected: (id: string, on: boolean) => void;
  /** The editor's task is being saved. */
  saving: boolean;
  saveTask: (task: BackupTask) => Promise<void>;
  /** Saves a mirror task once its warning is accepted. */
  confirmMirror: (task: BackupTask) => Promise<void>;
  deleteTask: (id: string) => Promise<void>;
  toggleTask: (task: BackupTask) => Promise<void>;
  /** Answers the refusal to show in the dialog, or null when saved. */
  saveSettings: (next: AppSettings) => Promise<string | null>;
  finishOnboarding: () => Promise<void>;
}

/** What the user changes in the tasks and settings, each sent to the core and read back. */
export function useEdits(configuration: Configuration, dialogs: Dialogs): Edits {
  const { configRef, reload, fail, setErrorText, setNote } = configuration;
  const { setDialog, openEditor, showEditorError } = dialogs;
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [saving, setSaving] = useState(false);

  // Shown in the open editor, keeping its draft; with no editor open, in the
  // banner.
  const setEditorError = (text: string | null) => {
    if (!showEditorError(text) && text !== null) setErrorText(text);
  };

  const saveTask = async (task: BackupTask) => {
    setErrorText(null);
    setEditorError(null);
    if (task.mode === 'mirror' && configRef.current?.settings.mirrorWarningAccepted !== true) {
      setDialog({ kind: 'mirror-warn', task });
      return;
    }
    setSaving(true);
    try {
      await invoke('save_task', { task });
      await reload();
      setDialog(null);
    } catch (reason) {
      setEditorError(toText(reason));
    } finally {
      setSaving(false);
    }
  };

  const confirmMirror = async (task: BackupTask) => {
    try {
      await invoke('accept_mirror_warning');
      await invoke('save_task', { task });
      await reload();
      setDialog(null);
    } catch (reason) {
      // The warning may have been accepted before the save was refused; pick
      // that up so it is not asked again.
      reload().catch(() => {});
      openEditor(task, toText(reason));
    }
  };

  const deleteTask = async (id: string) => {
    const name = configRef.current?.tasks.find((t) => t.id === id)?.name;
    if (!window.confirm(deleteQuestion(name))) return;
    try {
      await invoke('delete_task', { taskId: id });
      setSelected((s) => {
        const next = new Set(s);
        next.delete(id);
        return next;
      });
      await reload();
    } catch (reason) {
      fail(reason);
    }
  };

  const toggleTask = async (task: BackupTask) => {
    try {
      await invoke('save_task', { task: { ...task, enabled: !task.enabled } });
      await reload();
    } catch (reason) {
      fail(reason);
    }
  };

  const saveSettings = async (next: AppSettings): Promise<string | null> => {
    try {
      if (next.startWithWindows !== configRef.current?.settings.startWithWindows) {
        await setAutostart(next.startWithWindows);
      }
      await invoke('save_settings', { settings: next });
      await reload();
      setDialog(null);
      setNote('设置已保存');
      return null;
    } catch (reason) {
      return `设置保存失败：${toText(reason)}`;
    }
  };

  const finishOnboarding = async () => {
    try {
      await invoke('set_onboarding_done');
      await reload();
      openEditor(newTask());
    } catch (reason) {
      fail(reason);
    }
  };

  return {
    selected,
    setTaskSelected: (id, on) => setSelected((s) => withMember(s, id, on)),
    saving,
    saveTask,
    confirmMirror,
    deleteTask,
    toggleTask,
    saveSettings,
    finishOnboarding,
  };
}

/** The delete question names the task, and says that what it backed up stays. */
export function deleteQuestion(name: string | undefined): string {
  return name === undefined ? '确定删除该任务？\n备份文件不会被删除。' : `确定删除该任务？\n「${name}」\n备份文件不会被删除。`;
}
