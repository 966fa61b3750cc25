// Builds the overlay test page with Vite, serves it on 127.0.0.1 under the
// application's content security policy, and drives it in Debian's Chromium.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import type { Browser } from 'playwright-core';
import { build } from 'vite';
import { launchChromium } from '../chromium';
import { serveFolder } from '../static-server';

const here = resolve(import.meta.dirname);

export interface Served {
  url: string;
  browser: Browser;
  close(): Promise<void>;
}

export async function serveFixture(): Promise<Served> {
  const out = await mkdtemp(join(tmpdir(), 'brenvik-overlay-'));
  await build({
    configFile: false,
    root: join(here, 'fixture'),
    base: '/',
    logLevel: 'error',
    plugins: [
      react(),
      {
        // The overlay's lazy annotator is replaced by a stub that records its props.
        name: 'stub-inplace-editor',
        enforce: 'pre',
        resolveId(source) {
          return /\/inplace\/InPlaceEditor(\.tsx)?$/.test(source) ? join(here, 'fixture', 'StubEditor.tsx') : null;
        },
      },
    ],
    build: { outDir: out, emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false }, minify: false },
  });

  const server = await serveFolder(out);
  const browser = await launchChromium();
  return {
    url: server.url,
    browser,
    async close() {
      await browser.close();
      await server.close();
      await rm(out, { recursive: true, force: true });
    },
  };
}
