import { describe, expect, it } from 'vitest';
import { createFeed } from './feed';

describe('createFeed', () => {
  it('hands each new value to the listeners still subscribed, and keeps the newest', () => {
    const feed = createFeed<number | null>(null);
    const seen: (number | null)[] = [];
    const stop = feed.subscribe((v) => seen.push(v));
    feed.set(1);
    feed.set(2);
    stop();
    feed.set(3);
    expect(seen).toEqual([1, 2]);
    expect(feed.get()).toBe(3);
  });
});
