import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText as toText, invoke, listen } from '../bridge';
import type { AppConfig } from '../types';

/** How long the note after a successful save stays. */
const NOTE_MS = 2500;

// The first answers the page needs, asked for as soon as the script runs
// rather than after the first render: the window waits for them before it
// shows, and a hidden page runs its effects late.
let firstLoad: { config: Promise<AppConfig>; dataDir: Promise<string> } | null = null;

export function startFirstLoad() {
  const config = invoke<AppConfig>('get_config');
  const dataDir = invoke<string>('get_data_dir');
  // Seen by reload(); kept from counting as unhandled meanwhile.
  config.catch(() => {});
  dataDir.catch(() => {});
  firstLoad = { config, dataDir };
}

export interface Configuration {
  config: AppConfig | null;
  /** Until the first answer (or the failure to get one). */
  loading: boolean;
  /** What the banner says, or the loading screen when nothing loaded. */
  errorText: string | null;
  setErrorText: (text: string | null) => void;
  /** Puts a refusal into the banner. */
  fail: (reason: unknown) => void;
  /** Handlers run after awaits; they read the settings as they are then. */
  configRef: { readonly current: AppConfig | null };
  dataDir: string;
  reload: () => Promise<void>;
  /** Settles once the first configuration is in; never when it could not be read. */
  firstConfig: Promise<AppConfig>;
  note: string | null;
  /** A short confirmation that goes away by itself. */
  setNote: (text: string | null) => void;
}

/** The tasks and settings as the core has them, kept current. */
export function useConfiguration(): Configuration {
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [dataDir, setDataDir] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const configRef = useRef<AppConfig | null>(null);
  configRef.current = config;
  const [first] = useState(() => {
    let resolve: (config: AppConfig) => void = () => {};
    const promise = new Promise<AppConfig>((r) => (resolve = r));
    return { promise, resolve };
  });

  const fail = useCallback((reason: unknown) => setErrorText(toText(reason)), []);

  const reload = useCallback(async () => {
    const early = firstLoad;
    firstLoad = null;
    const next = await (early?.config ?? invoke<AppConfig>('get_config'));
    setConfig(next);
    configRef.current = next;
    try {
      setDataDir(await (early?.dataDir ?? invoke<string>('get_data_dir')));
    } catch {
      // The data folder line is informational; the page works without it.
    }
  }, []);

  useEffect(() => {
    const loaded = reload();
    loaded.catch(fail).finally(() => setLoading(false));
    loaded.then(() => configRef.current !== null && first.resolve(configRef.current)).catch(() => {});
  }, [reload]);

  useEffect(() => {
    if (note === null) return;
    const timer = setTimeout(() => setNote(null), NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);

  // A task saved from a script or the command line, or a run's outcome,
  // shows here at once.
  useEffect(() => {
    try {
      return listen<null>('config-changed', () => {
        reload().catch(fail);
      });
    } catch (reason) {
      fail(reason);
    }
  }, [reload]);

  return {
    config,
    loading,
    errorText,
    setErrorText,
    fail,
    configRef,
    dataDir,
    reload,
    firstConfig: first.promise,
    note,
    setNote,
  };
}
