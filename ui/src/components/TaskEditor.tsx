import { useState } from 'preact/hooks';
import { errorText as toText, pickPath } from '../bridge';
import { sourceLabel, WEEKDAY_NAMES } from '../format';
import {
  commandFromLines,
  commandLines,
  DEFAULT_EVERY_HOURS,
  DEFAULT_TIME,
  defaultSchedule,
  HOURS_RANGE_ERROR,
  HOURS_RANGE_HINT,
  hoursFromInput,
  nameFromPath,
  newCommands,
  splitLines,
  TIME_RANGE_ERROR,
  TIME_RANGE_HINT,
  timeFromInput,
  toggleWeekday,
  typedTime,
  withEveryHours,
  withKind,
  withTime,
} from '../logic';
import { expandHome, isWindowsHost, targetExample } from '../paths';
import type { BackupMode, BackupTask, ScheduleKind } from '../types';
import { CheckBox, Dialog, Field, TextInput } from './Dialog';

const KINDS: { value: ScheduleKind; label: string }[] = [
  { value: 'daily', label: '每天' },
  { value: 'weekly', label: '每周' },
  { value: 'interval_hours', label: '每隔 N 小时' },
];
const MODES: { value: BackupMode; label: string }[] = [
  { value: 'incremental', label: '增量（只加新/改）' },
  { value: 'mirror', label: '镜像（完全一致，可删）' },
];

function allowCommandsText(commands: string[][]): string {
  const lines = commands.map((c) => c.join(' ')).join('\n');
  return `此任务将在每次备份前后运行以下命令：\n${lines}\n\n命令会以你的身份直接运行，请只填写你信任的程序。确定允许吗？`;
}

// The example follows the system the page runs on.
const TARGET_EXAMPLE = targetExample(isWindowsHost(navigator.platform ?? '', navigator.userAgent ?? ''));

interface TaskEditorProps {
  task: BackupTask;
  errorText: string | null;
  saving: boolean;
  /** Home folder for "~" in the target, when known. */
  home: string | null;
  onClose: () => void;
  onSave: (task: BackupTask) => void;
  /** The settings' exclusion rules, which apply to a task without its own. */
  globalExcludes?: string[];
  /** Opens the settings, where the global rules are changed. */
  onOpenSettings?: () => void;
}

