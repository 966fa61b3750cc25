// The overlay page in a real browser engine against a fake bridge.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { OverlayInfo } from '../../src/types';
import { serveFixture, type Served } from './browser';
import { pageSettled, scaled } from '../timeouts';

let served: Served;
let decoder: Page;

beforeAll(async () => {
  served = await serveFixture();
  decoder = await served.browser.newPage();
}, 120_000);

afterAll(async () => {
  await served?.close();
});

const info = (o: Partial<OverlayInfo> = {}): OverlayInfo => ({
  id: 1,
  name: 'DP-1',
  x: 0,
  y: 0,
  width: 800,
  height: 600,
  scale: 2,
  primary: true,
  imageWidth: 1600,
  imageHeight: 1200,
  session: 1,
  preselectFull: false,
  mode: 'screenshot',
  ...o,
});

interface Call {
  cmd: string;
  args: unknown;
}

async function open(setup: Record<string, unknown> = {}): Promise<Page> {
  const page = await served.browser.newPage({ viewport: { width: 800, height: 600 }, deviceScaleFactor: 1 });
  await page.goto(served.url);
  await page.evaluate((s) => (window as any).__overlay.setup(s), setup);
  await page.waitForFunction(() => (window as any).__overlay.fake.listenerCount('capture:reset') > 0);
  return page;
}

const calls = (page: Page): Promise<Call[]> => page.evaluate(() => (window as any).__overlay.calls());
const callsOf = async (page: Page, cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd);

/** Waits until the page has sent `cmd` at least `count` times. */
async function sent(page: Page, cmd: string, count = 1): Promise<Call[]> {
  await page.waitForFunction(
    ([c, n]) => (window as any).__overlay.fake.callsOf(c).length >= n,
    [cmd, count] as const,
    { timeout: scaled(30_000) },
  );
  return callsOf(page, cmd);
}

const settle = pageSettled;

async function startSession(page: Page, i: OverlayInfo, readyCount = 1) {
  await page.evaluate((x) => (window as any).__overlay.start(x), i);
  await sent(page, 'overlay_ready', readyCount);
}

async function drag(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 4 });
  await page.mouse.up();
}

/** The composited window's pixels at the given points, read from a screenshot. */
async function screenPixels(page: Page, points: [number, number][]): Promise<number[][]> {
  const png = (await page.screenshot({ type: 'png' })).toString('base64');
  return decoder.evaluate(
    async ([b64, pts]) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const ctx = c.getContext('2d')!;
      ctx.drawImage(bmp, 0, 0);
      return pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
    },
    [png, points] as const,
  );
}

const blockColor = (page: Page, x: number, y: number): Promise<number[]> =>
  page.evaluate(([x, y]) => (window as any).__overlay.blockColor(x, y), [x, y] as const);

const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]) <= 2);

