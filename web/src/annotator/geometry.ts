// Pure geometry of the annotator: finishing drafts, curves, arrow heads, the
// areas that pick a shape, and the results of drags and resizes.
import { isBoxType, isLineType, roundHalfUp, type BoxShape, type LineShape, type Shape } from './model';

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Smallest box side, in image pixels, that a drawn box must reach to be kept. */
export const MIN_BOX_SIDE = 3;
/** Shortest arrow or line, in image pixels, that is kept. */
export const MIN_LINE_LENGTH = 4;
/** A resize may not make a box narrower or lower than this many screen pixels. */
export const MIN_RESIZE_SCREEN = 4;
/** Smallest side a resized box is stored with, in image pixels. */
export const MIN_RESIZED_SIDE = 2;
export const MIN_FONT_SIZE = 8;
export const PEN_TENSION = 0.4;

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** A canvas position (CSS pixels) as an image position inside the image. */
export function toImagePoint(canvas: Point, scale: number, width: number, height: number): Point {
  const s = scale > 0 ? scale : 1;
  return { x: clamp(canvas.x / s, 0, width), y: clamp(canvas.y / s, 0, height) };
}

/** A box being drawn may have a negative size; this is the same box with its top-left corner. */
export function normalizeBox<T extends Shape>(shape: T): T {
  if (!isBoxType(shape.type)) return shape;
  const b = shape as BoxShape;
  const out: BoxShape = {
    ...b,
    x: Math.min(b.x, b.x + b.width),
    y: Math.min(b.y, b.y + b.height),
    width: Math.abs(b.width),
    height: Math.abs(b.height),
  };
  return out as T;
}

/** Ends a drag-drawn draft: the shape to append, or null when it is too small. */
export function finishDraft(draft: Shape): Shape | null {
  if (isBoxType(draft.type)) {
    const b = normalizeBox(draft as BoxShape);
    return b.width < MIN_BOX_SIDE || b.height < MIN_BOX_SIDE ? null : b;
  }
  if (draft.type === 'arrow' || draft.type === 'line') {
    const [x1, y1, x2, y2] = draft.points;
    return Math.hypot(x2 - x1, y2 - y1) >= MIN_LINE_LENGTH ? draft : null;
  }
  if (draft.type === 'pen') return draft.points.length >= 4 ? draft : null;
  return null;
}

export type PathSegment =
  | { op: 'M'; x: number; y: number }
  | { op: 'L'; x: number; y: number }
  | { op: 'Q'; cx: number; cy: number; x: number; y: number }
  | { op: 'C'; c1x: number; c1y: number; c2x: number; c2y: number; x: number; y: number };

/** The pen's smooth curve through every point (flat list x1, y1, x2, y2, ...). */
export function penPath(points: readonly number[]): PathSegment[] {
  const n = Math.floor(points.length / 2);
  if (n === 0) return [];
  const P = (i: number): Point => ({ x: points[2 * i], y: points[2 * i + 1] });
  const segs: PathSegment[] = [{ op: 'M', ...P(0) }];
  if (n === 1) return segs;
  if (n === 2) return [...segs, { op: 'L', ...P(1) }];
  // incoming and outgoing control points of each interior point
  const cin: Point[] = [];
  const cout: Point[] = [];
  for (let i = 1; i < n - 1; i++) {
    const A = P(i - 1);
    const p = P(i);
    const B = P(i + 1);
    const a = Math.hypot(p.x - A.x, p.y - A.y);
    const b = Math.hypot(B.x - p.x, B.y - p.y);
    if (a + b === 0) {
      cin[i] = p;
      cout[i] = p;
      continue;
    }
    const dx = B.x - A.x;
    const dy = B.y - A.y;
    const fa = (PEN_TENSION * a) / (a + b);
    const fb = (PEN_TENSION * b) / (a + b);
    cin[i] = { x: p.x - fa * dx, y: p.y - fa * dy };
    cout[i] = { x: p.x + fb * dx, y: p.y + fb * dy };
  }
  segs.push({ op: 'Q', cx: cin[1].x, cy: cin[1].y, ...P(1) });
  for (let i = 1; i < n - 2; i++) {
    segs.push({ op: 'C', c1x: cout[i].x, c1y: cout[i].y, c2x: cin[i + 1].x, c2y: cin[i + 1].y, ...P(i + 1) });
  }
  segs.push({ op: 'Q', cx: cout[n - 2].x, cy: cout[n - 2].y, ...P(n - 1) });
  return segs;
}

