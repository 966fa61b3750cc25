import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { logoPlugin } from './scripts/logo.js';
import { mergeRuntimeChunk } from './scripts/merge-runtime.js';
import { scaled } from './tests/timeouts.js';

// Module split of the built page. The entry holds the router, the overlay page
// (so an overlay paints without fetching more), the recording bar and react-dom;
// each lazy page gets its own chunk; the groups below name the shared pieces.
const src = (p: string) => new RegExp(`/src/${p}`);
const pkg = (names: string[]) => new RegExp(`/node_modules/(${names.join('|')})/`);

const either = (...res: RegExp[]) => new RegExp(res.map((r) => r.source).join('|'));

/** One group per named module; a group's test matches the ids it takes in. */
export const chunkGroups: { name: string; test: RegExp }[] = [
  {
    name: 'shared',
    test: either(
      pkg(['react']),
      src('(api|types|constants|time|refs)\\.ts$'),
      src('shell/(bridge|useEvent)\\.ts$'),
      /^\0rolldown\/runtime/,
    ),
  },
  {
    name: 'annotator',
    test: either(pkg(['konva', 'react-konva', 'react-reconciler', 'its-fine', 'lucide-react']), src('annotator/')),
  },
  { name: 'accelerator', test: src('accelerator/') },
  { name: 'logo', test: /\/src\/logo\.ts$|brenvik-logo\.svg$/ },
  { name: 'opener', test: src('shell/opener\\.ts$') },
  { name: 'dialogs', test: src('shell/dialogs\\.ts$') },
];

// The build lands in the build tree (BRENVIK_WEB_OUT), never in the source tree.
export default defineConfig({
  plugins: [react(), logoPlugin(), mergeRuntimeChunk('shared')],
  base: '/',
  build: {
    outDir: process.env.BRENVIK_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Everything is served from inside the executable: no inlined data URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: {
          // A group takes only the modules it names; their dependencies go where
          // their other users are (react-dom stays in the entry).
          includeDependenciesRecursively: false,
          groups: chunkGroups.map((g) => ({ name: g.name, test: (id: string) => g.test.test(id) })),
        },
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    environment: 'node',
    // Generous for a loaded machine (a vite build or a browser page takes seconds
    // there), stretched further by BRENVIK_TEST_TIMEOUT_SCALE.
    testTimeout: scaled(30_000),
    hookTimeout: scaled(60_000),
  },
});
