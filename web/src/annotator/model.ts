// The annotation records and the numbers every new shape is made from.
// All coordinates and sizes are image pixels.

export type BoxType = 'rect' | 'ellipse' | 'highlight' | 'blur';
export type LineType = 'arrow' | 'line' | 'pen';
export type ShapeType = BoxType | LineType | 'text' | 'number';
export type ToolId = 'select' | ShapeType;

interface ShapeBase {
  id: string;
  color: string;
  strokeWidth: number;
}

export interface BoxShape extends ShapeBase {
  type: BoxType;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LineShape extends ShapeBase {
  type: LineType;
  points: number[];
}

export interface TextShape extends ShapeBase {
  type: 'text';
  x: number;
  y: number;
  text: string;
  fontSize: number;
}

export interface NumberShape extends ShapeBase {
  type: 'number';
  x: number;
  y: number;
  n: number;
  radius: number;
}

export type Shape = BoxShape | LineShape | TextShape | NumberShape;

export const annotationColors = [
  '#ff3b30',
  '#ff9500',
  '#ffd60a',
  '#34c759',
  '#0a84ff',
  '#bf5af2',
  '#ffffff',
  '#111111',
] as const;

export const DEFAULT_COLOR = annotationColors[0];
export const DEFAULT_STROKE_LEVEL = 3;

/** Base widths of stroke levels 1..5, in CSS pixels. */
export const strokeWidths = [2, 3, 4, 6, 8] as const;

export const TEXT_FONT_FAMILY =
  "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif";

export const isBoxType = (t: string): t is BoxType =>
  t === 'rect' || t === 'ellipse' || t === 'highlight' || t === 'blur';
export const isLineType = (t: string): t is LineType => t === 'arrow' || t === 'line' || t === 'pen';

/** Nearest integer, halves upward. */
export const roundHalfUp = (v: number): number => Math.floor(v + 0.5);

/** Level 1..5; anything missing, not a number or rounding to 0 counts as the default. */
export function normalizeStrokeLevel(level: unknown): number {
  if (typeof level !== 'number' || !Number.isFinite(level)) return DEFAULT_STROKE_LEVEL;
  const r = roundHalfUp(level);
  if (r === 0) return DEFAULT_STROKE_LEVEL;
  return Math.min(5, Math.max(1, r));
}

export const strokeWidthFor = (level: number, pixelRatio: number): number =>
  strokeWidths[normalizeStrokeLevel(level) - 1] * pixelRatio;

export const textSizeFor = (sw: number, pixelRatio: number): number => roundHalfUp(10 * pixelRatio + 3.5 * sw);

export const markerRadiusFor = (sw: number, pixelRatio: number): number => roundHalfUp(8 * pixelRatio + 1.5 * sw);

/** The number the next marker gets: the markers present plus one (never renumbered). */
export const nextMarkerNumber = (shapes: readonly Shape[]): number =>
  shapes.reduce((n, s) => (s.type === 'number' ? n + 1 : n), 0) + 1;

let idCounter = 0;

/** Unique within the page: the time in base 36, "-", and a page-wide counter. */
export function newShapeId(now: number = Date.now()): string {
  idCounter += 1;
  return `${now.toString(36)}-${idCounter}`;
}
