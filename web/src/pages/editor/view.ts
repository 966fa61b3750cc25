// Zoom, fit and the save-as proposal of the editor window.
import { fileTimestamp } from '../../time';
import type { Settings } from '../../types';

export const ZOOM_STEPS = [0.1, 0.15, 0.25, 0.33, 0.5, 0.67, 0.75, 1, 1.25, 1.5, 2, 3, 4] as const;
/** The canvas holder's margin on each side (stylesheet). */
const HOLDER_MARGIN = 16;
const MIN_FIT = 0.05;

export interface Size {
  width: number;
  height: number;
}

/** The largest whole-hundredths zoom at which the picture fits the viewport, never above 1. */
export function fitZoom(picture: Size | null, viewport: Size): number {
  if (!picture || viewport.width === 0) return 1;
  const r = Math.min(
    1,
    (viewport.width - 2 * HOLDER_MARGIN) / picture.width,
    (viewport.height - 2 * HOLDER_MARGIN) / picture.height,
  );
  // a hair of slack so 0.29 computed as 0.28999… is not dropped to 0.28
  return Math.max(MIN_FIT, Math.floor(r * 100 + 1e-9) / 100);
}

/** Index of the first step not below the zoom (tolerance 0.001), or -1. */
const stepIndex = (zoom: number) => ZOOM_STEPS.findIndex((s) => s >= zoom - 0.001);

export function zoomIn(zoom: number): number {
  const found = stepIndex(zoom);
  const i = found < 0 ? ZOOM_STEPS.length - 1 : found;
  return ZOOM_STEPS[Math.min(i + 1, ZOOM_STEPS.length - 1)];
}

export function zoomOut(zoom: number): number {
  const found = stepIndex(zoom);
  const i = found < 0 ? ZOOM_STEPS.length : found;
  return ZOOM_STEPS[Math.max(i - 1, 0)];
}

// The white space the backend trims from saveDir (Unicode White_Space).
const SPACE = '[\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGE_SPACE = new RegExp(`^${SPACE}+|${SPACE}+$`, 'gu');

/** saveDir as the backend reads it: Unicode white space trimmed at both ends. */
export function trimSaveDir(dir: string): string {
  return dir.replace(EDGE_SPACE, '');
}

/** The path the save dialog proposes: folder (when set), prefix, timestamp, ".png". */
export function saveAsDefaultPath(settings: Pick<Settings, 'saveDir' | 'filePrefix'> | null, now: Date = new Date()): string {
  const dir = trimSaveDir(settings?.saveDir ?? '').replace(/\/+$/, '');
  const prefix = settings?.filePrefix || 'Brenvik';
  return `${dir ? `${dir}/` : ''}${prefix}_${fileTimestamp(now)}.png`;
}
