import { useEffect, useMemo, useState } from 'preact/hooks';
import { errorText, listLogs, readLog } from '../bridge';
import { formatInstant } from '../format';
import { fileNameOf } from '../logic';
import { fileNameTime, type LogInfo, logSummaryLines, orderLogs, readLogInfo } from '../logs';
import { pointTitle } from '../restore';
import { Dialog } from './Dialog';

// Opening the dialog reads this many of the newest logs for their task name
// and outcome; older ones are read when chosen.
const READ_AHEAD = 50;

const NO_FILES: string[] = [];

export function LogsDialog({ onClose }: { onClose: () => void }) {
  // Null until the list is in.
  const [listed, setListed] = useState<string[] | null>(null);
  const files = listed ?? NO_FILES;
  const [content, setContent] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [infos, setInfos] = useState<ReadonlyMap<string, LogInfo>>(new Map());
  // What to read ahead does not depend on what has been read.
  const byName = useMemo(() => orderLogs(files), [files]);
  const ordered = useMemo(() => orderLogs(files, (path) => infos.get(path)?.at ?? null), [files, infos]);

  const learn = (path: string, text: string) =>
    setInfos((known) => new Map(known).set(path, readLogInfo(text)));

  useEffect(() => {
    let open = true;
    listLogs()
      .then((found) => open && setListed(found))
      .catch((reason) => open && setReadError(errorText(reason)));
    return () => {
      open = false;
    };
  }, []);

  useEffect(() => {
    let open = true;
    for (const path of byName.slice(0, READ_AHEAD)) {
      readLog(path)
        .then((text) => open && learn(path, text))
        // An unreadable log still shows by its file name; choosing it says why.
        .catch(() => {});
    }
    return () => {
      open = false;
    };
  }, [byName]);

  // A log that cannot be read leaves the last shown text in place and says
  // why above it.
  const show = async (path: string) => {
    try {
      const text = await readLog(path);
      setReadError(null);
      setChosen(path);
      setContent(text);
      learn(path, text);
    } catch (reason) {
      setReadError(errorText(reason));
    }
  };

  return (
    <Dialog title="运行日志" wide onClose={onClose}>
      <div class="logs">
        <nav class="log-files scroll">
          {listed === null ? (
            readError === null && <p class="muted">正在读取…</p>
          ) : ordered.length === 0 ? (
            <p class="muted">暂无日志</p>
          ) : (
            ordered.map((path) => {
              const info = infos.get(path);
              const at = info?.at ?? fileNameTime(path);
              return (
                <button
                  type="button"
                  key={path}
                  class={path === chosen ? 'log-file on' : 'log-file'}
                  title={path}
                  onClick={() => show(path)}
                >
                  <span class="log-head">
                    {info?.restore && <span class="log-kind">恢复</span>}
                    <span class="log-task">{info?.taskName ?? ''}</span>
                    {info?.outcome && <span class={`log-outcome ${info.outcome.tone}`}>{info.outcome.text}</span>}
                  </span>
                  {at !== null && <span class="log-time">{formatInstant(at)}</span>}
                  <span class="log-name">{fileNameOf(path)}</span>
                </button>
              );
            })
          )}
        </nav>
        <div class="log-view">
          {readError !== null && (
            <div class="alert" role="alert">
              {readError}
            </div>
          )}
          {content === '' ? (
            <p class="muted">选择左侧日志查看内容</p>
          ) : (
            <LogRead content={content} />
          )}
        </div>
      </div>
    </Dialog>
  );
}

const showPoint = (version: string | null) => pointTitle({ version, files: 0, bytes: 0, newestModified: null }, formatInstant);

/**
 * The chosen log as a person reads it; the file's own text (with the
 * summary's record) is one click away. A file that is no run log shows as it is.
 */
function LogRead({ content }: { content: string }) {
  const { lines, errors } = logSummaryLines(readLogInfo(content), { instant: formatInstant, point: showPoint });
  if (lines.length === 0) {
    return (
      <div class="log-read scroll">
        <pre class="log-text">{content}</pre>
      </div>
    );
  }
  return (
    <div class="log-read scroll">
      <LogSummary lines={lines} errors={errors} />
      <details class="log-raw">
        <summary>查看原始日志</summary>
        <pre class="log-text">{content}</pre>
      </details>
    </div>
  );
}

function LogSummary({ lines, errors }: ReturnType<typeof logSummaryLines>) {
  return (
    <section class="log-summary card-inset" aria-label="运行摘要">
      <dl class="log-facts">
        {lines.map((line) => (
          <div class="log-fact" key={line.label}>
            <dt>{line.label}</dt>
            <dd class={line.tone ? `state ${line.tone}` : undefined}>{line.text}</dd>
          </div>
        ))}
      </dl>
      {errors.length > 0 && (
        <ul class="errors log-errors">
          {errors.map((e, i) => (
            <li key={i}>{e}</li>
          ))}
        </ul>
      )}
    </section>
  );
}
