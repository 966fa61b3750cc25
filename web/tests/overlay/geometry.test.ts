import { describe, expect, it } from 'vitest';
import {
  coordLabelPos,
  handleBox,
  hitHandle,
  hoverCursor,
  moveRect,
  resizeRect,
  scaleFactors,
  sizeLabelPos,
  sizeLabelText,
  toImageRect,
  toolbarPlacement,
  type Handle,
  type Point,
  type Rect,
} from '../../src/pages/overlay/geometry';
import { HANDLE_SIZE } from '../../src/pages/overlay/look';
import table from '../../../tests/data/selection_regions.json';

const rect = (x: number, y: number, w: number, h: number): Rect => ({ x, y, w, h });

describe('conversion to image pixels', () => {
  // window (CSS px), image (px), selection (CSS px) → region (px); the native
  // finish of a selection reads the same table.
  it.each(table.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const [ww, wh] = c.window;
    const [iw, ih] = c.image;
    const [sx, sy, sw, sh] = c.selection;
    const [x, y, width, height] = c.region;
    const s = scaleFactors({ imageWidth: iw, imageHeight: ih }, { width: ww, height: wh });
    expect(toImageRect(rect(sx, sy, sw, sh), s, { width: iw, height: ih })).toEqual({ x, y, width, height });
  });

  it('uses factors of 1 without a session or before the window has a size', () => {
    expect(scaleFactors(null, { width: 800, height: 600 })).toEqual({ sx: 1, sy: 1 });
    expect(scaleFactors({ imageWidth: 1600, imageHeight: 1200 }, { width: 0, height: 0 })).toEqual({ sx: 1, sy: 1 });
    expect(scaleFactors({ imageWidth: 1600, imageHeight: 900 }, { width: 800, height: 600 })).toEqual({ sx: 2, sy: 1.5 });
  });

  it('labels the size in image pixels', () => {
    expect(sizeLabelText(rect(0, 0, 320.2, 240), { sx: 2, sy: 2 })).toBe('640 × 480');
  });
});

describe('handles', () => {
  const sel = rect(100, 100, 200, 100);
  const hits: [number, number, Handle | null][] = [
    [100, 100, 'nw'],
    [200, 100, 'n'],
    [300, 100, 'ne'],
    [300, 150, 'e'],
    [300, 200, 'se'],
    [200, 200, 's'],
    [100, 200, 'sw'],
    [100, 150, 'w'],
    [108, 92, 'nw'], // 8 px on both axes still hits
    [108.01, 100, null],
    [150, 150, null], // inside, on no handle
  ];
  it.each(hits)('(%d, %d) → %s', (x, y, h) => {
    expect(hitHandle(sel, { x, y })).toBe(h);
  });

  it('gives the first handle in order where handles overlap', () => {
    // On a 3 x 3 selection every handle is within reach; nw comes first.
    expect(hitHandle(rect(100, 100, 3, 3), { x: 101.5, y: 103 })).toBe('nw');
  });

  const cursors: [number, number, string][] = [
    [100, 100, 'nwse-resize'],
    [300, 200, 'nwse-resize'],
    [300, 100, 'nesw-resize'],
    [100, 200, 'nesw-resize'],
    [200, 100, 'ns-resize'],
    [200, 200, 'ns-resize'],
    [300, 150, 'ew-resize'],
    [100, 150, 'ew-resize'],
    [150, 120, 'move'],
    [250, 200 + 8.5, 'default'],
    [50, 50, 'default'],
  ];
  it.each(cursors)('cursor at (%d, %d) is %s', (x, y, c) => {
    expect(hoverCursor(sel, { x, y })).toBe(c);
  });
});

