import { defineConfig } from '@playwright/test';

// The browser is Debian's Chromium, launched by the harness itself
// (e2e/harness.ts); Playwright never downloads one.
export default defineConfig({
  testDir: 'e2e',
  outputDir: 'test-results/output',
  timeout: 60_000,
  expect: { timeout: 15_000 },
  fullyParallel: false,
  workers: 1,
  retries: 0,
  reporter: [['list']],
  use: {
    viewport: { width: 1100, height: 760 },
    actionTimeout: 15_000,
  },
});
