// The editor page in Debian's Chromium over a fake bridge: loading and reloading
// the pending picture, fit and zoom, the actions with their toasts, the empty state.
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { fitZoom, zoomIn, zoomOut } from '../../src/pages/editor/view';
import { patternAt } from './page/png';
import { serve, type Served } from './serve';
import { scaled } from '../timeouts';

// a page in a real browser takes seconds on a loaded machine
vi.setConfig({ testTimeout: scaled(60_000) });

let served: Served;
beforeAll(async () => {
  served = await serve(resolve(import.meta.dirname, 'page'));
}, 120_000);
afterAll(() => served?.close());

type Call = { cmd: string; headers: Record<string, string> | null };
type Png = { width: number; height: number; rgba: string };
type T = {
  __t: {
    fake: { fail(c: string, m: string): void; respond(c: string, a: unknown): void; dialogAnswer(k: string, a: string | null): void };
    setPending(w: number | null, h?: number, shift?: number): void;
    reload(): void;
    calls(): Call[];
    windowOps(): unknown[][];
    dialogs(): unknown[];
    body(cmd: string, n?: number): Promise<Png>;
    viewport(): { width: number; height: number };
  };
};

/** The editor with a pending picture of w x h (none: "no image"). */
async function editor(w: number | null, h = 0, opts: { settings?: object; clock?: boolean } = {}) {
  const { page, errors } = await served.page(opts);
  const q = new URLSearchParams({ settings: JSON.stringify(opts.settings ?? {}) });
  if (w !== null) q.set('w', String(w)), q.set('h', String(h));
  await page.goto(`${served.url}?${q}`);
  await page.waitForSelector(w === null ? '.empty-state button' : '.canvas-holder canvas');
  const t = <R>(fn: (t: T['__t']) => R | Promise<R>) => page.evaluate(`(${fn.toString()})(window.__t)`) as Promise<R>;
  const zoom = async () => Number((await page.textContent('.zoom-label'))!.replace('%', '')) / 100;
  const status = () => page.$$eval('.statusbar > span', (s) => s.map((e) => e.textContent));
  const until = (cmd: string, n = 1) =>
    page.waitForFunction(
      ([c, k]) => (window as unknown as T).__t.calls().filter((x) => x.cmd === c).length >= (k as number),
      [cmd, n] as const,
    );
  return { page, errors, t, zoom, status, until };
}

const titles = (ops: unknown[][]) => ops.filter((o) => o[0] === 'setTitle').map((o) => o[1]);

