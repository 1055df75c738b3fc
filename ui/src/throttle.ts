/**
 * Passes on the newest of a stream of values at most once per `intervalMs`:
 * the first at once, later ones when the interval since the last has passed,
 * each time the newest that came meanwhile. `cancel` drops a value still
 * waiting, so nothing arrives after the stream was declared over.
 */
export interface Throttled<T> {
  push(value: T): void;
  cancel(): void;
}

export function throttleLatest<T>(deliver: (value: T) => void, intervalMs: number, now: () => number = Date.now): Throttled<T> {
  let last = -Infinity;
  let waiting: { value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const flush = () => {
    timer = null;
    if (waiting === null) return;
    const { value } = waiting;
    waiting = null;
    last = now();
    deliver(value);
  };

  return {
    push(value: T) {
      waiting = { value };
      if (timer !== null) return;
      const wait = last + intervalMs - now();
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    cancel() {
      waiting = null;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
