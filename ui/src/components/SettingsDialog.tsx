import { useState } from 'preact/hooks';
import { type SettingsErrors, settingsNumbers, splitLines, withNumbers, type SettingsNumbers } from '../logic';
import type { AppSettings } from '../types';
import { CheckBox, Dialog, Field } from './Dialog';

interface SettingsDialogProps {
  settings: AppSettings;
  dataDir: string;
  onClose: () => void;
  /** Saves; answers why the save was refused, or null once saved (the dialog is then closed). */
  onSave: (settings: AppSettings) => Promise<string | null>;
}

// Every refusal shows in the dialog, beside its field where it has one, and
// the dialog keeps what was typed so nothing has to be typed again.
export function SettingsDialog({ settings, dataDir, onClose, onSave }: SettingsDialogProps) {
  const [draft, setDraft] = useState<AppSettings>(() => structuredClone(settings));
  const [excludeText, setExcludeText] = useState(settings.globalExcludes.join('\n'));
  // The number boxes keep what is typed, an emptied box included; the
  // settings get whole numbers when they are saved.
  const [numbers, setNumbers] = useState<SettingsNumbers>(() => settingsNumbers(settings));
  const [errors, setErrors] = useState<SettingsErrors>({});
  const [refusal, setRefusal] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    const checked = withNumbers(draft, numbers);
    if ('errors' in checked) {
      setErrors(checked.errors);
      setRefusal(null);
      return;
    }
    setErrors({});
    setSaving(true);
    try {
      setRefusal(await onSave(checked.settings));
    } finally {
      setSaving(false);
    }
  };
  const numberBox = (key: keyof SettingsNumbers, label: string, min: number, max: number) => (
    <Field label={label}>
      <input
        type="text"
        inputMode="numeric"
        class={errors[key] ? 'input number invalid' : 'input number'}
        aria-label={label}
        aria-invalid={errors[key] ? true : undefined}
        aria-describedby={errors[key] ? `${key}-error` : undefined}
        data-min={min}
        data-max={max}
        value={numbers[key]}
        onInput={(e) => {
          const text = e.currentTarget.value;
          setNumbers((n) => ({ ...n, [key]: text }));
          setErrors(({ [key]: _gone, ...rest }) => rest);
        }}
      />
      {errors[key] && (
        <p class="field-error" id={`${key}-error`} role="alert">
          {errors[key]}
        </p>
      )}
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
          <button type="button" class="btn primary" data-main disabled={saving} onClick={() => void save()}>
            保存设置
          </button>
        </>
      }
    >
      {refusal !== null && (
        <div class="alert" role="alert">
          {refusal}
        </div>
      )}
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
      <CheckBox
        checked={draft.pauseOnBattery !== false}
        label="使用电池时暂停定时备份（接通电源后补一次）"
        onChange={(on) => setDraft((s) => ({ ...s, pauseOnBattery: on }))}
      />
      <div class="row number-fields">
        {numberBox('versionDays', '旧版本保留天数', 1, 3650)}
        {numberBox('deleteGuardPercent', '删除保护阈值（%，0 为关闭）', 0, 100)}
        {numberBox('continuousDelaySeconds', '实时备份等待时间（秒）', 2, 600)}
      </div>
      <div class="row number-fields">
        {numberBox('keepAllDays', '全部保留的天数', 0, 3650)}
        {numberBox('keepDailyDays', '每天保留一个版本的天数', 0, 3650)}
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
