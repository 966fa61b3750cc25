import { describe, expect, it } from 'vitest';
import {
  applyDrag,
  applyTransform,
  arrowHead,
  boundResize,
  finishDraft,
  hitTest,
  penPath,
  pixelBlockSize,
  pixelCrop,
  pixelRasterSize,
  toImagePoint,
} from '../../src/annotator/geometry';
import {
  markerRadiusFor,
  newShapeId,
  normalizeStrokeLevel,
  strokeWidthFor,
  textSizeFor,
  type Shape,
} from '../../src/annotator/model';

const base = { id: 's', color: '#ff3b30', strokeWidth: 4 };

describe('stroke levels and the sizes of new shapes', () => {
  it.each([
    // level, ratio, strokeWidth, text size, marker radius
    [1, 1, 2, 17, 11],
    [2, 1, 3, 21, 13],
    [3, 1, 4, 24, 14],
    [4, 1, 6, 31, 17],
    [5, 1, 8, 38, 20],
    [1, 2, 4, 34, 22],
    [2, 2, 6, 41, 25],
    [3, 2, 8, 48, 28],
    [4, 2, 12, 62, 34],
    [5, 2, 16, 76, 40],
  ])('level %i at ratio %i', (level, r, sw, text, radius) => {
    expect(strokeWidthFor(level, r)).toBe(sw);
    expect(textSizeFor(sw, r)).toBe(text);
    expect(markerRadiusFor(sw, r)).toBe(radius);
  });

  it.each([
    [2.5, 3],
    [2.49, 2],
    [0.4, 3],
    [0, 3],
    [-2, 1],
    [9, 5],
    [NaN, 3],
    [undefined, 3],
    ['4', 3],
    [4.5, 5],
  ])('level %s normalises to %i', (input, out) => {
    expect(normalizeStrokeLevel(input)).toBe(out);
  });

  it('ids are the time in base 36 and a rising counter', () => {
    const a = newShapeId(1_700_000_000_000);
    const b = newShapeId(1_700_000_000_000);
    const [t, n] = a.split('-');
    expect(t).toBe((1_700_000_000_000).toString(36));
    expect(Number(b.split('-')[1])).toBe(Number(n) + 1);
  });
});

describe('finishing a drawn draft', () => {
  const box = (x: number, y: number, width: number, height: number): Shape => ({ ...base, type: 'rect', x, y, width, height });
  const line = (type: 'arrow' | 'line', x2: number): Shape => ({ ...base, type, points: [10, 10, 10 + x2, 10] });

  it('stores a box drawn backwards with its top-left corner and a positive size', () => {
    expect(finishDraft(box(50, 40, -30, -20))).toMatchObject({ x: 20, y: 20, width: 30, height: 20 });
  });

  it.each([
    ['2 wide', box(0, 0, 2, 50), false],
    ['2 high', box(0, 0, 50, -2), false],
    ['3 by 3', box(0, 0, -3, 3), true],
    ['arrow 3.9 long', line('arrow', 3.9), false],
    ['arrow 4 long', line('arrow', 4), true],
    ['line 3.9 long', line('line', 3.9), false],
    ['pen click', { ...base, type: 'pen', points: [5, 5] } as Shape, false],
    ['pen with two points', { ...base, type: 'pen', points: [5, 5, 5, 5] } as Shape, true],
  ])('%s kept: %s', (_name, draft, kept) => {
    expect(finishDraft(draft) !== null).toBe(kept);
  });

  it('clamps the pointer to the image', () => {
    expect(toImagePoint({ x: -5, y: 900 }, 2, 300, 400)).toEqual({ x: 0, y: 400 });
    expect(toImagePoint({ x: 50, y: 60 }, 0.5, 300, 400)).toEqual({ x: 100, y: 120 });
  });
});

