// The built page as the shell serves it: the module set, the HTML document, and
// real Chromium loading it under the content security policy with a stand-in bridge.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from '../chromium';
import { APP_CSP } from '../static-server';

const WEB = path.resolve(__dirname, '../..');
const CSP = APP_CSP;

// The module table: each built file must be exactly one of these.
const TABLE: [entry: string, pattern: RegExp][] = [
  ['page', /^index\.html$/],
  ['entry', /^assets\/index-[\w-]+\.js$/],
  ['shared', /^assets\/shared-[\w-]+\.js$/],
  ['annotator', /^assets\/annotator-[\w-]+\.js$/],
  ['in-place', /^assets\/InPlaceEditor-[\w-]+\.js$/],
  ['editor', /^assets\/Editor-[\w-]+\.js$/],
  ['settings', /^assets\/SettingsPage-[\w-]+\.js$/],
  ['accelerator', /^assets\/accelerator-[\w-]+\.js$/],
  ['welcome', /^assets\/Welcome-[\w-]+\.js$/],
  ['recorder', /^assets\/Recorder-[\w-]+\.js$/],
  ['update', /^assets\/UpdateNotice-[\w-]+\.js$/],
  ['logo picture', /^assets\/logo-[\w-]+\.svg$/],
  ['logo module', /^assets\/logo-[\w-]+\.js$/],
  ['opener', /^assets\/opener-[\w-]+\.js$/],
  ['dialogs', /^assets\/dialogs-[\w-]+\.js$/],
  ['stylesheet', /^assets\/index-[\w-]+\.css$/],
];

let out: string;
let files: string[];
let moduleIds: string[];
let server: Server;
let origin: string;
let browser: Browser;

function listFiles(dir: string, prefix = ''): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full, `${prefix}${name}/`) : [`${prefix}${name}`];
  });
}

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

beforeAll(async () => {
  out = mkdtempSync(path.join(tmpdir(), 'brenvik-web-'));
  const result = await build({
    root: WEB,
    configFile: path.join(WEB, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir: out, emptyOutDir: true },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => ('output' in r ? r.output : []));
  moduleIds = outputs.flatMap((o) => (o.type === 'chunk' ? o.moduleIds : []));
  files = listFiles(out).sort();

  server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    if (rel === 'favicon.ico') {
      res.writeHead(204).end(); // the browser's own request, not the page's
      return;
    }
    const file = path.join(out, rel);
    if (!file.startsWith(out) || !files.includes(rel)) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, ...(type === 'text/html' ? { 'Content-Security-Policy': CSP } : {}) });
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
  if (out) rmSync(out, { recursive: true, force: true });
});

describe('the built page', () => {
  it('is the fixed set of modules, one file per table entry', () => {
    const unmatched = files.filter((f) => !TABLE.some(([, re]) => re.test(f)));
    expect(unmatched).toEqual([]);
    for (const [entry, re] of TABLE) {
      const hits = files.filter((f) => re.test(f));
      // The annotator module appears once a page uses the annotator.
      const expected = entry === 'annotator' && !moduleIds.some((id) => id.includes('/src/annotator/')) ? 0 : 1;
      expect(hits, entry).toHaveLength(expected);
    }
  });

  it('has no inline script or style and loads entry, shared module and stylesheet from its head', () => {
    const html = readFileSync(path.join(out, 'index.html'), 'utf8');
    expect(html).toMatch(/^<!doctype html>\s*<html lang="en">/i);
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    expect(head).toMatch(/<meta charset="UTF-8"/);
    expect(head).toMatch(/<title>Brenvik<\/title>/);
    expect(head).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/);
    expect(head).toMatch(/<link rel="modulepreload" crossorigin href="\/assets\/shared-[\w-]+\.js">/);
    expect(head).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    expect(html).not.toMatch(/<style|\sstyle=/);
    // until the page's first render it says it is loading (the shell waits for that)
    expect(html).toMatch(/<body>\s*<div id="root"><div class="loading"><\/div><\/div>\s*<\/body>/);
    // The bundler's helper chunk is folded into the shared module.
    expect(html).not.toMatch(/rolldown-runtime/);
  });

  it('draws the logo as a superellipse with the white emblem', () => {
    const svg = readFileSync(path.join(out, files.find((f) => f.endsWith('.svg'))!), 'utf8');
    expect(svg).toMatch(/viewBox="0 0 1024 1024"/);
    const points = svg.match(/points="([^"]+)"/)![1].split(' ').map((p) => p.split(',').map(Number));
    for (const [x, y] of points) {
      const v = Math.abs((x - 512) / 504) ** 4 + Math.abs((y - 512) / 504) ** 4;
      expect(v).toBeCloseTo(1, 1);
    }
    expect(svg).toMatch(/fill="#00A3D6"/);
    expect(svg).toMatch(/stroke="#fff" stroke-width="108" stroke-linecap="round" stroke-linejoin="round"/);
  });
});

