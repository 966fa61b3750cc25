// Builds a test page with Vite, serves it under the application's content
// security policy, and opens Debian's Chromium on it.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { launchChromium } from '../chromium';
import { serveFolder } from '../static-server';

const VIEWPORT = { width: 900, height: 700 };

export interface Served {
  url: string;
  browser: Browser;
  /** A fresh page; its script errors are collected in `errors`. */
  open(viewport: { width: number; height: number }): Promise<{ page: Page; errors: string[] }>;
  /**
   * The page for one test: with a fake clock a fresh one (the test closes it),
   * otherwise one page reused by every test, since making a page costs seconds.
   */
  page(opts: { clock?: boolean }): Promise<{ page: Page; errors: string[] }>;
  close(): Promise<void>;
}

export async function serve(root: string): Promise<Served> {
  const out = await mkdtemp(join(tmpdir(), 'brenvik-page-'));
  await build({
    configFile: false,
    root,
    base: '/',
    logLevel: 'error',
    plugins: [react()],
    build: { outDir: out, emptyOutDir: true, minify: false, assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  });
  const server = await serveFolder(out);
  const browser = await launchChromium();
  const open = async (viewport: { width: number; height: number }) => {
    const page = await browser.newPage({ viewport, deviceScaleFactor: 1 });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    return { page, errors };
  };
  let shared: { page: Page; errors: string[] } | undefined;
  return {
    url: server.url,
    browser,
    open,
    async page({ clock }) {
      if (clock) {
        const fresh = await open(VIEWPORT);
        await fresh.page.clock.install();
        return fresh;
      }
      shared ??= await open(VIEWPORT);
      shared.errors.length = 0;
      return shared;
    },
    async close() {
      await browser.close();
      await server.close();
      await rm(out, { recursive: true, force: true });
    },
  };
}
