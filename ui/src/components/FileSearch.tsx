import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, findFiles, folderOfCopy, openFolder, pickPath } from '../bridge';
import { formatInstant } from '../format';
import { SEARCH_DEBOUNCE_MS, isSearchKey, searchNotes, versionDetail, versionLabel } from '../search';
import type { BackupTask, FileVersion, FindAnswer, FoundFile } from '../types';

interface FileSearchProps {
  tasks: BackupTask[];
  /** A dialog is open: the keys that reach the box are the dialog's. */
  inert: boolean;
  onRestore: (task: BackupTask, path: string, version: string | null, destination: string | null) => void;
}

/** The header's search box: every task's backup and kept versions, answered as one types. */
export function FileSearch({ tasks, inert, onRestore }: FileSearchProps) {
  const [query, setQuery] = useState('');
  const [answer, setAnswer] = useState<FindAnswer | null>(null);
  const [searching, setSearching] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const box = useRef<HTMLInputElement>(null);
  // Only the answer to the latest query is shown; earlier ones arrive late.
  const asked = useRef(0);

  useEffect(() => {
    if (inert) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      const t = e.target;
      const inField = t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
      if (!isSearchKey(e, inField)) return;
      e.preventDefault();
      box.current?.focus();
      box.current?.select();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [inert]);

  useEffect(() => {
    const text = query.trim();
    const id = ++asked.current;
    if (text === '') {
      setAnswer(null);
      setSearching(false);
      setFailure(null);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      findFiles(text, 200)
        .then((found) => {
          if (id !== asked.current) return;
          setAnswer(found);
          setFailure(null);
        })
        .catch((reason) => id === asked.current && setFailure(errorText(reason)))
        .finally(() => id === asked.current && setSearching(false));
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const taskOf = (id: string) => tasks.find((t) => t.id === id);

  const restoreTo = async (file: FoundFile, v: FileVersion) => {
    const task = taskOf(file.taskId);
    if (!task) return;
    try {
      const picked = await pickPath(true);
      if (picked !== null) onRestore(task, file.path, v.stamp, picked);
    } catch (reason) {
      setFailure(errorText(reason));
    }
  };

  const showFolder = async (file: FoundFile, v: FileVersion) => {
    try {
      const folder = await folderOfCopy(file.taskId, file.path, v.stamp);
      await openFolder(folder);
    } catch (reason) {
      setFailure(errorText(reason));
    }
  };

  const open = query.trim() !== '';
  return (
    <div class="search">
      <input
        ref={box}
        type="search"
        class="input search-box"
        aria-label="在备份中查找文件"
        placeholder="在备份中查找文件…"
        value={query}
        onInput={(e) => setQuery(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && query !== '') {
            e.preventDefault();
            setQuery('');
          }
        }}
      />
      {open && (
        <section class="search-results scroll" aria-label="查找结果" aria-busy={searching}>
          {failure !== null && (
            <div class="alert" role="alert">
              {failure}
            </div>
          )}
          {answer === null ? (
            <p class="muted">正在查找…</p>
          ) : (
            <>
              <ul class="found-list">
                {answer.results.map((file) => (
                  <li key={`${file.taskId}/${file.path}`} class="found">
                    <div class="found-head">
                      <span class="found-path" title={file.path}>
                        {file.path}
                      </span>
                      {file.deleted && <span class="badge deleted">已删除</span>}
                      <span class="found-task muted">{file.taskName}</span>
                    </div>
                    <ul class="found-versions">
                      {file.versions.map((v) => (
                        <li key={v.stamp ?? ''} class="found-version">
                          <span class="found-version-title">{versionLabel(v, formatInstant)}</span>
                          <span class="found-version-detail muted">{versionDetail(v, formatInstant)}</span>
                          <span class="found-actions">
                            <button
                              type="button"
                              class="btn small"
                              onClick={() => {
                                const task = taskOf(file.taskId);
                                if (task) onRestore(task, file.path, v.stamp, null);
                              }}
                            >
                              恢复
                            </button>
                            <button type="button" class="btn small" onClick={() => void restoreTo(file, v)}>
                              恢复到…
                            </button>
                            <button type="button" class="btn ghost small" onClick={() => void showFolder(file, v)}>
                              在文件夹中显示
                            </button>
                          </span>
                        </li>
                      ))}
                    </ul>
                  </li>
                ))}
              </ul>
              {searchNotes(answer).map((note) => (
                <p key={note} class="search-note muted">
                  {note}
                </p>
              ))}
            </>
          )}
        </section>
      )}
    </div>
  );
}
