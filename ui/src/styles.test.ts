import { readFileSync } from 'node:fs';
import postcss from 'postcss';
import { describe, expect, it } from 'vitest';

// A rule left open swallows every rule after it as nested rules: browsers
// accept that silently and the page just loses its layout further down.
describe('styles.css', () => {
  const text = readFileSync(new URL('./styles.css', import.meta.url), 'utf8');

  it('parses with every block closed', () => {
    expect(() => postcss.parse(text)).not.toThrow();
  });

  it('keeps its rules at the top level', () => {
    const nested: string[] = [];
    postcss.parse(text).walkRules((rule) => {
      if (rule.parent?.type === 'rule') nested.push(rule.selector);
    });
    expect(nested).toEqual([]);
  });
});
