// The in-place annotator inside the real overlay page in Debian's Chromium, over
// a fake bridge: drawing, the actions and their order, keys, failures, the lock.
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import { patternAt } from '../editor/page/png';
import { serve, type Served } from '../editor/serve';
import { pageSettled, scaled } from '../timeouts';

// a page in a real browser takes seconds on a loaded machine
vi.setConfig({ testTimeout: scaled(60_000) });

let served: Served;
beforeAll(async () => {
  served = await serve(resolve(import.meta.dirname, 'page'));
}, 120_000);
afterAll(() => served?.close());

const RED = [255, 59, 48];
type Call = { cmd: string; headers: Record<string, string> | null };
type Png = { width: number; height: number; rgba: string };
type Decoded = { width: number; height: number; rgba: Buffer };

/** An overlay at `factor` image pixels per CSS pixel, with a selection dragged from (100, 100) to (400, 300). */
async function annotating(factor = 1, opts: { clock?: boolean } = {}) {
  const { page, errors } = await served.page(opts);
  await page.goto(`${served.url}?factor=${factor}`);
  await page.waitForFunction(() => !!(window as unknown as { __t?: unknown }).__t);
  await page.evaluate(() => (window as unknown as { __t: { start(): void } }).__t.start());
  await page.waitForSelector('.overlay-hint');
  await drag(page, [100, 100], [400, 300]);
  await page.waitForSelector('.floating-toolbar .toolbar.floating');
  const calls = () => page.evaluate(() => (window as unknown as { __t: { calls(): Call[] } }).__t.calls());
  const cmds = async () => (await calls()).map((c) => c.cmd);
  const body = (cmd: string, n = 0) =>
    page.evaluate(([c, i]) => (window as unknown as { __t: { body(c: string, n: number): Promise<Png> } }).__t.body(c, i), [
      cmd,
      n,
    ] as const);
  const stage = () =>
    page.$eval('.inplace-stage', (el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    });
  return { page, errors, calls, cmds, body, stage };
}

async function drag(page: Page, [x0, y0]: number[], [x1, y1]: number[]) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x1, y1, { steps: 5 });
  await page.mouse.up();
}

const untilCalled = (page: Page, cmd: string) =>
  page.waitForFunction(
    (c) => (window as unknown as { __t: { calls(): Call[] } }).__t.calls().some((x) => x.cmd === c),
    cmd,
  );

function pixel(png: Decoded, x: number, y: number): number[] {
  const i = (y * png.width + x) * 4;
  return [png.rgba[i], png.rgba[i + 1], png.rgba[i + 2], png.rgba[i + 3]];
}

it('is mounted once off screen as the page starts, before any session, and leaves nothing behind', async () => {
  // Its first mount in a page is slow; the page pays for it before a selection waits.
  const { page, errors } = await served.page({});
  await page.goto(served.url);
  await page.waitForFunction(() => (window as unknown as { __annotators: string[] }).__annotators.join() === 'in,out');
  expect(await page.locator('.inplace').count()).toBe(0);
  await page.keyboard.press('Control+s');
  await page.keyboard.press('Enter');
  expect(await page.evaluate(() => (window as unknown as { __t: { calls(): Call[] } }).__t.calls())).toEqual([]);
  expect(errors).toEqual([]);
});

describe.each([1, 2])('in-place annotator at %d image pixels per CSS pixel', (factor) => {
  it('draws a rectangle; Enter copies the selection at image resolution, then ends the capture', async () => {
    const t = await annotating(factor);
    // the toolbar sits 8 px below the selection, right-aligned with it within the window
    const bar = await t.page.$eval('.floating-toolbar', (el) => el.getBoundingClientRect().toJSON());
    expect(bar.top).toBe(308);
    expect(bar.left).toBeCloseTo(Math.max(8, Math.min(400 - bar.width, 900 - bar.width - 8)), 3);

    await t.page.keyboard.press('r');
    await drag(t.page, [150, 150], [300, 250]);
    await t.page.keyboard.press('Enter');
    await untilCalled(t.page, 'cancel_capture');
    expect(await t.cmds()).toEqual(['begin_annotation', 'copy_png', 'cancel_capture']);

    const sent = await t.body('copy_png');
    const png = { ...sent, rgba: Buffer.from(sent.rgba, 'base64') };
    expect([png.width, png.height]).toEqual([300 * factor, 200 * factor]);
    const f = factor;
    // the stroke's centre line, in crop pixels: box (50, 50)-(200, 150) CSS, 4 CSS px wide
    for (const [x, y] of [
      [125 * f, 50 * f],
      [50 * f, 100 * f],
      [200 * f - 1, 100 * f],
    ])
      expect(pixel(png, x, y).slice(0, 3), `stroke at ${x},${y}`).toEqual(RED);
    // inside the outline and outside it, the frozen screen is untouched
    const sw = 4 * f;
    let wrong = 0;
    for (let y = 0; y < png.height; y += 3)
      for (let x = 0; x < png.width; x += 3) {
        const inside = x > 50 * f + sw && x < 200 * f - sw && y > 50 * f + sw && y < 150 * f - sw;
        const outside = x < 50 * f - sw || x > 200 * f + sw || y < 50 * f - sw || y > 150 * f + sw;
        if ((inside || outside) && pixel(png, x, y).join() !== [...patternAt(100 * f + x, 100 * f + y), 255].join()) wrong++;
      }
    expect(wrong).toBe(0);
    expect(t.errors).toEqual([]);
  });
});