describe('pen curve and arrow head', () => {
  it('two points make a straight segment', () => {
    expect(penPath([0, 0, 10, 5]).map((s) => s.op)).toEqual(['M', 'L']);
  });

  it('runs quadratic, cubic, quadratic through every point with tension 0.4', () => {
    const pts = [0, 0, 10, 0, 20, 10, 30, 10];
    const segs = penPath(pts);
    expect(segs.map((s) => s.op)).toEqual(['M', 'Q', 'C', 'Q']);
    // interior point (10,0): a = 10, b = √200; incoming = P − 0.4·a/(a+b)·(B − A)
    const a = 10;
    const b = Math.hypot(10, 10);
    const fa = (0.4 * a) / (a + b);
    const q = segs[1] as { cx: number; cy: number; x: number; y: number };
    expect(q.cx).toBeCloseTo(10 - fa * 20, 10);
    expect(q.cy).toBeCloseTo(0 - fa * 10, 10);
    expect([q.x, q.y]).toEqual([10, 0]);
    const last = segs[3] as { x: number; y: number };
    expect([last.x, last.y]).toEqual([30, 10]);
  });

  it('repeated points give control points on the point itself', () => {
    const segs = penPath([5, 5, 5, 5, 5, 5]);
    expect(segs[1]).toMatchObject({ op: 'Q', cx: 5, cy: 5 });
  });

  it('the head is (sw·3.5+4) long and (sw·3+4) wide', () => {
    const [tip, l, r] = arrowHead([0, 0, 100, 0], 4)!;
    expect(tip).toEqual({ x: 100, y: 0 });
    expect(l.x).toBeCloseTo(100 - 18, 10);
    expect(r.x).toBeCloseTo(100 - 18, 10);
    expect(Math.abs(l.y - r.y)).toBeCloseTo(16, 10);
    expect(arrowHead([3, 3, 3, 3], 4)).toBeNull();
  });
});

describe('areas that pick a shape', () => {
  const rect: Shape = { ...base, type: 'rect', x: 100, y: 100, width: 200, height: 100 };
  const thick: Shape = { ...rect, strokeWidth: 24 };
  const line: Shape = { ...base, type: 'line', points: [100, 100, 300, 100] };
  const ellipse: Shape = { ...base, type: 'ellipse', x: 100, y: 100, width: 200, height: 100 };
  const arrow: Shape = { ...base, type: 'arrow', strokeWidth: 20, points: [0, 100, 200, 100] };
  const marker: Shape = { ...base, type: 'number', x: 50, y: 50, n: 1, radius: 14 };
  const hl: Shape = { ...base, type: 'highlight', x: 10, y: 10, width: 20, height: 20 };

  it.each([
    ['rect: empty inside', rect, 200, 150, true],
    ['rect: 8 outside (band 16)', rect, 92, 150, true],
    ['rect: 8.5 outside', rect, 91.5, 150, false],
    ['rect: corner diagonal beyond the band', rect, 94, 94, false],
    ['rect sw 24: 12 outside', thick, 200, 88, true],
    ['rect sw 24: 13 outside', thick, 200, 87, false],
    ['ellipse: centre', ellipse, 200, 150, true],
    ['ellipse: 8 beyond its left end', ellipse, 92, 150, true],
    ['ellipse: 9 beyond its left end', ellipse, 91, 150, false],
    ['ellipse: box corner outside the band', ellipse, 105, 105, false],
    ['line sw 4: 9 beside', line, 200, 109, true],
    ['line sw 4: 9.5 beside', line, 200, 109.5, false],
    ['line: round end 9 past the tip', line, 309, 100, true],
    ['arrow sw 20: 20 beside (band 40)', arrow, 100, 120, true],
    ['arrow sw 20: 21 beside', arrow, 100, 121, false],
    ['arrow sw 20: inside the head, outside the band', arrow, 140, 124, true],
    ['marker: square corner', marker, 63, 63, true],
    ['marker: outside', marker, 65, 50, false],
    ['highlight: no band', hl, 31, 20, false],
  ])('%s', (_name, shape, x, y, hit) => {
    expect(hitTest(shape, { x, y })).toBe(hit);
  });

  it('a pen is picked along its curve', () => {
    const pen: Shape = { ...base, type: 'pen', points: [0, 0, 50, 50, 100, 0] };
    expect(hitTest(pen, { x: 50, y: 55 })).toBe(true);
    expect(hitTest(pen, { x: 50, y: 20 })).toBe(false);
  });
});

