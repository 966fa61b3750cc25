// Pure geometry of the selection overlay: CSS-pixel rectangles of the window,
// their conversion to image pixels, handles, move and resize, label and toolbar
// placement. No DOM here, so every rule can be checked in a table.

import { HANDLE_SIZE } from './look';

/** Smallest width and height of a dragged or resized selection, CSS pixels. */
export const MIN_SELECTION = 3;
/** Margin of the record-area toolbar from the selection and the window edges. */
export const TOOLBAR_MARGIN = 8;

export interface Point {
  x: number;
  y: number;
}

/** A rectangle in CSS pixels of the overlay window (may be fractional). */
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A rectangle in whole image pixels of the monitor's frozen image. */
export interface ImageRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export interface Scale {
  sx: number;
  sy: number;
}

/** Image pixels per CSS pixel; 1 and 1 without a session or a laid-out window. */
export function scaleFactors(
  image: { imageWidth: number; imageHeight: number } | null,
  win: Size,
): Scale {
  if (!image) return { sx: 1, sy: 1 };
  const ratio = (n: number, d: number) => (d > 0 && n > 0 && Number.isFinite(n / d) ? n / d : 1);
  return { sx: ratio(image.imageWidth, win.width), sy: ratio(image.imageHeight, win.height) };
}

/** Nearest whole number, halves upward. */
export function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

/** A selection in CSS pixels as whole image pixels, kept inside the image. */
export function toImageRect(r: Rect, s: Scale, image: Size): ImageRect {
  const x = Math.max(0, roundHalfUp(r.x * s.sx));
  const y = Math.max(0, roundHalfUp(r.y * s.sy));
  const width = Math.min(image.width - x, Math.max(1, roundHalfUp(r.w * s.sx)));
  const height = Math.min(image.height - y, Math.max(1, roundHalfUp(r.h * s.sy)));
  return { x, y, width, height };
}

/** The rectangle spanned by two corner points. */
export function normalize(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

export function clampPoint(p: Point, win: Size): Point {
  return { x: clamp(p.x, 0, win.width), y: clamp(p.y, 0, win.height) };
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), hi);
}

export function handlePoints(r: Rect): [Handle, Point][] {
  const { x, y, w, h } = r;
  return [
    ['nw', { x, y }],
    ['n', { x: x + w / 2, y }],
    ['ne', { x: x + w, y }],
    ['e', { x: x + w, y: y + h / 2 }],
    ['se', { x: x + w, y: y + h }],
    ['s', { x: x + w / 2, y: y + h }],
    ['sw', { x, y: y + h }],
    ['w', { x, y: y + h / 2 }],
  ];
}

/**
 * The square drawn for a handle at point `c`: centred on it, but moved inside
 * the window where the point is at its edge (a selection of the whole monitor),
 * so that every handle shows whole. It stays within its own hit distance.
 */
export function handleBox(c: Point, win: Size): { x: number; y: number; w: number; h: number } {
  const s = HANDLE_SIZE;
  return {
    x: clamp(c.x - s / 2, 0, Math.max(0, win.width - s)),
    y: clamp(c.y - s / 2, 0, Math.max(0, win.height - s)),
    w: s,
    h: s,
  };
}

/** The first handle (in handle order) within HANDLE_SIZE of the point on both axes. */
export function hitHandle(r: Rect, p: Point): Handle | null {
  for (const [handle, c] of handlePoints(r)) {
    if (Math.abs(p.x - c.x) <= HANDLE_SIZE && Math.abs(p.y - c.y) <= HANDLE_SIZE) return handle;
  }
  return null;
}