describe('move and resize', () => {
  const win = { width: 800, height: 600 };

  const moves: [string, Rect, number, number, Rect][] = [
    ['free', rect(100, 100, 200, 100), 50, -30, rect(150, 70, 200, 100)],
    ['stops at the right and bottom edges, size kept', rect(500, 400, 200, 100), 500, 500, rect(600, 500, 200, 100)],
    ['stops at the left and top edges', rect(50, 20, 200, 100), -500, -500, rect(0, 0, 200, 100)],
  ];
  it.each(moves)('move: %s', (_n, start, dx, dy, want) => {
    expect(moveRect(start, dx, dy, win)).toEqual(want);
  });

  const resizes: [string, Rect, Handle, number, number, Rect][] = [
    ['east edge out', rect(100, 100, 200, 100), 'e', 50, 999, rect(100, 100, 250, 100)],
    ['south edge held at the window', rect(100, 100, 200, 100), 's', 0, 900, rect(100, 100, 200, 500)],
    ['west past the east edge flips', rect(100, 100, 200, 100), 'w', 300, 0, rect(300, 100, 100, 100)],
    ['north-west past the opposite corner flips both', rect(100, 100, 200, 100), 'nw', 250, 150, rect(300, 200, 50, 50)],
    ['never smaller than 3 x 3', rect(100, 100, 200, 100), 'se', -199, -99, rect(100, 100, 3, 3)],
    ['west edge squashed at the right border comes back inside', rect(795, 100, 3, 50), 'w', 10, 0, rect(797, 100, 3, 50)],
    ['both edges squashed into the bottom-right corner', rect(790, 590, 10, 10), 'nw', 20, 20, rect(797, 597, 3, 3)],
    ['east edge squashed at the left border', rect(0, 0, 10, 10), 'e', -100, 0, rect(0, 0, 3, 10)],
  ];
  it.each(resizes)('resize: %s', (_n, start, handle, dx, dy, want) => {
    expect(resizeRect(start, handle, dx, dy, win)).toEqual(want);
  });

  it('keeps a crop of real pixels after a squash at the edge', () => {
    // Without holding the raised rectangle inside, x would be 800 and the crop 0 wide.
    const squashed = resizeRect(rect(795, 100, 3, 50), 'w', 10, 0, win);
    const s = scaleFactors({ imageWidth: 1600, imageHeight: 1200 }, win);
    const crop = toImageRect(squashed, s, { width: 1600, height: 1200 });
    expect(crop.width).toBe(6);
    expect(crop.x + crop.width).toBeLessThanOrEqual(1600);
  });
});

describe('label placement', () => {
  const win = { width: 800, height: 600 };
  const sizeCases: [string, Rect, 'select' | 'annotate', number][] = [
    ['above when there is room', rect(10, 26, 50, 50), 'select', 2],
    ['below the drag near the top', rect(10, 25, 50, 50), 'select', 79],
    ['inside the selection near the top', rect(10, 25, 50, 50), 'annotate', 29],
    ['never below the window', rect(10, 0, 50, 600), 'select', 576],
  ];
  it.each(sizeCases)('size label %s', (_n, r, phase, top) => {
    expect(sizeLabelPos(r, phase, win)).toEqual({ x: r.x, y: top });
  });

  // [handle point, top-left corner of its 8 x 8 square]
  const handleCases: [string, Point, Point][] = [
    ['centred inside the window', { x: 100, y: 50 }, { x: 96, y: 46 }],
    ['the top-left corner of a whole-window selection', { x: 0, y: 0 }, { x: 0, y: 0 }],
    ['the bottom-right corner', { x: 800, y: 600 }, { x: 792, y: 592 }],
    ['the middle of the right edge', { x: 800, y: 300 }, { x: 792, y: 296 }],
  ];
  it.each(handleCases)('handle square %s', (_n, c, at) => {
    const box = handleBox(c, win);
    expect(box).toEqual({ ...at, w: HANDLE_SIZE, h: HANDLE_SIZE });
    // still where a press finds its handle
    expect(Math.abs(box.x + HANDLE_SIZE / 2 - c.x)).toBeLessThanOrEqual(HANDLE_SIZE);
  });

  const coordCases: [number, number, number, number][] = [
    [100, 100, 114, 114],
    [696, 566, 710, 580], // exactly 104 and 34 px from the edges: still right and below
    [697, 567, 607, 541], // closer: left of and above the pointer
  ];
  it.each(coordCases)('coordinate label at (%d, %d) → (%d, %d)', (x, y, lx, ly) => {
    expect(coordLabelPos({ x, y }, win)).toEqual({ x: lx, y: ly });
  });
});

describe('toolbar placement', () => {
  const win = { width: 800, height: 600 };
  const bar = { width: 300, height: 40 };
  const cases: [string, Rect, number, number][] = [
    ['below, right-aligned', rect(400, 100, 300, 200), 400, 308],
    ['above when the bottom is too close', rect(400, 300, 300, 260), 400, 252],
    ['inside at the bottom when neither fits', rect(400, 20, 300, 540), 400, 512],
    ['8 px from the right edge', rect(500, 100, 300, 100), 492, 208],
    ['the left margin wins for a narrow selection', rect(0, 100, 50, 100), 8, 208],
  ];
  it.each(cases)('%s', (_n, sel, left, top) => {
    expect(toolbarPlacement(sel, bar, win)).toEqual({ x: left, y: top });
  });
});