describe('overlay page', { timeout: scaled(60_000) }, () => {
  it('paints the frozen image before reporting ready, dimmed, and ignores repeats and other monitors', async () => {
    const page = await open({ settings: { afterCapture: 'editor' } });
    await startSession(page, info());
    const cmds = (await calls(page)).map((c) => c.cmd);
    expect(cmds.indexOf('overlay_pixels')).toBeLessThan(cmds.indexOf('overlay_ready'));
    expect(cmds.indexOf('get_settings')).toBeLessThan(cmds.indexOf('overlay_ready'));
    expect(await callsOf(page, 'overlay_ready')).toEqual([{ cmd: 'overlay_ready', args: { monitorId: 1 } }]);

    // The image layer holds the image at its own resolution.
    const image = await page.evaluate(() => {
      const c = document.querySelector<HTMLCanvasElement>('canvas[data-layer="image"]')!;
      return { w: c.width, h: c.height, px: Array.from(c.getContext('2d')!.getImageData(150, 250, 1, 1).data) };
    });
    expect(image).toEqual({ w: 1600, h: 1200, px: [...(await blockColor(page, 150, 250)), 255] });

    // On screen: scaled to the window, dimmed all over before a selection exists.
    const [shown] = await screenPixels(page, [[75, 125]]);
    const c = await blockColor(page, 150, 250);
    expect(near(shown, c.map((v) => v * 0.55))).toBe(true);

    const hint = page.locator('.overlay-hint');
    expect(await hint.textContent()).toBe('Drag to select an area \u00a0·\u00a0 Esc to cancel');
    expect(await hint.locator('kbd').textContent()).toBe('Esc');

    await page.evaluate((i) => {
      const o = (window as any).__overlay;
      o.emit('capture:start', i);
      o.emit('capture:start', { ...i, id: 2, session: 2 });
    }, info());
    await settle(page);
    expect(await callsOf(page, 'overlay_pixels')).toHaveLength(1);
    expect(await page.evaluate(() => (window as any).__overlay.violations)).toEqual([]);
    await page.close();
  });

  it('starts a session it missed through overlay_info, and releases its canvases at the reset', async () => {
    const page = await open({ mountInfo: info({ session: 4 }) });
    await sent(page, 'overlay_ready');
    expect(await page.locator('.overlay-hint').count()).toBe(1);

    await page.evaluate(() => (window as any).__overlay.emit('capture:reset'));
    await page.waitForSelector('.overlay-hint', { state: 'detached' });
    const sizes = await page.evaluate(() =>
      [...document.querySelectorAll('canvas')].map((c) => [c.width, c.height]),
    );
    expect(sizes).toEqual([[0, 0]]);
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-layer="selection"] > *')].filter((e) => e.style.display !== 'none'),
    );
    expect(shown).toHaveLength(0);

    await startSession(page, info({ session: 5, imageWidth: 800, imageHeight: 600 }), 2);
    expect(await page.evaluate(() => document.querySelector('canvas')!.width)).toBe(800);
    await page.close();
  });

  it('drops a frame that arrives after the session was reset, so a stale overlay is never shown', async () => {
    const page = await open({ holdPixels: true });
    await page.evaluate((i) => (window as any).__overlay.start(i), info());
    await sent(page, 'overlay_pixels');
    await page.evaluate(() => {
      (window as any).__overlay.emit('capture:reset');
      (window as any).__overlay.releasePixels();
    });
    await settle(page);
    expect(await callsOf(page, 'overlay_ready')).toHaveLength(0);
    expect(await page.evaluate(() => document.querySelector('canvas')!.width)).toBe(0);
    await page.close();
  });

  it('takes a selection while its own copy of the image is still on the way', async () => {
    // The window shows the frozen image natively before the page has it: a drag
    // made then is the user's selection, not lost.
    for (const afterCapture of ['save', 'editor']) {
      const page = await open({ settings: { afterCapture }, holdPixels: true });
      await page.evaluate((i) => (window as any).__overlay.start(i), info());
      await sent(page, 'overlay_pixels');
      await page.waitForSelector('.overlay-hint');
      await drag(page, [10, 20], [110, 70]);
      if (afterCapture === 'save') {
        const [finish] = await sent(page, 'finish_region');
        expect(finish.args).toEqual({ region: { monitorId: 1, x: 20, y: 40, width: 200, height: 100 } });
      } else {
        await sent(page, 'begin_annotation');
        expect(await page.locator('.inplace').count()).toBe(0); // it needs the page's copy
        await page.evaluate(() => (window as any).__overlay.releasePixels());
        await page.waitForSelector('.inplace');
        await sent(page, 'overlay_ready');
      }
      await page.close();
    }
  });

  it('holds input given before its record is in and acts on it in order once it is', async () => {
    const page = await open({ settings: { afterCapture: 'save' }, holdSettings: true });
    await page.evaluate((i) => (window as any).__overlay.start(i), info());
    await sent(page, 'get_settings');
    await drag(page, [10, 20], [60, 45]);
    await drag(page, [10, 20], [110, 70]); // the first drag's hand-off makes this one moot
    await settle(page);
    expect(await callsOf(page, 'finish_region')).toHaveLength(0);
    await page.evaluate(() => (window as any).__overlay.releaseSettings());
    const [finish] = await sent(page, 'finish_region');
    expect(finish.args).toEqual({ region: { monitorId: 1, x: 20, y: 40, width: 100, height: 50 } });
    await settle(page);
    expect(await callsOf(page, 'finish_region')).toHaveLength(1);
    await page.close();
  });

  it('gives a kept key after the older pointer events the engine delivers behind it', async () => {
    // A busy page gets a key ahead of the pointer events queued before it: here
    // the tool key pressed after a selection arrives before the selection's press.
    const page = await open({ settings: { afterCapture: 'editor' }, holdSettings: true, holdSync: true });
    await page.evaluate((i) => (window as any).__overlay.start(i), info());
    await sent(page, 'get_settings');
    await page.evaluate(async (wait) => {
      const o = (window as any).__overlay;
      const selection = o.selection();
      // The key is the newer: its time stamp after the release's.
      while (performance.now() <= selection[2].timeStamp);
      const key = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'r', code: 'KeyR' });
      document.body.dispatchEvent(key);
      (window as any).__overlay.releaseSettings();
      const fake = o.fake;
      // The press comes while the page asks the shell (or, if it never asks, at last).
      const until = performance.now() + wait;
      while (!fake.windowCalls.some((c: any) => c.op === 'syncInput') && performance.now() < until) {
        await new Promise((ok) => setTimeout(ok, 5));
      }
      o.give(...selection);
      (window as any).__overlay.releaseSync();
    }, scaled(5_000));
    await sent(page, 'begin_annotation');
    await page.waitForFunction(() => ((window as any).__editorGot ?? []).length >= 1);
    expect(await page.evaluate(() => (window as any).__editorGot)).toEqual(['key r']);
    expect((await page.evaluate(() => (window as any).__editor)).crop).toEqual({ x: 200, y: 200, width: 400, height: 200 });
    await page.close();
  });

  it('makes a key wait for the older pointer events also while nothing is held', async () => {
    // The page took its session and holds nothing: a tool key pressed after a
    // selection still comes ahead of it, and must not be lost to the select phase.
    const page = await open({ settings: { afterCapture: 'editor' }, holdSync: true });
    await startSession(page, info());
    await page.evaluate(async (wait) => {
      const o = (window as any).__overlay;
      const selection = o.selection();
      while (performance.now() <= selection[2].timeStamp);
      document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'r', code: 'KeyR' }));
      const fake = o.fake;
      const until = performance.now() + wait;
      while (!fake.windowCalls.some((c: any) => c.op === 'syncInput') && performance.now() < until) {
        await new Promise((ok) => setTimeout(ok, 5));
      }
      o.give(...selection);
      (window as any).__overlay.releaseSync();
    }, scaled(5_000));
    await sent(page, 'begin_annotation');
    await page.waitForFunction(() => ((window as any).__editorGot ?? []).length >= 1);
    expect(await page.evaluate(() => (window as any).__editorGot)).toEqual(['key r']);
    expect((await page.evaluate(() => (window as any).__editor)).crop).toEqual({ x: 200, y: 200, width: 400, height: 200 });
    await page.close();
  });

  it('makes a key wait for the shell\'s marker when the older pointer events come after its answer', async () => {
    // The engine holds pointer events for a busy page in a queue of its own, which
    // no answer of the shell waits for: only the marker sent behind them does.
    const page = await open({ settings: { afterCapture: 'editor' } });
    await startSession(page, info());
    await page.evaluate(() => {
      const o = (window as any).__overlay;
      const selection = o.selection();
      while (performance.now() <= selection[2].timeStamp);
      const fake = o.fake;
      fake.windowAnswer('syncInput', () => {
        // Answered at once; the selection and the marker a moment later.
        setTimeout(() => {
          o.give(...selection, o.pointer('pointermove', 300, 200, 0));
        }, 100);
        return true;
      });
      document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'r', code: 'KeyR' }));
    });
    await sent(page, 'begin_annotation');
    await page.waitForFunction(() => ((window as any).__editorGot ?? []).length >= 1);
    expect(await page.evaluate(() => (window as any).__editorGot)).toEqual(['key r']);
    expect((await page.evaluate(() => (window as any).__editor)).crop).toEqual({ x: 200, y: 200, width: 400, height: 200 });
    await page.close();
  });

  it('takes a key of the release\'s own millisecond after the release, also when it comes first', async () => {
    // The engine stamps whole milliseconds: a move of the key's millisecond that
    // came before it proves nothing about the press and release of that
    // millisecond still on their way. Only the marker, a millisecond later, does.
    const page = await open({ settings: { afterCapture: 'editor' } });
    await startSession(page, info());
    await page.evaluate(() => {
      const o = (window as any).__overlay;
      const at = Math.ceil(performance.now()) + 1;
      const stamped = <E extends Event>(e: E, t: number) => Object.defineProperty(e, 'timeStamp', { value: t });
      const [down, move, up] = o.selection().map((e: Event) => stamped(e, at));
      o.fake.windowAnswer('syncInput', () => {
        setTimeout(() => o.give(down, move, up, stamped(o.pointer('pointermove', 300, 200, 0), at + 1)), 100);
        return true;
      });
      o.give(stamped(o.pointer('pointermove', 100, 100, 0), at));
      document.body.dispatchEvent(stamped(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'r', code: 'KeyR' }), at));
    });
    await sent(page, 'begin_annotation');
    await page.waitForFunction(() => ((window as any).__editorGot ?? []).length >= 1);
    expect(await page.evaluate(() => (window as any).__editorGot)).toEqual(['key r']);
    expect((await page.evaluate(() => (window as any).__editor)).crop).toEqual({ x: 200, y: 200, width: 400, height: 200 });
    await page.close();
  });

  it('keeps a tool key and a drag given while the annotator mounts for the annotator, not the selection', async () => {
    const page = await open({ settings: { afterCapture: 'editor' } });
    await page.evaluate(() => ((window as any).__editorWaits = true));
    await startSession(page, info());
    await drag(page, [100, 100], [300, 200]);
    await sent(page, 'begin_annotation');
    await page.waitForFunction(() => (window as any).__editorReady);
    // Inside the selection: a drag there would move it if the overlay took it.
    await page.keyboard.press('r');
    await drag(page, [150, 120], [250, 170]);
    await settle(page);
    const editor = () => page.evaluate(() => (window as any).__editor);
    // The selection's own release may reach it (the mouse event made from the
    // release's pointer event follows it, and mounts the annotator at once when
    // its code is in); nothing after it does before it is ready.
    const got = async () =>
      ((await page.evaluate(() => (window as any).__editorGot)) as string[]).filter((g) => g !== 'up 300,200');
    expect(await got()).toEqual([]);
    await page.evaluate(() => (window as any).__editorReady());
    await page.waitForFunction(() => (window as any).__editorGot.filter((g: string) => g !== 'up 300,200').length >= 3);
    expect(await got()).toEqual(['key r', 'down 150,120', 'up 250,170']);
    expect((await editor()).crop).toEqual({ x: 200, y: 200, width: 400, height: 200 });
    expect((await editor()).hidden).toBe(false);
    // From here on input goes straight to it.
    await page.keyboard.press('x');
    await page.waitForFunction(() => (window as any).__editorGot.includes('key x'));
    await page.close();
  });

  it('with afterCapture "save" a drag sends finish_region in image pixels; small drags and failures allow another', async () => {
    const page = await open({ settings: { afterCapture: 'save' }, failFinish: 'empty region' });
    await startSession(page, info());

    await drag(page, [400, 100], [402, 150]);
    await page.waitForSelector('.overlay-hint');
    await page.mouse.click(500, 500);
    await settle(page);
    expect(await callsOf(page, 'finish_region')).toHaveLength(0);

    await drag(page, [110, 70], [10, 20]);
    const [first] = await sent(page, 'finish_region');
    expect(first.args).toEqual({ region: { monitorId: 1, x: 20, y: 40, width: 200, height: 100 } });
    await page.waitForSelector('.overlay-error');
    expect(await page.locator('.overlay-error').textContent()).toBe('empty region');

    await drag(page, [600, 400], [700, 450]);
    const all = await sent(page, 'finish_region', 2);
    expect(all[1].args).toEqual({ region: { monitorId: 1, x: 1200, y: 800, width: 200, height: 100 } });
    expect(await callsOf(page, 'begin_annotation')).toHaveLength(0);
    // The pointer entering the page asks for the keyboard focus.
    expect(await page.evaluate(() => (window as any).__overlay.fake.windowCalls.map((c: any) => c.op))).toContain('setFocus');
    await page.close();
  });

  it('right click and Escape cancel while selecting; once annotating only an unhandled Escape does', async () => {
    const page = await open({ settings: { afterCapture: 'editor' } });
    await page.evaluate(() => {
      (window as any).__menus = [];
      window.addEventListener('contextmenu', (e) => (window as any).__menus.push(e.defaultPrevented));
    });
    await startSession(page, info({ session: 1 }));
    await page.mouse.click(300, 300, { button: 'right' });
    await sent(page, 'cancel_capture', 1);

    await startSession(page, info({ session: 2 }), 2);
    await page.keyboard.press('Escape');
    await settle(page);
    expect(await callsOf(page, 'cancel_capture')).toHaveLength(2);

    await startSession(page, info({ session: 3 }), 3);
    await drag(page, [100, 100], [300, 200]);
    await sent(page, 'begin_annotation');
    await page.mouse.click(500, 500, { button: 'right' });
    await settle(page);
    expect(await callsOf(page, 'cancel_capture')).toHaveLength(2);
    // Given to the annotator once it is mounted; its menu is suppressed all the same.
    await page.waitForFunction(() => (window as any).__menus.length >= 2);
    expect(await page.evaluate(() => (window as any).__menus)).toEqual([true, true]);

    // The stand-in annotator ignores Escape: the window-level fallback still gets the user out.
    await page.keyboard.press('Escape');
    await sent(page, 'cancel_capture', 3);
    await page.close();
  });

  it('hands the annotator the crop, and moves and resizes the selection by its handles until it locks', async () => {
    const page = await open({ settings: { afterCapture: 'editor', annotationColor: '#00ff00' } });
    await startSession(page, info());
    await drag(page, [100, 100], [300, 200]);
    expect((await sent(page, 'begin_annotation'))[0].args).toEqual({ monitorId: 1 });
    await page.waitForFunction(() => (window as any).__editor);
    const editor = () => page.evaluate(() => (window as any).__editor);
    expect(await editor()).toMatchObject({
      crop: { x: 200, y: 200, width: 400, height: 200 },
      scale: 0.5,
      hidden: false,
      sourceWidth: 1600,
      sourceHeight: 1200,
      settings: { annotationColor: '#00ff00' },
    });

    // Move: hidden while it runs, the crop follows when it ends.
    await page.mouse.move(200, 150);
    await page.mouse.down();
    await page.mouse.move(250, 170, { steps: 3 });
    await page.waitForFunction(() => (window as any).__editor.hidden === true);
    await page.mouse.up();
    await page.waitForFunction(() => (window as any).__editor.hidden === false);
    expect((await editor()).crop).toEqual({ x: 300, y: 240, width: 400, height: 200 });

    // Inside the selection the dimming is gone: the frozen image shows as captured.
    const [inside] = await screenPixels(page, [[300, 200]]);
    expect(near(inside, await blockColor(page, 600, 400))).toBe(true);

    // Resize: the west handle dragged past the east edge flips the selection.
    await page.mouse.move(150, 170);
    await page.waitForFunction(() => document.querySelector<HTMLElement>('.overlay')!.style.cursor === 'ew-resize');
    await drag(page, [150, 170], [400, 170]);
    await page.waitForFunction(() => (window as any).__editor.crop.x === 700);
    expect((await editor()).crop).toEqual({ x: 700, y: 240, width: 100, height: 200 });

    // Locked by the annotator: no handle, no move.
    await page.evaluate(() => (window as any).__editorLock(true));
    await drag(page, [370, 170], [100, 100]);
    await settle(page);
    expect((await editor()).crop).toEqual({ x: 700, y: 240, width: 100, height: 200 });
    await page.waitForFunction(() => document.querySelector<HTMLElement>('.overlay')!.style.cursor === 'default');
    await page.close();
  });

  it('preselects the whole monitor in a full-screen capture and begins annotating after ready', async () => {
    const page = await open({ settings: { afterCapture: 'editor' }, debug: true });
    await startSession(page, info({ preselectFull: true }));
    await sent(page, 'begin_annotation');
    const lines = (await callsOf(page, 'debug_log')).map((c) => (c.args as { message: string }).message);
    expect(lines).toEqual([
      'overlay 1 takes input',
      'overlay 1 painted 800x600 css px, phase annotate, cursor unknown',
      'overlay 1 annotate {"x":0,"y":0,"w":800,"h":600}',
    ]);
    const cmds = (await calls(page)).map((c) => c.cmd);
    expect(cmds.indexOf('overlay_ready')).toBeLessThan(cmds.indexOf('begin_annotation'));
    await page.waitForFunction(() => (window as any).__editor);
    expect(await page.evaluate(() => (window as any).__editor.crop)).toEqual({ x: 0, y: 0, width: 1600, height: 1200 });
    await page.close();
  });

  it('in a record session the toolbar follows the selection; Record and Enter send start_recording with its Bar', async () => {
    const page = await open({ settings: { afterCapture: 'save' } });
    await startSession(page, info({ mode: 'record' }));
    expect(await page.locator('.overlay-hint').textContent()).toContain('Drag to select the area to record');
    await drag(page, [100, 100], [300, 200]);
    await sent(page, 'begin_annotation');
    const bar = page.locator('.floating-toolbar');
    await bar.waitFor();
    expect(await bar.textContent()).toContain('Adjust the area, then');
    const box = (await bar.boundingBox())!;
    expect(box.y).toBe(208);

    await page.getByRole('button', { name: 'Record' }).click();
    const [rec] = await sent(page, 'start_recording');
    expect(rec.args).toEqual({
      region: { monitorId: 1, x: 200, y: 200, width: 400, height: 200 },
      bar: { x: box.x, y: box.y, width: box.width, height: box.height },
    });
    expect(await callsOf(page, 'finish_region')).toHaveLength(0);

    await startSession(page, info({ mode: 'record', session: 2 }), 2);
    await drag(page, [500, 300], [700, 400]);
    await sent(page, 'begin_annotation', 2);
    await page.locator('.floating-toolbar').waitFor();
    await page.keyboard.press('Enter');
    const both = await sent(page, 'start_recording', 2);
    expect((both[1].args as { region: unknown }).region).toEqual({ monitorId: 1, x: 1000, y: 600, width: 400, height: 200 });
    await page.keyboard.press('Escape');
    await sent(page, 'cancel_capture');
    await settle(page);
    expect(await callsOf(page, 'cancel_capture')).toHaveLength(1);
    await page.close();
  });

  it('shows a failed start and cancels the capture after it', async () => {
    const page = await open({ failPixels: 'capture session expired' });
    await page.evaluate((i) => (window as any).__overlay.start(i), info());
    await page.waitForSelector('.overlay-error');
    expect(await page.locator('.overlay-error').textContent()).toBe('capture session expired');
    await sent(page, 'cancel_capture');
    expect(await callsOf(page, 'overlay_ready')).toHaveLength(0);
    await page.close();
  });

  it('cancels the capture when the annotator breaks, and comes back fresh at the reset', async () => {
    const page = await open({ settings: { afterCapture: 'editor' } });
    await startSession(page, info());
    await page.evaluate(() => ((window as any).__editorThrows = true));
    await drag(page, [100, 100], [300, 200]);
    await sent(page, 'cancel_capture');

    await page.evaluate(() => {
      (window as any).__editorThrows = false;
      (window as any).__overlay.emit('capture:reset');
    });
    await page.waitForFunction(() => (window as any).__overlay.fake.listenerCount('capture:start') > 0);
    await startSession(page, info({ session: 2 }), 2);
    await page.waitForSelector('.overlay-hint');
    await page.close();
  });
});