export function contains(r: Rect, p: Point): boolean {
  return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

/** The rectangle shifted by (dx, dy), its size kept, held inside the window. */
export function moveRect(start: Rect, dx: number, dy: number, win: Size): Rect {
  return {
    ...start,
    x: Math.max(0, Math.min(start.x + dx, win.width - start.w)),
    y: Math.max(0, Math.min(start.y + dy, win.height - start.h)),
  };
}

/**
 * The rectangle with the handle's edges shifted by (dx, dy). Edges may cross,
 * which flips the rectangle. The result is at least MIN_SELECTION on each side
 * and, once raised to that size, moved back inside the window: an edge squashed
 * against the window border would otherwise leave a rectangle outside the image.
 */
export function resizeRect(start: Rect, handle: Handle, dx: number, dy: number, win: Size): Rect {
  let left = start.x;
  let right = start.x + start.w;
  let top = start.y;
  let bottom = start.y + start.h;
  if (handle.includes('w')) left = clamp(left + dx, 0, win.width);
  if (handle.includes('e')) right = clamp(right + dx, 0, win.width);
  if (handle.includes('n')) top = clamp(top + dy, 0, win.height);
  if (handle.includes('s')) bottom = clamp(bottom + dy, 0, win.height);
  const r = normalize({ x: left, y: top }, { x: right, y: bottom });
  r.w = Math.max(MIN_SELECTION, r.w);
  r.h = Math.max(MIN_SELECTION, r.h);
  r.x = Math.max(0, Math.min(r.x, win.width - r.w));
  r.y = Math.max(0, Math.min(r.y, win.height - r.h));
  return r;
}

export function resizeCursor(handle: Handle): string {
  switch (handle) {
    case 'nw':
    case 'se':
      return 'nwse-resize';
    case 'ne':
    case 'sw':
      return 'nesw-resize';
    case 'n':
    case 's':
      return 'ns-resize';
    default:
      return 'ew-resize';
  }
}

/** Cursor for a pointer hovering in the annotate phase. */
export function hoverCursor(r: Rect, p: Point): string {
  const handle = hitHandle(r, p);
  if (handle) return resizeCursor(handle);
  return contains(r, p) ? 'move' : 'default';
}

export function sizeLabelText(r: Rect, s: Scale): string {
  return `${roundHalfUp(r.w * s.sx)} × ${roundHalfUp(r.h * s.sy)}`;
}

/** Top-left corner of the size label's box. */
export function sizeLabelPos(r: Rect, phase: 'select' | 'annotate', win: Size): Point {
  let top: number;
  if (r.y >= 26) top = r.y - 24;
  else top = phase === 'select' ? r.y + r.h + 4 : r.y + 4;
  return { x: r.x, y: Math.min(top, win.height - 24) };
}

export function coordLabelText(p: Point, s: Scale): string {
  return `${roundHalfUp(p.x * s.sx)}, ${roundHalfUp(p.y * s.sy)}`;
}

/** Top-left corner of the crosshair's coordinate label: beside the pointer, flipped near the edges. */
export function coordLabelPos(p: Point, win: Size): Point {
  return {
    x: p.x + 14 + 90 > win.width ? p.x - 90 : p.x + 14,
    y: p.y + 14 + 20 > win.height ? p.y - 26 : p.y + 14,
  };
}

/** A crop in image pixels back in CSS pixels of the window. */
export function cropToRect(crop: ImageRect, scale: number): Rect {
  return { x: crop.x * scale, y: crop.y * scale, w: crop.width * scale, h: crop.height * scale };
}

/**
 * Where a toolbar of the given size goes: below the selection, else above it,
 * else inside it at its bottom; right-aligned with it, kept inside the window.
 */
export function toolbarPlacement(sel: Rect, bar: Size, win: Size): Point {
  const m = TOOLBAR_MARGIN;
  let top = sel.y + sel.h + m;
  if (top + bar.height > win.height - m) {
    top = sel.y - m - bar.height;
    if (top < m) top = Math.max(m, sel.y + sel.h - m - bar.height);
  }
  const left = Math.max(m, Math.min(sel.x + sel.w - bar.width, win.width - bar.width - m));
  return { x: left, y: top };
}
