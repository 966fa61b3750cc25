// The annotator in Debian's Chromium: shapes drawn with the real mouse and keys,
// exported to PNG and read back pixel by pixel against the noise fixture.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { roundMeanHalfEven } from '../../src/annotator/pixelate';
import { launchChromium } from '../chromium';
import { serveFolder, type StaticServer } from '../static-server';

const W = 320;
const H = 240;
const RED = [255, 59, 48];

let out = '';
let server: StaticServer;
let url = '';
let browser: Browser;
let shared: { page: Page; errors: string[] } | null = null;

beforeAll(async () => {
  out = await mkdtemp(join(tmpdir(), 'brenvik-annotator-'));
  await build({
    configFile: false,
    root: resolve(import.meta.dirname, 'page'),
    base: '/',
    logLevel: 'error',
    plugins: [react()],
    build: { outDir: out, emptyOutDir: true, minify: false, assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  });
  server = await serveFolder(out);
  url = server.url;
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (out) await rm(out, { recursive: true, force: true });
});

type T = {
  __t: {
    a: { shapes: { id: string; type: string }[]; tool: string | null };
    fixture(): string;
    holder(): { left: number; top: number };
    exportPng(): Promise<{ png: string; rgba: string; width: number; height: number }>;
    shapeLayerPixel(x: number, y: number): number[];
    transformer(): { nodes: string[]; visible: boolean };
  };
};

/** A page at a display scale, with helpers that place the mouse in image pixels. */
async function openAt(scale: number) {
  // one page for every run: making a page costs seconds on a loaded machine
  if (!shared) {
    const page = await browser.newPage({ viewport: { width: 900, height: 700 }, deviceScaleFactor: 1 });
    shared = { page, errors: [] };
    page.on('pageerror', (e) => shared!.errors.push(String(e)));
    page.on('console', (m) => m.type() === 'error' && shared!.errors.push(m.text()));
  }
  const { page, errors } = shared;
  errors.length = 0;
  await page.goto(`${url}?scale=${scale}&w=${W}&h=${H}`);
  await page.waitForFunction(() => !!(window as unknown as T).__t?.a && !!document.querySelector('.canvas-holder canvas'));
  const o = await page.evaluate(() => (window as unknown as T).__t.holder());
  // CSS positions on a 4-pixel grid, so that scales 1, 1/1.5 and 1/1.75 land on whole image pixels
  const at = (x: number, y: number) => {
    const cx = Math.round((x * scale) / 4) * 4;
    const cy = Math.round((y * scale) / 4) * 4;
    return { px: o.left + cx, py: o.top + cy, x: cx / scale, y: cy / scale };
  };
  const drag = async (pts: [number, number][]) => {
    const ps = pts.map(([x, y]) => at(x, y));
    await page.mouse.move(ps[0].px, ps[0].py);
    await page.mouse.down();
    for (const p of ps.slice(1)) await page.mouse.move(p.px, p.py, { steps: 4 });
    await page.mouse.up();
    return ps;
  };
  const click = async (x: number, y: number) => {
    const p = at(x, y);
    await page.mouse.click(p.px, p.py);
    return p;
  };
  const t = <R>(fn: (t: T['__t']) => R | Promise<R>) => page.evaluate(`(${fn.toString()})(window.__t)`) as Promise<R>;
  const ev = <R>(fn: string) => page.evaluate(fn) as Promise<R>;
  return { page, at, drag, click, t, ev, errors };
}

const bytes = (b64: string) => new Uint8Array(Buffer.from(b64, 'base64'));
const pngSize = (png: Uint8Array) => {
  const v = new DataView(png.buffer, png.byteOffset);
  return { width: v.getUint32(16), height: v.getUint32(20) };
};
const pixel = (rgba: Uint8Array, x: number, y: number) => {
  const i = (Math.floor(y) * W + Math.floor(x)) * 4;
  return [rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]];
};
const near = (a: number[], b: number[], tol: number) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const whole = (v: number) => Math.abs(v - Math.round(v)) < 1e-9;

