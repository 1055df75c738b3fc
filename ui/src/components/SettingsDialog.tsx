import { useState } from 'preact/hooks';
import { splitLines } from '../logic';
import type { AppSettings } from '../types';
import { CheckBox, Dialog, Field } from './Dialog';

interface SettingsDialogProps {
  settings: AppSettings;
  dataDir: string;
  onClose: () => void;
  onSave: (settings: AppSettings) => void;
}

export function SettingsDialog({ settings, dataDir, onClose, onSave }: SettingsDialogProps) {
  const [draft, setDraft] = useState<AppSettings>(() => structuredClone(settings));
  const [excludeText, setExcludeText] = useState(settings.globalExcludes.join('\n'));
  return (
    <Dialog
      title="设置"
      onClose={onClose}
      actions={
        <>
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button type="button" class="btn primary" data-main onClick={() => onSave(draft)}>
            保存设置
          </button>
        </>
      }
    >
      <CheckBox
        checked={draft.previewBeforeBackup}
        label="备份前预览变更（默认关闭）"
        onChange={(on) => setDraft((s) => ({ ...s, previewBeforeBackup: on }))}
      />
      <CheckBox
        checked={draft.startWithWindows}
        label="开机自启（默认关闭，定时建议开启）"
        onChange={(on) => setDraft((s) => ({ ...s, startWithWindows: on }))}
      />
      <Field label="全局排除规则（每行一条）">
        <textarea
          class="input mono"
          rows={8}
          value={excludeText}
          onInput={(e) => {
            const text = e.currentTarget.value;
            setExcludeText(text);
            setDraft((s) => ({ ...s, globalExcludes: splitLines(text) }));
          }}
        />
      </Field>
      <p class="muted data-dir">数据目录：{dataDir === '' ? '（自动）' : dataDir}</p>
    </Dialog>
  );
}