/** Traces a path onto anything with the canvas path methods. */
export function tracePath(
  ctx: Pick<CanvasPath, 'moveTo' | 'lineTo' | 'quadraticCurveTo' | 'bezierCurveTo'>,
  segs: readonly PathSegment[],
): void {
  for (const s of segs) {
    if (s.op === 'M') ctx.moveTo(s.x, s.y);
    else if (s.op === 'L') ctx.lineTo(s.x, s.y);
    else if (s.op === 'Q') ctx.quadraticCurveTo(s.cx, s.cy, s.x, s.y);
    else ctx.bezierCurveTo(s.c1x, s.c1y, s.c2x, s.c2y, s.x, s.y);
  }
}

/** The arrow's head: tip, then the two base corners; null for a zero-length arrow. */
export function arrowHead(points: readonly number[], sw: number): [Point, Point, Point] | null {
  const [x1, y1, x2, y2] = points;
  const len = Math.hypot(x2 - x1, y2 - y1);
  if (len === 0) return null;
  const ux = (x2 - x1) / len;
  const uy = (y2 - y1) / len;
  const back = sw * 3.5 + 4;
  const half = (sw * 3 + 4) / 2;
  const bx = x2 - ux * back;
  const by = y2 - uy * back;
  return [
    { x: x2, y: y2 },
    { x: bx - uy * half, y: by + ux * half },
    { x: bx + uy * half, y: by - ux * half },
  ];
}

/** Width of the band around an outline or a line that also picks the shape. */
export function pickBand(shape: Shape): number {
  if (shape.type === 'rect' || shape.type === 'ellipse') return Math.max(16, shape.strokeWidth);
  if (isLineType(shape.type)) return Math.max(18, 2 * shape.strokeWidth);
  return 0;
}

function distToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const l2 = dx * dx + dy * dy;
  const t = l2 === 0 ? 0 : clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0, 1);
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

function distToPolyline(p: Point, pts: readonly Point[]): number {
  if (pts.length === 1) return Math.hypot(p.x - pts[0].x, p.y - pts[0].y);
  let d = Infinity;
  for (let i = 1; i < pts.length; i++) d = Math.min(d, distToSegment(p, pts[i - 1], pts[i]));
  return d;
}

/** Points along a path, close enough together to measure distances to the curve. */
export function flattenPath(segs: readonly PathSegment[], steps = 16): Point[] {
  const out: Point[] = [];
  let cur: Point = { x: 0, y: 0 };
  for (const s of segs) {
    if (s.op === 'M' || s.op === 'L') {
      cur = { x: s.x, y: s.y };
      out.push(cur);
      continue;
    }
    const from = cur;
    for (let k = 1; k <= steps; k++) {
      const t = k / steps;
      const u = 1 - t;
      if (s.op === 'Q') {
        out.push({
          x: u * u * from.x + 2 * u * t * s.cx + t * t * s.x,
          y: u * u * from.y + 2 * u * t * s.cy + t * t * s.y,
        });
      } else {
        out.push({
          x: u * u * u * from.x + 3 * u * u * t * s.c1x + 3 * u * t * t * s.c2x + t * t * t * s.x,
          y: u * u * u * from.y + 3 * u * u * t * s.c1y + 3 * u * t * t * s.c2y + t * t * t * s.y,
        });
      }
    }
    cur = { x: s.x, y: s.y };
  }
  return out;
}