/** A page with the stand-in bridge installed at document start, as the shell does. */
async function openWindow(label: string, answers: Record<string, unknown>) {
  const page: Page = await browser.newPage();
  const problems: string[] = [];
  const fetched: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
  await page.addInitScript(
    ({ label, answers }) => {
      const listeners: Record<string, ((p: unknown) => void)[]> = {};
      const w = window as unknown as Record<string, unknown>;
      const calls: string[] = [];
      w.__calls = calls;
      w.__emit = (event: string, payload: unknown) => (listeners[event] ?? []).forEach((h) => h(payload));
      document.addEventListener('securitypolicyviolation', (e) => calls.push(`csp:${e.violatedDirective}`));
      w.__BRENVIK__ = {
        label,
        invoke: async (cmd: string) => {
          calls.push(cmd);
          return answers[cmd] ?? null;
        },
        listen: async (event: string, h: (p: unknown) => void) => {
          (listeners[event] ??= []).push(h);
          return () => {};
        },
        window: { label },
        opener: { openUrl: async (u: string) => void calls.push(`open:${u}`), revealItemInDir: async () => {} },
        dialog: { save: async () => null, open: async () => null },
      };
    },
    { label, answers },
  );
  await page.goto(`${origin}/index.html`);
  return { page, problems, fetched };
}

const modulesOf = (paths: string[]) =>
  [...new Set(paths.filter((p) => p.startsWith('/assets/')).map((p) => TABLE.find(([, re]) => re.test(p.slice(1)))?.[0] ?? p))].sort();

describe('in Chromium under the page policy', () => {
  it('the update popover shows its status and logo, fetching only its modules', async () => {
    const { page, problems, fetched } = await openWindow('update', {
      update_status: { currentVersion: '1.0.2', available: '1.1.0', checkedAt: 1, phase: { phase: 'idle' }, justUpdated: false },
    });
    await page.waitForSelector('.update-notice h1');
    expect(await page.textContent('.update-notice h1')).toBe('Brenvik 1.1.0 is available');
    await page.waitForFunction(() => (document.querySelector('.update-logo') as HTMLImageElement).naturalWidth > 0);
    expect(await page.evaluate(() => document.documentElement.dataset.window)).toBe('update');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    expect(await page.evaluate(() => (window as unknown as { __calls: string[] }).__calls)).toEqual(
      expect.arrayContaining(['update_status', 'update_ready']),
    );
    expect(modulesOf(fetched)).toEqual(
      ['entry', 'logo module', 'logo picture', 'opener', 'shared', 'stylesheet', 'update'].sort(),
    );
    expect(problems).toEqual([]);
    await page.close();
  }, 60_000);

  it('the recording bar follows the recording events', async () => {
    const { page, problems, fetched } = await openWindow('recorder', {
      recording_status: { recording: false, startedMs: 0, path: '' },
    });
    await page.waitForSelector('.record-bar.phase-starting');
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.record-bar')!).width)).toBe('400px');
    await page.evaluate(() =>
      (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('recording:started', {
        recording: true,
        startedMs: Date.now() - 65_000,
        path: '/v/a.mp4',
      }),
    );
    await page.waitForSelector('.record-bar.phase-recording .rec-dot.live');
    expect(await page.textContent('.rec-time')).toBe('01:05');
    await page.click('button.stop');
    await page.waitForSelector('.record-bar.phase-stopping');
    expect(await page.evaluate(() => (window as unknown as { __calls: string[] }).__calls)).toContain('stop_recording');
    expect(modulesOf(fetched)).toEqual(['entry', 'recorder', 'shared', 'stylesheet']);
    expect(problems).toEqual([]);
    await page.close();
  }, 60_000);

  it('an overlay window gets the overlay rules without a lazy module', async () => {
    const { page, problems } = await openWindow('overlay-1', {});
    await page.waitForFunction(() => document.documentElement.dataset.window === 'overlay');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(0, 0, 0)');
    expect(await page.evaluate(() => getComputedStyle(document.body).cursor)).toBe('crosshair');
    expect(problems.filter((p) => /Content Security Policy|Refused/.test(p))).toEqual([]);
    await page.close();
  }, 60_000);

  it.each([
    ['light', 'rgb(245, 245, 247)', '#fff'],
    ['dark', 'rgb(28, 28, 30)', '#2c2c2e'],
  ] as const)('the settings window follows a %s desktop; the toolbars do not', async (scheme, bg, card) => {
    const page = await browser.newPage({ colorScheme: scheme });
    await page.addInitScript(() => {
      const w = window as unknown as Record<string, unknown>;
      w.__BRENVIK__ = {
        label: 'main',
        invoke: () => new Promise(() => {}), // the page stays loading: only the tokens matter here
        listen: async () => () => {},
        window: { label: 'main' },
        opener: {},
        dialog: {},
      };
    });
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.window === 'main');
    const token = (name: string) =>
      page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(bg);
    expect(await token('--card')).toBe(card);
    expect(await token('--toolbar')).toBe('#2b2b2e');
    expect(await token('--canvas-bg')).toBe('#1c1c1e');
    await page.close();
  }, 60_000);
});
