// How the export reaches exactly the image's size. The canvas library sizes its
// bitmaps as floor(size × pixelRatio), so asking for width × s at pixel ratio
// 1 / s can land one pixel short (100 × 0.67 × (1 / 0.67) = 99.999…). Asking
// for half a pixel more makes the floor land on the whole size for any scale.

export interface ExportRegion {
  x: number;
  y: number;
  width: number;
  height: number;
  pixelRatio: number;
}

export function exportRegion(width: number, height: number, scale: number): ExportRegion {
  const s = scale > 0 && Number.isFinite(scale) ? scale : 1;
  return { x: 0, y: 0, width: (width + 0.5) * s, height: (height + 0.5) * s, pixelRatio: 1 / s };
}

/** The bitmap side the canvas library makes for a size at a pixel ratio. */
export const bitmapSide = (size: number, pixelRatio: number): number => Math.floor(size * pixelRatio);