function inTriangle(p: Point, [a, b, c]: [Point, Point, Point]): boolean {
  const cross = (o: Point, u: Point, v: Point) => (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
  const d1 = cross(a, b, p);
  const d2 = cross(b, c, p);
  const d3 = cross(c, a, p);
  const neg = d1 < 0 || d2 < 0 || d3 < 0;
  const pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

/** Distance from a point to the outline of the ellipse with centre c and radii rx, ry. */
function distToEllipse(p: Point, c: Point, rx: number, ry: number): number {
  // sampled: precise to a small fraction of a pixel for the sizes drawn here
  const steps = 720;
  let d = Infinity;
  for (let i = 0; i < steps; i++) {
    const t = (2 * Math.PI * i) / steps;
    d = Math.min(d, Math.hypot(p.x - (c.x + rx * Math.cos(t)), p.y - (c.y + ry * Math.sin(t))));
  }
  return d;
}

/**
 * Whether a press at p (image pixels) picks the shape. `textBox` is the measured
 * box of a text's lines, which only the canvas can tell.
 */
export function hitTest(shape: Shape, p: Point, textBox?: Rect): boolean {
  const half = pickBand(shape) / 2;
  switch (shape.type) {
    case 'rect': {
      const dx = Math.max(shape.x - p.x, 0, p.x - (shape.x + shape.width));
      const dy = Math.max(shape.y - p.y, 0, p.y - (shape.y + shape.height));
      return Math.hypot(dx, dy) <= half;
    }
    case 'highlight':
    case 'blur':
      return p.x >= shape.x && p.x <= shape.x + shape.width && p.y >= shape.y && p.y <= shape.y + shape.height;
    case 'ellipse': {
      const c = { x: shape.x + shape.width / 2, y: shape.y + shape.height / 2 };
      const rx = shape.width / 2;
      const ry = shape.height / 2;
      if (rx > 0 && ry > 0 && ((p.x - c.x) / rx) ** 2 + ((p.y - c.y) / ry) ** 2 <= 1) return true;
      return distToEllipse(p, c, rx, ry) <= half;
    }
    case 'arrow':
    case 'line':
    case 'pen': {
      const pts =
        shape.type === 'pen'
          ? flattenPath(penPath(shape.points))
          : [
              { x: shape.points[0], y: shape.points[1] },
              { x: shape.points[2], y: shape.points[3] },
            ];
      if (pts.length > 0 && distToPolyline(p, pts) <= half) return true;
      if (shape.type === 'arrow') {
        const head = arrowHead(shape.points, shape.strokeWidth);
        if (head && inTriangle(p, head)) return true;
      }
      return false;
    }
    case 'text': {
      const b = textBox ?? { x: shape.x, y: shape.y, width: 0, height: 0 };
      return p.x >= b.x && p.x <= b.x + b.width && p.y >= b.y && p.y <= b.y + b.height;
    }
    case 'number':
      return Math.abs(p.x - shape.x) <= shape.radius && Math.abs(p.y - shape.y) <= shape.radius;
  }
}

/** The shape after a drag that moved its node to (nx, ny) (boxes, texts, markers) or by (nx, ny) (lines). */
export function applyDrag(shape: Shape, nx: number, ny: number): Shape {
  if (isLineType(shape.type)) {
    const l = shape as LineShape;
    return { ...l, points: l.points.map((v, i) => v + (i % 2 === 0 ? nx : ny)) };
  }
  if (shape.type === 'ellipse') return { ...shape, x: nx - shape.width / 2, y: ny - shape.height / 2 };
  return { ...shape, x: nx, y: ny } as Shape;
}

/** The shape after a resize by (sx, sy) that left its node at (nx, ny). */
export function applyTransform(shape: Shape, nx: number, ny: number, sx: number, sy: number): Shape {
  if (isBoxType(shape.type)) {
    const b = shape as BoxShape;
    const width = Math.max(MIN_RESIZED_SIDE, b.width * sx);
    const height = Math.max(MIN_RESIZED_SIDE, b.height * sy);
    if (b.type === 'ellipse') return { ...b, x: nx - width / 2, y: ny - height / 2, width, height };
    return { ...b, x: nx, y: ny, width, height };
  }
  if (shape.type === 'text') {
    return { ...shape, x: nx, y: ny, fontSize: Math.max(MIN_FONT_SIZE, roundHalfUp(shape.fontSize * Math.max(sx, sy))) };
  }
  return shape;
}

/** The transformer keeps the previous box when a resize would go under the minimum on screen. */
export function boundResize<T extends { width: number; height: number }>(oldBox: T, newBox: T): T {
  return Math.abs(newBox.width) < MIN_RESIZE_SCREEN || Math.abs(newBox.height) < MIN_RESIZE_SCREEN ? oldBox : newBox;
}

/** Shapes that get the transformer when selected with the select tool. */
export const hasTransformer = (shape: Shape): boolean => isBoxType(shape.type) || shape.type === 'text';

// ---- pixelation ----

/** Side of the pixelation's square blocks, in raster pixels. */
export const pixelBlockSize = (width: number, height: number): number =>
  Math.max(6, roundHalfUp(Math.min(width, height) / 12));

/** The part of the image (W by H) that a pixelation box takes its pixels from. */
export function pixelCrop(box: Rect, W: number, H: number): Rect {
  return {
    x: Math.max(0, Math.min(W - 1, box.x)),
    y: Math.max(0, Math.min(H - 1, box.y)),
    width: Math.max(1, Math.min(box.width, W - box.x)),
    height: Math.max(1, Math.min(box.height, H - box.y)),
  };
}

// Sizes that come out of pointer ÷ scale carry float noise (84.00000000000003);
// raising those to the next whole number would resample the whole raster.
const ceilWhole = (v: number): number => Math.ceil(v - 1e-9);

/** The pixelation raster's size for a box at a device pixel ratio. */
export function pixelRasterSize(width: number, height: number, dpr: number): { width: number; height: number } {
  return { width: Math.floor(ceilWhole(width) * dpr), height: Math.floor(ceilWhole(height) * dpr) };
}
