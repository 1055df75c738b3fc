import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from './bridge';

export const BATTERY_WAIT = '使用电池，定时备份将在接通电源后进行';

export interface PowerStatus {
  onBattery: boolean;
  /** On battery with pauseOnBattery on: scheduled runs wait for mains. */
  paused: boolean;
}

/** The card's line for a task whose scheduled runs wait: nothing otherwise. */
export function batteryLine(paused: boolean, task: { enabled: boolean; schedule: unknown }): string | null {
  return paused && task.enabled && task.schedule !== null ? BATTERY_WAIT : null;
}

/** Whether scheduled runs wait for mains now, as the core says it and each time it changes. */
export function usePowerPaused(): boolean {
  const [paused, setPaused] = useState(false);
  useEffect(() => {
    const ask = () => {
      invoke<PowerStatus>('power_status')
        .then((s) => setPaused(s.paused))
        .catch(() => {
          // An older core: nothing waits.
        });
    };
    ask();
    let stops: (() => void)[] = [];
    try {
      stops = [listen<PowerStatus>('power-changed', (s) => setPaused(s.paused)), listen<null>('config-changed', ask)];
    } catch {
      // No host: the page shows its own error for that.
    }
    return () => stops.forEach((stop) => stop());
  }, []);
  return paused;
}
