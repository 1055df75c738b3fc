import { useEffect, useState } from 'preact/hooks';

/**
 * The newest value of something that changes many times a second (a run's
 * progress), held outside the page's state: a change redraws only the
 * components that show it, not the whole page with every task card.
 */
export interface Feed<T> {
  get(): T;
  set(value: T): void;
  /** Calls `listener` with each new value until the returned function is called. */
  subscribe(listener: (value: T) => void): () => void;
}

export function createFeed<T>(initial: T): Feed<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(next: T) {
      value = next;
      for (const listener of [...listeners]) listener(next);
    },
    subscribe(listener: (value: T) => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The feed's current value, redrawing the calling component when it changes. */
export function useFeed<T>(feed: Feed<T>): T {
  const [value, setValue] = useState(() => feed.get());
  useEffect(() => {
    // A value set between the first render and this subscription is not missed.
    setValue(() => feed.get());
    return feed.subscribe((next) => setValue(() => next));
  }, [feed]);
  return value;
}
