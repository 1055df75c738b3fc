import { useState } from 'preact/hooks';
import { settingsNumbers, splitLines, withNumbers, type SettingsNumbers } from '../logic';
import type { AppSettings } from '../types';
import { CheckBox, Dialog, Field } from './Dialog';

interface SettingsDialogProps {
  settings: AppSettings;
  dataDir: string;
  onClose: () => void;
  onSave: (settings: AppSettings) => void;
  /** A typed value that cannot be saved, in the words the core would use. */
  onRefuse: (text: string) => void;
}

export function SettingsDialog({ settings, dataDir, onClose, onSave, onRefuse }: SettingsDialogProps) {
  const [draft, setDraft] = useState<AppSettings>(() => structuredClone(settings));
  const [excludeText, setExcludeText] = useState(settings.globalExcludes.join('\n'));
  // The number boxes keep what is typed, an emptied box included; the
  // settings get whole numbers when they are saved.
  const [numbers, setNumbers] = useState<SettingsNumbers>(() => settingsNumbers(settings));
  const save = () => {
    const checked = withNumbers(draft, numbers);
    if ('error' in checked) onRefuse(checked.error);
    else onSave(checked.settings);
  };
  const numberBox = (key: keyof SettingsNumbers, label: string, min: number, max: number) => (
    <Field label={label}>
      <input
        type="number"
        class="input number"
        aria-label={label}
        min={min}
        max={max}
        step={1}
        value={numbers[key]}
        onInput={(e) => {
          const text = e.currentTarget.value;
          setNumbers((n) => ({ ...n, [key]: text }));
        }}
      />
    </Field>
  );
  return (
    <Dialog
      title="设置"
      onClose={onClose}
      actions={
        <>
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button type="button" class="btn primary" data-main onClick={save}>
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
      <CheckBox
        checked={draft.keepVersions}
        label="保留旧版本"
        onChange={(on) => setDraft((s) => ({ ...s, keepVersions: on }))}
      />
      <CheckBox
        checked={draft.verifyAfterCopy === true}
        label="复制后从磁盘读回校验（更慢，默认关闭）"
        onChange={(on) => setDraft((s) => ({ ...s, verifyAfterCopy: on }))}
      />
      <div class="row number-fields">
        {numberBox('versionDays', '旧版本保留天数', 1, 3650)}
        {numberBox('deleteGuardPercent', '删除保护阈值（%，0 为关闭）', 0, 100)}
      </div>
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