describe.each([1, 0.67, 1 / 1.5, 1 / 1.75])('annotator at scale %f in Chromium', (scale) => {
  it('draws every kind and exports exactly the image, without the transformer', async () => {
    const p = await openAt(scale);
    const { page } = p;
    await page.keyboard.press('r');
    const [r0, r1] = await p.drag([[20, 20], [120, 90]]);
    await page.keyboard.press('e');
    const [e0, e1] = await p.drag([[140, 20], [240, 90]]);
    await page.keyboard.press('a');
    const [a0, a1] = await p.drag([[20, 120], [120, 120]]);
    await page.keyboard.press('l');
    const [l0, l1] = await p.drag([[20, 150], [120, 150]]);
    await page.keyboard.press('p');
    const pen = await p.drag([[20, 180], [60, 210], [100, 180], [120, 200]]);
    await page.keyboard.press('h');
    const [h0, h1] = await p.drag([[140, 110], [200, 160]]);
    await page.keyboard.press('b');
    const [b0, b1] = await p.drag([[220, 110], [300, 170]]);
    await page.keyboard.press('n');
    const m = await p.click(270, 40);
    await page.keyboard.press('t');
    const tx = await p.click(140, 180);
    await page.waitForFunction(() => document.activeElement?.classList.contains('text-editor'));
    // typed inside the field, "H" must not switch to the highlight tool
    await page.keyboard.type('Hi');
    await page.keyboard.press('Enter');
    expect(await p.t((t) => [t.a.tool, t.a.shapes.map((s) => s.type)])).toEqual([
      'text',
      ['rect', 'ellipse', 'arrow', 'line', 'pen', 'highlight', 'blur', 'number', 'text'],
    ]);

    // select the rectangle by its empty inside: the transformer shows on screen
    await page.keyboard.press('v');
    await p.click(70, 55);
    const rectId = await p.t((t) => t.a.shapes[0].id);
    expect(await p.t((t) => t.transformer())).toEqual({ nodes: [rectId], visible: true });
    // the layer shows the attached transformer from its next frame on: its top-left anchor is white
    await page.waitForFunction(
      ([x, y]) => (window as unknown as T).__t.shapeLayerPixel(x, y).join() === '255,255,255,255',
      [r0.x * scale - 2, r0.y * scale - 2],
    );

    const ex = await p.t((t) => t.exportPng());
    expect(pngSize(bytes(ex.png))).toEqual({ width: W, height: H });
    expect([ex.width, ex.height]).toEqual([W, H]);
    expect(await p.t((t) => t.transformer())).toEqual({ nodes: [rectId], visible: true });

    const img = bytes(ex.rgba);
    const fix = bytes(await p.t((t) => t.fixture()));
    const same = (x: number, y: number) => near(pixel(img, x, y), pixel(fix, x, y), 0);
    const colour = (x: number, y: number) => near(pixel(img, x, y), [...RED, 255], 2);

    // strokes at probe points
    expect(colour((r0.x + r1.x) / 2, r0.y)).toBe(true);
    expect(colour(r0.x, (r0.y + r1.y) / 2)).toBe(true);
    expect(colour(e0.x, (e0.y + e1.y) / 2)).toBe(true);
    expect(colour((a0.x + a1.x) / 2, a0.y)).toBe(true);
    expect(colour(a1.x - 10, a1.y)).toBe(true);
    expect(colour((l0.x + l1.x) / 2, l0.y)).toBe(true);
    expect(colour(pen[1].x, pen[1].y)).toBe(true);
    expect(colour(m.x - 9, m.y)).toBe(true);
    expect(colour(m.x + 9, m.y)).toBe(true);
    let textPixels = 0;
    for (let y = Math.floor(tx.y); y < tx.y + 30; y++)
      for (let x = Math.floor(tx.x); x < tx.x + 40; x++) if (colour(x, y)) textPixels++;
    expect(textPixels).toBeGreaterThan(15);

    // outlines leave their inside untouched; no transformer anchor reached the export
    let changed = 0;
    for (let y = Math.ceil(r0.y + 4); y < r1.y - 4; y++) for (let x = Math.ceil(r0.x + 4); x < r1.x - 4; x++) if (!same(x, y)) changed++;
    const ecx = (e0.x + e1.x) / 2;
    const ecy = (e0.y + e1.y) / 2;
    const erx = (e1.x - e0.x) / 2 - 6;
    const ery = (e1.y - e0.y) / 2 - 6;
    for (let y = 0; y < H; y++)
      for (let x = 0; x < W; x++)
        if (((x + 0.5 - ecx) / erx) ** 2 + ((y + 0.5 - ecy) / ery) ** 2 <= 1 && !same(x, y)) changed++;
    expect(changed).toBe(0);
    for (const [x, y] of [
      [r0.x - 3.5, r0.y - 3.5],
      [r1.x + 3, r1.y + 3],
      [(r0.x + r1.x) / 2, r1.y + 3],
    ])
      expect(same(x, y), `anchor area at ${x},${y}`).toBe(true);

    // highlight: the colour at 0.35 over the picture
    const hx = (h0.x + h1.x) / 2;
    const hy = (h0.y + h1.y) / 2;
    const under = pixel(fix, hx, hy);
    expect(near(pixel(img, hx, hy), [...RED.map((c, i) => 0.35 * c + 0.65 * under[i]), 255], 2)).toBe(true);

    // pixelation: uniform blocks from the box's corner, each the mean of the picture under it
    const bw = b1.x - b0.x;
    const bh = b1.y - b0.y;
    const block = Math.max(6, Math.floor(Math.min(bw, bh) / 12 + 0.5));
    if ([b0.x, b0.y, bw, bh].every(whole)) {
      let wrong = 0;
      for (let by = 0; by < bh; by += block) {
        for (let bx = 0; bx < bw; bx += block) {
          const cells: [number, number][] = [];
          for (let y = by; y < Math.min(bh, by + block); y++)
            for (let x = bx; x < Math.min(bw, bx + block); x++) cells.push([b0.x + x, b0.y + y]);
          const mean = [0, 1, 2, 3].map((c) =>
            roundMeanHalfEven(
              cells.reduce((s, [x, y]) => s + pixel(fix, x, y)[c], 0),
              cells.length,
            ),
          );
          for (const [x, y] of cells) if (!near(pixel(img, x, y), mean, 0)) wrong++;
        }
      }
      expect(wrong).toBe(0);
    } else {
      // off the pixel grid the blocks land between pixels: their insides are still flat
      const k = bw / Math.ceil(bw);
      let uneven = 0;
      for (let by = 0; by + block <= Math.ceil(bh); by += block) {
        for (let bx = 0; bx + block <= Math.ceil(bw); bx += block) {
          const x0 = Math.ceil(b0.x + bx * k + 1);
          const y0 = Math.ceil(b0.y + by * k + 1);
          const ref = pixel(img, x0, y0);
          for (let y = y0; y < b0.y + (by + block) * k - 1; y++)
            for (let x = x0; x < b0.x + (bx + block) * k - 1; x++) if (!near(pixel(img, x, y), ref, 1)) uneven++;
        }
      }
      expect(uneven).toBe(0);
      expect(same(b0.x + 3, b0.y + 3) && same(b0.x + 10, b0.y + 10)).toBe(false);
    }
    expect(p.errors).toEqual([]);
  }, 60_000);
});