export function TaskEditor({ task, errorText, saving, home, onClose, onSave, globalExcludes = [], onOpenSettings }: TaskEditorProps) {
  const [draft, setDraft] = useState<BackupTask>(() => structuredClone(task));
  const [useCustomExcludes, setUseCustomExcludes] = useState(task.excludes.length > 0);
  // The text area keeps what is typed (blank lines included, so Enter works);
  // the task gets the cleaned list on every edit.
  const [excludeText, setExcludeText] = useState(task.excludes.join('\n'));
  const [useSchedule, setUseSchedule] = useState(task.schedule !== null);
  const [pickError, setPickError] = useState<string | null>(null);
  // The schedule's boxes as typed: what is saved is what they show, or nothing.
  const [hoursText, setHoursText] = useState(String(task.schedule?.everyHours || DEFAULT_EVERY_HOURS));
  const [timeText, setTimeText] = useState(task.schedule?.time || DEFAULT_TIME);
  // As typed, like the exclude box: the task gets the argument list.
  const [beforeText, setBeforeText] = useState(commandLines(task.beforeRun));
  const [afterText, setAfterText] = useState(commandLines(task.afterRun));
  // Open from the start where the task has a command, so it is seen.
  const [advancedOpen, setAdvancedOpen] = useState(task.beforeRun != null || task.afterRun != null);

  const update = (change: (t: BackupTask) => BackupTask) => setDraft((t) => change(t));
  const stored = task;

  const pickSource = async (directory: boolean) => {
    setPickError(null);
    try {
      const path = await pickPath(directory, draft.source.type === 'path' ? draft.source.path : '');
      if (path === null) return;
      update((t) => ({ ...t, source: { type: 'path', path }, name: t.name === '' ? nameFromPath(path) : t.name }));
    } catch (reason) {
      setPickError(toText(reason));
    }
  };

  const pickTarget = async () => {
    setPickError(null);
    try {
      const path = await pickPath(true, draft.targetDir);
      if (path !== null) update((t) => ({ ...t, targetDir: path }));
    } catch (reason) {
      setPickError(toText(reason));
    }
  };

  const save = () => {
    // The field shows what is saved, so an expanded "~" is put back into it.
    const targetDir = expandHome(draft.targetDir, home);
    const task = targetDir === draft.targetDir ? draft : { ...draft, targetDir };
    if (task !== draft) setDraft(task);
    setPickError(null);
    const problem = editorProblem(task, hoursText, timeText);
    if (problem !== null) {
      setPickError(problem);
      return;
    }
    // A command is code the program will run: a new or changed one is
    // allowed once, here, and never asked about again.
    const commands = newCommands(stored, task);
    if (commands.length > 0 && !window.confirm(allowCommandsText(commands))) return;
    onSave(task);
  };

  const schedule = draft.schedule;
  // A check of the editor's own comes after the core's answer to the last save.
  const alertText = pickError ?? errorText;
  const hoursBad = schedule?.kind === 'interval_hours' && hoursFromInput(hoursText) === null;
  const timeBad = schedule !== null && schedule.kind !== 'interval_hours' && timeFromInput(timeText) === null;

  return (
    <Dialog
      title={draft.id !== '' ? '编辑任务' : '新建任务'}
      onClose={onClose}
      actions={
        <>
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button type="button" class="btn primary" data-main disabled={saving} onClick={save}>
            保存
          </button>
        </>
      }
    >
      {alertText !== null && (
        <div class="alert" role="alert">
          {alertText}
        </div>
      )}
      <Field label="任务名称">
        <TextInput value={draft.name} placeholder="例如：工作文档" onValue={(name) => update((t) => ({ ...t, name }))} />
      </Field>
      <Field label="源路径">
        <div class="row">
          <button type="button" class="btn small" onClick={() => pickSource(true)}>
            选择文件夹
          </button>
          <button type="button" class="btn small" onClick={() => pickSource(false)}>
            选择文件
          </button>
          <button
            type="button"
            class="btn small"
            onClick={() => update((t) => ({ ...t, source: { type: 'desktop' }, name: t.name === '' ? '桌面备份' : t.name }))}
          >
            使用桌面
          </button>
        </div>
        <div class="source-label">{sourceLabel(draft.source)}</div>
      </Field>
      <Field label="目标路径">
        <div class="row">
          <TextInput
            grow
            value={draft.targetDir}
            placeholder={TARGET_EXAMPLE}
            onValue={(targetDir) => update((t) => ({ ...t, targetDir }))}
          />
          <button type="button" class="btn small" onClick={pickTarget}>
            浏览
          </button>
        </div>
      </Field>
      <Field label="备份模式">
        <div class="row">
          {MODES.map((m) => (
            <label class="check" key={m.value}>
              <input
                type="radio"
                name="mode"
                checked={draft.mode === m.value}
                onChange={() => update((t) => ({ ...t, mode: m.value }))}
              />
              {m.label}
            </label>
          ))}
        </div>
      </Field>
      <Field label="任务级排除（可选）">
        <CheckBox
          checked={useCustomExcludes}
          label="使用自定义排除（勾选后将覆盖全局排除）"
          onChange={(on) => {
            setUseCustomExcludes(on);
            if (!on) {
              setExcludeText('');
              update((t) => ({ ...t, excludes: [] }));
            }
          }}
        />
        <p class="global-excludes">
          {useCustomExcludes ? '全局排除（已被本任务的排除覆盖）：' : '全局排除（适用于此任务）：'}
          {globalExcludes.length === 0 ? '无' : globalExcludes.join('、')}
          {onOpenSettings && (
            <>
              {' '}
              <a
                href="#settings"
                class="settings-link"
                onClick={(e) => {
                  e.preventDefault();
                  onOpenSettings();
                }}
              >
                在设置中修改
              </a>
            </>
          )}
        </p>
        {useCustomExcludes && (
          <textarea
            class="input"
            rows={3}
            value={excludeText}
            placeholder={'每行一条，如 node_modules\n*.tmp'}
            onInput={(e) => {
              const text = e.currentTarget.value;
              setExcludeText(text);
              update((t) => ({ ...t, excludes: splitLines(text) }));
            }}
          />
        )}
      </Field>
      <Field label="定时计划">
        <CheckBox
          checked={useSchedule}
          label="启用定时（到点先通知，确认后执行）"
          onChange={(on) => {
            setUseSchedule(on);
            setTimeText(DEFAULT_TIME);
            setHoursText(String(DEFAULT_EVERY_HOURS));
            update((t) => ({ ...t, schedule: on ? defaultSchedule() : null }));
          }}
        />
        {useSchedule && schedule && (
          <div class="schedule">
            <div class="row">
              <select
                class="input"
                aria-label="定时类型"
                value={schedule.kind}
                onChange={(e) => {
                  const kind = e.currentTarget.value as ScheduleKind;
                  const next = withKind(schedule, kind);
                  setHoursText(String(next.everyHours ?? DEFAULT_EVERY_HOURS));
                  setTimeText(next.time || DEFAULT_TIME);
                  update((t) => ({ ...t, schedule: t.schedule && withKind(t.schedule, kind) }));
                }}
              >
                {KINDS.map((k) => (
                  <option value={k.value} key={k.value}>
                    {k.label}
                  </option>
                ))}
              </select>
              {schedule.kind !== 'interval_hours' && (
                <input
                  type="text"
                  inputMode="numeric"
                  class={timeBad ? 'input time invalid' : 'input time'}
                  aria-label="时间"
                  aria-invalid={timeBad}
                  placeholder="HH:MM"
                  maxLength={5}
                  value={timeText}
                  onInput={(e) => {
                    const text = typedTime(e.currentTarget.value);
                    // The colon the box puts in is shown at once, the caret after it.
                    e.currentTarget.value = text;
                    setTimeText(text);
                    update((t) => ({ ...t, schedule: t.schedule && withTime(t.schedule, text) }));
                  }}
                />
              )}
              {schedule.kind === 'interval_hours' && (
                <input
                  type="number"
                  class={hoursBad ? 'input hours invalid' : 'input hours'}
                  aria-label="间隔小时"
                  aria-invalid={hoursBad}
                  min={1}
                  max={168}
                  step={1}
                  value={hoursText}
                  onInput={(e) => {
                    const text = e.currentTarget.value;
                    setHoursText(text);
                    update((t) => ({ ...t, schedule: t.schedule && withEveryHours(t.schedule, text) }));
                  }}
                />
              )}
            </div>
            <p class="field-error" aria-live="polite">
              {hoursBad ? HOURS_RANGE_HINT : timeBad ? TIME_RANGE_HINT : ''}
            </p>
            {schedule.kind === 'weekly' && (
              <div class="row weekdays">
                {WEEKDAY_NAMES.map((label, day) => {
                  const on = (schedule.weekdays ?? []).includes(day);
                  return (
                    <button
                      type="button"
                      key={day}
                      class={on ? 'btn small day on' : 'btn small day'}
                      aria-pressed={on}
                      onClick={() =>
                        update((t) => ({
                          ...t,
                          schedule: t.schedule && { ...t.schedule, weekdays: toggleWeekday(t.schedule.weekdays, day) },
                        }))
                      }
                    >
                      周{label}
                    </button>
                  );
                })}
              </div>
            )}
            <p class="hint">提示：定时依赖应用托盘运行；建议在设置中开启开机自启。</p>
          </div>
        )}
        <CheckBox
          checked={draft.runWhenConnected === true}
          label={useSchedule ? '连接备份盘时自动备份' : '连接备份盘时自动备份（无定时：每次连接时备份）'}
          onChange={(on) => update((t) => ({ ...t, runWhenConnected: on }))}
        />
        <CheckBox
          checked={draft.continuous === true}
          label="实时备份（文件保存后几秒内备份）"
          onChange={(on) => update((t) => ({ ...t, continuous: on }))}
        />
      </Field>
      <details
        class="advanced"
        open={advancedOpen}
        onToggle={(e) => setAdvancedOpen((e.currentTarget as HTMLDetailsElement).open)}
      >
        <summary>高级</summary>
        {advancedOpen && (
          <>
            <Field label="运行前命令">
              <textarea
                class="input"
                rows={2}
                aria-label="运行前命令"
                value={beforeText}
                placeholder={'每行一个参数，如\npg_dump\n-f\n/var/backups/db.sql'}
                onInput={(e) => {
                  const text = e.currentTarget.value;
                  setBeforeText(text);
                  update((t) => ({ ...t, beforeRun: commandFromLines(text) }));
                }}
              />
            </Field>
            <Field label="运行后命令">
              <textarea
                class="input"
                rows={2}
                aria-label="运行后命令"
                value={afterText}
                placeholder="每行一个参数"
                onInput={(e) => {
                  const text = e.currentTarget.value;
                  setAfterText(text);
                  update((t) => ({ ...t, afterRun: commandFromLines(text) }));
                }}
              />
            </Field>
            <p class="advanced-note">命令不经过 shell 直接运行；运行前命令失败时跳过本次备份。详见 docs/hooks.md。</p>
          </>
        )}
      </details>
    </Dialog>
  );
}

// What keeps the editor from saving, in the order the fields stand; null when nothing does.
function editorProblem(task: BackupTask, hoursText: string, timeText: string): string | null {
  if (task.source.type === 'path' && task.source.path === '') return '请选择源路径';
  if (task.targetDir === '') return '请选择目标路径';
  if (task.schedule?.kind === 'interval_hours' && hoursFromInput(hoursText) === null) return HOURS_RANGE_ERROR;
  if (task.schedule && task.schedule.kind !== 'interval_hours' && timeFromInput(timeText) === null) return TIME_RANGE_ERROR;
  return null;
}
