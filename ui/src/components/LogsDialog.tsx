import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { fileNameOf } from '../logic';
import { Dialog } from './Dialog';

interface LogsDialogProps {
  files: string[];
  content: string;
  onContent: (text: string) => void;
  onClose: () => void;
}

export function LogsDialog({ files, content, onContent, onClose }: LogsDialogProps) {
  const [chosen, setChosen] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);

  // A log that cannot be read leaves the last shown text in place and says
  // why above it.
  const show = async (path: string) => {
    try {
      const text = await invoke<string>('read_log', { path });
      setReadError(null);
      setChosen(path);
      onContent(text);
    } catch (reason) {
      setReadError(errorText(reason));
    }
  };

  return (
    <Dialog title="运行日志" wide onClose={onClose}>
      <div class="logs">
        <nav class="log-files scroll">
          {files.length === 0 ? (
            <p class="muted">暂无日志</p>
          ) : (
            files.map((path) => (
              <button
                type="button"
                key={path}
                class={path === chosen ? 'log-file on' : 'log-file'}
                title={path}
                onClick={() => show(path)}
              >
                {fileNameOf(path)}
              </button>
            ))
          )}
        </nav>
        <div class="log-view">
          {readError !== null && (
            <div class="alert" role="alert">
              {readError}
            </div>
          )}
          {content === '' ? <p class="muted">选择左侧日志查看内容</p> : <pre class="log-text scroll">{content}</pre>}
        </div>
      </div>
    </Dialog>
  );
}