describe('picking and moving in Chromium', () => {
  type Sel = { selected: string | null; shapes: { id: string; x?: number; y?: number; width?: number; height?: number }[] };
  const state = (p: Awaited<ReturnType<typeof openAt>>) =>
    p.ev<Sel>('({ selected: __t.a.selectedId, shapes: __t.a.shapes })');

  it.each([
    // scale, rectangle probes (outside its outline, in image px) and line probes (beside it)
    [1, [7, 10], [8, 11]],
    [0.5, [6, 12], [8, 12]],
  ])('at scale %f the rectangle band reaches max(16, sw) / 2 and the line band max(18, 2 sw) / 2', async (scale, [rIn, rOut], [lIn, lOut]) => {
    const p = await openAt(scale);
    const { page } = p;
    await page.keyboard.press('r');
    const [r0, r1] = await p.drag([[40, 40], [140, 120]]);
    await page.keyboard.press('l');
    const [l0, l1] = await p.drag([[40, 180], [200, 180]]);
    await page.keyboard.press('v');
    const [rect, line] = (await state(p)).shapes.map((s) => s.id);
    // probes keep 5 screen pixels or more from the transformer's anchors, which
    // would keep the selection as it is
    const y = r0.py + 15;
    const probes: [string, number, number, string | null][] = [
      ['rect inside', r0.px + 30 * scale, y, rect],
      ['rect outside', r0.px - rOut * scale, y, null],
      ['rect band', r0.px - rIn * scale, y, rect],
      ['rect outside again', r0.px - rOut * scale, y, null],
      ['rect band below', r0.px + 15, r1.py + rIn * scale, rect],
      ['line band', (l0.px + l1.px) / 2, l0.py + lIn * scale, line],
      ['line outside', (l0.px + l1.px) / 2, l0.py + lOut * scale, null],
      ['line beyond its end', l1.px + lOut * scale, l1.py, null],
    ];
    for (const [name, x, y, want] of probes) {
      await page.mouse.click(x, y);
      expect((await state(p)).selected, name).toBe(want);
    }
    expect(p.errors).toEqual([]);
  }, 60_000);

  it('a drag starts after 3 screen pixels and moves the shape by the pointer offset', async () => {
    const scale = 0.5;
    const p = await openAt(scale);
    const { page } = p;
    await page.keyboard.press('r');
    const [r0] = await p.drag([[40, 40], [140, 120]]);
    await page.keyboard.press('v');
    const before = (await state(p)).shapes[0];
    const steps = await p.ev<number>('__t.a.history.canUndo ? 1 : 0');
    expect(steps).toBe(1);
    const grab = { x: r0.px + 20, y: r0.py + 20 };
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x + 2, grab.y + 2);
    await page.mouse.up();
    expect((await state(p)).shapes[0]).toEqual(before);
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x + 10, grab.y + 6, { steps: 3 });
    await page.mouse.up();
    const after = (await state(p)).shapes[0];
    expect(after.x).toBeCloseTo(before.x! + 10 / scale, 6);
    expect(after.y).toBeCloseTo(before.y! + 6 / scale, 6);
    expect([after.width, after.height]).toEqual([before.width, before.height]);

    // a line moves its points once; its node returns to the origin
    await page.keyboard.press('l');
    const [l0, l1] = await p.drag([[40, 180], [200, 180]]);
    await page.keyboard.press('v');
    const mid = { x: (l0.px + l1.px) / 2, y: l0.py };
    await page.mouse.move(mid.x, mid.y);
    await page.mouse.down();
    await page.mouse.move(mid.x + 8, mid.y - 12, { steps: 3 });
    await page.mouse.up();
    const moved = await p.ev<{ points: number[]; node: { x: number; y: number } }>(
      '(() => { const s = __t.a.shapes[1]; const n = __t.a.layerRef.current.findOne((n) => n.id() === s.id); return { points: s.points, node: n.position() }; })()',
    );
    const want = [l0.x + 16, l0.y - 24, l1.x + 16, l1.y - 24];
    moved.points.forEach((v, i) => expect(v).toBeCloseTo(want[i], 6));
    expect(moved.node).toEqual({ x: 0, y: 0 });
  }, 60_000);

  it.each([
    // modifier, drag of the bottom-right anchor, expected box change
    ['none', [20, 10], (b: Box) => ({ x: b.x, y: b.y, width: b.width + 20, height: b.height + 10 })],
    ['Alt', [20, 10], (b: Box) => ({ x: b.x - 20, y: b.y - 10, width: b.width + 40, height: b.height + 20 })],
    ['Shift', [40, 4], (b: Box) => ({ x: b.x, y: b.y, ratio: b.width / b.height })],
  ] as const)('resizing a box with %s', async (mod, [dx, dy], want) => {
    const p = await openAt(1);
    const { page } = p;
    await page.keyboard.press('r');
    const [r0, r1] = await p.drag([[40, 40], [140, 100]]);
    await page.keyboard.press('v');
    await page.mouse.click(r0.px + 30, r0.py + 30);
    const before = (await state(p)).shapes[0] as Box;
    // grab the anchor once the layer has drawn it (its hit area comes with it)
    const o = await p.t((t) => t.holder());
    await page.waitForFunction(
      ([x, y]) => (window as unknown as T).__t.shapeLayerPixel(x, y).join() === '255,255,255,255',
      [r1.px - o.left + 2, r1.py - o.top + 2],
    );
    if (mod !== 'none') await page.keyboard.down(mod);
    await page.mouse.move(r1.px, r1.py);
    await page.mouse.down();
    await page.mouse.move(r1.px + dx, r1.py + dy, { steps: 5 });
    await page.mouse.up();
    if (mod !== 'none') await page.keyboard.up(mod);
    const after = (await state(p)).shapes[0] as Box;
    const exp = want(before) as Partial<Box> & { ratio?: number };
    for (const k of ['x', 'y', 'width', 'height'] as const) if (exp[k] !== undefined) expect(after[k], k).toBeCloseTo(exp[k]!, 0);
    if (exp.ratio !== undefined) {
      expect(after.width / after.height).toBeCloseTo(exp.ratio, 1);
      expect(after.width).toBeGreaterThan(before.width + 20);
    }
  }, 60_000);
});

type Box = { x: number; y: number; width: number; height: number };
