import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { throttleLatest } from './throttle';

describe('throttleLatest', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('passes the first value at once, then the newest once per interval', () => {
    const seen: number[] = [];
    const t = throttleLatest((v: number) => seen.push(v), 100, () => Date.now());
    t.push(1);
    t.push(2);
    t.push(3);
    expect(seen).toEqual([1]);
    vi.advanceTimersByTime(99);
    expect(seen).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([1, 3]);
    vi.advanceTimersByTime(500);
    t.push(4);
    expect(seen).toEqual([1, 3, 4]);
  });

  it('drops a waiting value once cancelled', () => {
    const seen: number[] = [];
    const t = throttleLatest((v: number) => seen.push(v), 100, () => Date.now());
    t.push(1);
    t.push(2);
    t.cancel();
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([1]);
  });
});
