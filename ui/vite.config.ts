import { defineConfig, type Plugin } from 'vitest/config';

// The desktop window serves the page from its own URI scheme, whose origin a
// web view may treat as opaque. Module scripts and crossorigin links are
// fetched in CORS mode and would then be refused, so the page ships as one
// classic deferred script and a plain stylesheet link.
function classicScript(): Plugin {
  return {
    name: 'vellum-classic-script',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml(html) {
      return html.replace(/<script type="module" crossorigin /g, '<script defer ').replace(/ crossorigin(?=[ >])/g, '');
    },
  };
}

// Relative asset URLs: the built page works from the program's URI scheme
// and, in the browser tests, from any folder root over http.
export default defineConfig({
  base: './',
  plugins: [classicScript()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: 'es2022',
    rolldownOptions: {
      output: { format: 'iife' },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