describe('drags and resizes', () => {
  const ellipse: Shape = { ...base, type: 'ellipse', x: 10, y: 20, width: 40, height: 30 };
  const pen: Shape = { ...base, type: 'pen', points: [1, 2, 3, 4, 5, 6] };
  const text: Shape = { ...base, type: 'text', x: 5, y: 5, text: 'hi', fontSize: 24 };

  it('an ellipse takes its new centre less half its size; lines move every point', () => {
    expect(applyDrag(ellipse, 100, 100)).toMatchObject({ x: 80, y: 85, width: 40, height: 30 });
    expect(applyDrag(pen, 10, -1)).toMatchObject({ points: [11, 1, 13, 3, 15, 5] });
  });

  it('a resized box keeps at least 2 per side; an ellipse is placed from its centre', () => {
    expect(applyTransform(ellipse, 60, 60, 2, 0.01)).toMatchObject({ x: 20, y: 59, width: 80, height: 2 });
    const rect: Shape = { ...base, type: 'rect', x: 0, y: 0, width: 10, height: 10 };
    expect(applyTransform(rect, 3, 4, 1.5, 1)).toMatchObject({ x: 3, y: 4, width: 15, height: 10 });
  });

  it.each([
    [1.02, 1.02, 24],
    [1.5, 1.2, 36],
    [0.9, 1.5, 36],
    [0.1, 0.1, 8],
    [1.0625, 1, 26],
  ])('a text scaled by %f, %f gets font size %i', (sx, sy, size) => {
    expect(applyTransform(text, 0, 0, sx, sy)).toMatchObject({ fontSize: size });
  });

  it('a resize under 4 screen pixels keeps the previous box', () => {
    const old = { x: 0, y: 0, width: 50, height: 50, rotation: 0 };
    expect(boundResize(old, { ...old, width: 3.9 })).toBe(old);
    const ok = { ...old, width: 4, height: 4 };
    expect(boundResize(old, ok)).toBe(ok);
  });
});

describe('pixelation sizes', () => {
  it.each([
    [120, 300, 10],
    [50, 72, 6],
    [78, 200, 7],
    [150, 150, 13],
    [1, 1, 6],
  ])('a box of %i by %i has block size %i', (w, h, block) => {
    expect(pixelBlockSize(w, h)).toBe(block);
  });

  it.each([
    // box, image 200x100, crop
    [{ x: 10, y: 10, width: 50, height: 40 }, { x: 10, y: 10, width: 50, height: 40 }],
    [{ x: 180, y: 90, width: 50, height: 40 }, { x: 180, y: 90, width: 20, height: 10 }],
    [{ x: -20, y: -10, width: 50, height: 40 }, { x: 0, y: 0, width: 50, height: 40 }],
    [{ x: 250, y: 150, width: 50, height: 40 }, { x: 199, y: 99, width: 1, height: 1 }],
  ])('crop of %o', (box, crop) => {
    expect(pixelCrop(box, 200, 100)).toEqual(crop);
  });

  it('the raster rounds the box up, then scales by the device ratio and rounds down', () => {
    expect(pixelRasterSize(10.2, 5, 1.5)).toEqual({ width: 16, height: 7 });
    expect(pixelRasterSize(40, 30, 1)).toEqual({ width: 40, height: 30 });
    // a whole size reached through pointer ÷ scale stays whole
    expect(pixelRasterSize(84.00000000000003, 56, 1)).toEqual({ width: 84, height: 56 });
  });
});