describe('in-place annotator', () => {
  it('keeps the capture open after a failed copy and shows the message for 6 s', async () => {
    const t = await annotating(1, { clock: true });
    await t.page.evaluate(() =>
      (window as unknown as { __t: { fake: { fail(c: string, m: string): void } } }).__t.fake.fail(
        'copy_png',
        'cannot copy the image: no clipboard',
      ),
    );
    // time stands still from here on, except as the test moves it
    await t.page.clock.pauseAt((await t.page.evaluate(() => Date.now())) + 1000);
    await t.page.keyboard.press('Enter');
    await t.page.waitForSelector('.inplace-toast');
    expect(await t.page.textContent('.inplace-toast')).toBe('cannot copy the image: no clipboard');
    expect(await t.cmds()).toEqual(['begin_annotation', 'copy_png']);
    // the actions are usable again
    expect(await t.page.$eval('button[title^="Copy to clipboard"]', (b) => (b as HTMLButtonElement).disabled)).toBe(false);

    await t.page.clock.runFor(5999);
    expect(await t.page.$('.inplace-toast')).not.toBeNull();
    await t.page.clock.runFor(2);
    await t.page.waitForSelector('.inplace-toast', { state: 'detached' });

    // a second try that succeeds ends the capture
    await t.page.evaluate(() =>
      (window as unknown as { __t: { fake: { respond(c: string, a: unknown): void } } }).__t.fake.respond('copy_png', null),
    );
    await t.page.click('button[title^="Copy to clipboard"]');
    await untilCalled(t.page, 'cancel_capture');
    expect(await t.cmds()).toEqual(['begin_annotation', 'copy_png', 'copy_png', 'cancel_capture']);
    await t.page.close();
  });

  it.each([
    ['Control+s', ['save_png', 'cancel_capture']],
    ['Control+Shift+S', ['save_png_as']],
    ['Control+e', ['edit_png']],
    ['Control+c', ['copy_png', 'cancel_capture']],
  ])('%s renders and sends %j', async (key, sent) => {
    const t = await annotating();
    await t.page.keyboard.press(key);
    await untilCalled(t.page, sent[sent.length - 1]);
    // a wrongly following command would have been sent by the time the page is settled
    await pageSettled(t.page);
    expect(await t.cmds()).toEqual(['begin_annotation', ...sent]);
    const calls = await t.calls();
    // a fresh-name save carries no path header
    expect(calls[1].headers).toBeNull();
    const png = await t.body(sent[0]);
    expect([png.width, png.height]).toEqual([300, 200]);
  });

  it('Escape first clears the selected shape, then closes', async () => {
    const t = await annotating();
    await t.page.keyboard.press('r');
    await drag(t.page, [150, 150], [300, 250]);
    await t.page.keyboard.press('v');
    await t.page.mouse.click(200, 200);
    await t.page.waitForSelector('button[title="Delete selected (Del)"]:not([disabled])');
    await t.page.keyboard.press('Escape');
    await t.page.waitForSelector('button[title="Delete selected (Del)"][disabled]');
    expect(await t.cmds()).toEqual(['begin_annotation']);
    await t.page.keyboard.press('Escape');
    await untilCalled(t.page, 'cancel_capture');
    expect(await t.cmds()).toEqual(['begin_annotation', 'cancel_capture']);
  });

  it('Enter that ends a text does not copy', async () => {
    const t = await annotating();
    await t.page.keyboard.press('t');
    await t.page.mouse.click(200, 200);
    await t.page.waitForFunction(() => document.activeElement?.classList.contains('text-editor'));
    await t.page.keyboard.type('Hi');
    await t.page.keyboard.press('Enter');
    await t.page.waitForSelector('.text-editor', { state: 'detached' });
    await t.page.keyboard.press('Enter');
    await untilCalled(t.page, 'cancel_capture');
    expect(await t.cmds()).toEqual(['begin_annotation', 'copy_png', 'cancel_capture']);
  });

  it('a double click on the selection copies only while no tool is chosen', async () => {
    const t = await annotating();
    await t.page.keyboard.press('r');
    await t.page.mouse.dblclick(250, 200);
    // releasing the tool lets the pointer through to the selection
    await t.page.click('button[title="Rectangle (R)"]');
    expect(await t.cmds()).toEqual(['begin_annotation']);
    await t.page.mouse.dblclick(250, 200);
    await untilCalled(t.page, 'cancel_capture');
    expect(await t.cmds()).toEqual(['begin_annotation', 'copy_png', 'cancel_capture']);
  });

  it('locks the selection once annotating began, and not before', async () => {
    const t = await annotating();
    const before = await t.stage();
    // unlocked: a drag inside the selection moves it (and the annotator with it)
    await drag(t.page, [250, 200], [270, 210]);
    await t.page.waitForFunction(
      (left) => document.querySelector('.inplace-stage')!.getBoundingClientRect().left !== left,
      before[0],
    );
    expect(await t.stage()).toEqual([before[0] + 20, before[1] + 10, before[2], before[3]]);

    // draw, then release the tool: shapes keep the lock, a drag no longer moves it
    await t.page.keyboard.press('r');
    await drag(t.page, [150, 150], [300, 250]);
    await t.page.click('button[title="Rectangle (R)"]');
    const locked = await t.stage();
    await drag(t.page, [250, 200], [300, 260]);
    expect(await t.stage()).toEqual(locked);
  });
});
