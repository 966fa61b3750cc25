import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build lands in the build tree (BRENVIK_WEB_OUT), never in the source tree.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: process.env.BRENVIK_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
  },
  test: {
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    environment: 'node',
  },
});