describe('editor page', () => {
  it('loads the pending picture, names its size and fits it once', async () => {
    const e = await editor(1600, 1000);
    expect(titles(await e.t((t) => t.windowOps()))).toEqual(['Brenvik – 1600 × 1000']);
    const vp = await e.t((t) => t.viewport());
    const fit = fitZoom({ width: 1600, height: 1000 }, vp);
    expect(fit).toBeLessThan(1);
    await e.page.waitForFunction((z) => document.querySelector('.zoom-label')?.textContent === `${z}%`, Math.round(fit * 100));
    const holder = await e.page.$eval('.canvas-holder', (el) => [el.clientWidth, el.clientHeight]);
    expect(Math.abs(holder[0] - 1600 * fit)).toBeLessThanOrEqual(1);
    expect(Math.abs(holder[1] - 1000 * fit)).toBeLessThanOrEqual(1);
    expect(await e.status()).toEqual(['1600 × 1000', 'Arrow']);

    // a later resize does not refit
    await e.page.setViewportSize({ width: 600, height: 500 });
    await e.page.waitForFunction((w) => (window as unknown as T).__t.viewport().width < w, vp.width);
    expect(await e.zoom()).toBe(fit);
    await e.page.setViewportSize({ width: 900, height: 700 });
    expect(e.errors).toEqual([]);
  });

  it('zooms by keys and by Ctrl+wheel over the viewport, stepping through the zoom steps', async () => {
    const e = await editor(1600, 1000);
    const fit = fitZoom({ width: 1600, height: 1000 }, await e.t((t) => t.viewport()));
    await e.page.waitForFunction((z) => document.querySelector('.zoom-label')?.textContent === `${z}%`, Math.round(fit * 100));
    const steps: [string, number][] = [];
    const press = async (key: string) => {
      await e.page.keyboard.press(key);
      steps.push([key, await e.zoom()]);
    };
    await press('Control+Equal');
    await press('Control+Equal');
    await press('Control+Minus');
    await press('Control+0');
    expect(steps.map((s) => s[1])).toEqual([zoomIn(fit), zoomIn(zoomIn(fit)), zoomOut(zoomIn(zoomIn(fit))), fit]);

    const box = (await e.page.$('.canvas-viewport'))!;
    const r = (await box.boundingBox())!;
    await e.page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
    await e.page.keyboard.down('Control');
    await e.page.mouse.wheel(0, -100);
    await e.page.waitForFunction((z) => document.querySelector('.zoom-label')?.textContent !== `${z}%`, Math.round(fit * 100));
    expect(await e.zoom()).toBe(zoomIn(fit));
    await e.page.mouse.wheel(40, 0); // sideways counts as out
    await e.page.waitForFunction((z) => document.querySelector('.zoom-label')?.textContent === `${z}%`, Math.round(zoomOut(zoomIn(fit)) * 100));
    await e.page.keyboard.up('Control');
    // without Ctrl the wheel scrolls and leaves the zoom alone
    const before = await e.zoom();
    await e.page.mouse.wheel(0, -100);
    await e.page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await e.zoom()).toBe(before);
  });

  it('"editor:reload" replaces the picture and clears shapes and history', async () => {
    const e = await editor(320, 240);
    await e.page.keyboard.press('r');
    const c = (await (await e.page.$('.canvas-holder canvas'))!.boundingBox())!;
    await e.page.mouse.move(c.x + 20, c.y + 20);
    await e.page.mouse.down();
    await e.page.mouse.move(c.x + 200, c.y + 150, { steps: 4 });
    await e.page.mouse.up();
    await e.page.waitForSelector('button[title^="Undo"]:not([disabled])');

    await e.t((t) => {
      t.setPending(200, 100, 50);
      t.reload();
    });
    await e.page.waitForFunction(() => document.querySelector('.statusbar span')?.textContent === '200 × 100');
    expect(titles(await e.t((t) => t.windowOps()))).toEqual(['Brenvik – 320 × 240', 'Brenvik – 200 × 100']);
    expect(await e.page.$eval('button[title^="Undo"]', (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    // the tool stays
    expect((await e.status())[1]).toBe('Rectangle');

    await e.page.keyboard.press('Control+s');
    await e.until('save_png');
    const png = await e.t((t) => t.body('save_png'));
    expect([png.width, png.height]).toEqual([200, 100]);
    const rgba = Buffer.from(png.rgba, 'base64');
    let wrong = 0;
    for (let y = 0; y < 100; y++)
      for (let x = 0; x < 200; x++) {
        const want = patternAt(x + 50, y);
        const i = (y * 200 + x) * 4;
        if (rgba[i] !== want[0] || rgba[i + 1] !== want[1] || rgba[i + 2] !== want[2]) wrong++;
      }
    expect(wrong).toBe(0);
    await e.page.waitForFunction(() => document.querySelector('.statusbar .toast')?.textContent?.startsWith('Saved to '));
    expect(await e.page.textContent('.statusbar .toast')).toBe('Saved to /shots/Brenvik_2026-01-01_00-00-00.png');
    expect((await e.t((t) => t.calls()))[0].headers).toBeNull();
  });

  it('shows the empty state without a pending picture, and after a failed reload', async () => {
    const e = await editor(null);
    expect(await e.page.textContent('.empty-state p')).toBe('No screenshot to edit yet.');
    await e.page.click('.empty-state button:text("Capture a region")');
    await e.until('start_capture');

    await e.t((t) => {
      t.setPending(100, 80);
      t.reload();
    });
    await e.page.waitForSelector('.canvas-holder canvas');
    await e.t((t) => {
      t.fake.respond('pending_image', new Uint8Array([1, 2, 3]).buffer);
      t.reload();
    });
    await e.page.waitForSelector('.empty-state p');
    expect(await e.page.$('.canvas-viewport')).toBeNull();
  });

  it('save as proposes the trimmed folder once, then saves to the chosen path; a cancelled dialog does nothing', async () => {
    const e = await editor(120, 90, { settings: { saveDir: ' /home/u/Shots// ', filePrefix: 'Shot' } });
    await e.page.keyboard.press('Control+Shift+S');
    await e.page.waitForFunction(() => (window as unknown as T).__t.dialogs().length === 1);
    const [opts] = (await e.t((t) => t.dialogs())) as { title: string; defaultPath: string; filters: unknown }[];
    expect(opts.title).toBe('Save screenshot');
    expect(opts.defaultPath).toMatch(/^\/home\/u\/Shots\/Shot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/);
    expect(opts.filters).toEqual([{ name: 'PNG image', extensions: ['png'] }]);
    await e.page.waitForSelector('button[title^="Save as"]:not([disabled])');
    expect(await e.t((t) => t.calls())).toEqual([]);
    expect(await e.page.$('.statusbar .toast')).toBeNull();

    await e.t((t) => t.fake.dialogAnswer('save', '/tmp/my shot é.png'));
    await e.page.click('button[title^="Save as"]');
    await e.until('save_png');
    expect((await e.t((t) => t.calls()))[0]).toEqual({ cmd: 'save_png', headers: { 'x-path': '%2Ftmp%2Fmy%20shot%20%C3%A9.png' } });
    await e.page.waitForSelector('.statusbar .toast');
    expect(await e.page.textContent('.statusbar .toast')).toBe('Saved to /tmp/my shot é.png');
  });

  it('Escape closes the window only when no shape is selected', async () => {
    const e = await editor(320, 240);
    await e.page.keyboard.press('n');
    const c = (await (await e.page.$('.canvas-holder canvas'))!.boundingBox())!;
    await e.page.mouse.click(c.x + 60, c.y + 60);
    expect(await e.status()).toEqual(['320 × 240', 'Numbered marker', 'next: 2']);
    await e.page.keyboard.press('v');
    await e.page.mouse.click(c.x + 60, c.y + 60);
    await e.page.waitForSelector('button[title="Delete selected (Del)"]:not([disabled])');
    await e.page.keyboard.press('Escape');
    await e.page.waitForSelector('button[title="Delete selected (Del)"][disabled]');
    const closes = async () => (await e.t((t) => t.windowOps())).filter((o) => o[0] === 'close').length;
    expect(await closes()).toBe(0);
    await e.page.keyboard.press('Escape');
    await e.page.waitForFunction(() => (window as unknown as T).__t.windowOps().some((o) => o[0] === 'close'));
  });

  it('a success toast lasts 2.5 s, a failure toast 6 s', async () => {
    const e = await editor(120, 90, { clock: true });
    await e.page.clock.pauseAt((await e.page.evaluate(() => Date.now())) + 1000);
    await e.page.keyboard.press('Control+c');
    await e.page.waitForSelector('.statusbar .toast');
    expect(await e.page.$eval('.statusbar .toast', (el) => [el.className, el.textContent])).toEqual([
      'toast',
      'Copied to clipboard',
    ]);
    await e.page.clock.runFor(2499);
    expect(await e.page.$('.statusbar .toast')).not.toBeNull();
    await e.page.clock.runFor(2);
    await e.page.waitForSelector('.statusbar .toast', { state: 'detached' });

    await e.t((t) => t.fake.fail('copy_png', 'cannot copy the image: no clipboard'));
    await e.page.keyboard.press('Control+c');
    await e.page.waitForSelector('.statusbar .toast.error');
    expect(await e.page.textContent('.statusbar .toast')).toBe('cannot copy the image: no clipboard');
    await e.page.clock.runFor(5999);
    expect(await e.page.$('.statusbar .toast')).not.toBeNull();
    await e.page.clock.runFor(2);
    await e.page.waitForSelector('.statusbar .toast', { state: 'detached' });
    await e.page.close();
  });
});
