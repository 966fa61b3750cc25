// Builds a test page with Vite into a temporary folder and serves it on loopback.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { serveFolder } from '../../static-server';

export interface Served {
  url: string;
  close(): Promise<void>;
}

const webRoot = fileURLToPath(new URL('../../..', import.meta.url));

/** `page` is the test page's HTML file relative to web/. */
export async function buildAndServe(page: string): Promise<Served> {
  const out = mkdtempSync(join(tmpdir(), 'brenvik-settings-page-'));
  await build({
    root: webRoot,
    configFile: false,
    logLevel: 'silent',
    plugins: [react()],
    build: { outDir: out, emptyOutDir: true, minify: false, rolldownOptions: { input: join(webRoot, page) } },
  });
  const server = await serveFolder(out);
  return {
    url: server.url + page,
    async close() {
      await server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}
