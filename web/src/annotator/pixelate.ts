// The pixelation of a raster: square blocks from the top-left corner (the last
// column and row may be narrower), each pixel taking its block's channel means.

/** sum / count to the nearest integer, halves to the even neighbour. */
export function roundMeanHalfEven(sum: number, count: number): number {
  const q = Math.floor(sum / count);
  const twice = 2 * (sum - q * count);
  if (twice > count) return q + 1;
  if (twice < count) return q;
  return q % 2 === 0 ? q : q + 1;
}

/** Pixelates RGBA data of a width by height raster in place. */
export function pixelateRGBA(data: Uint8ClampedArray | Uint8Array, width: number, height: number, block: number): void {
  const b = Math.max(1, Math.floor(block));
  for (let by = 0; by < height; by += b) {
    const ye = Math.min(height, by + b);
    for (let bx = 0; bx < width; bx += b) {
      const xe = Math.min(width, bx + b);
      let r = 0;
      let g = 0;
      let bl = 0;
      let a = 0;
      for (let y = by; y < ye; y++) {
        for (let x = bx; x < xe; x++) {
          const i = (y * width + x) * 4;
          r += data[i];
          g += data[i + 1];
          bl += data[i + 2];
          a += data[i + 3];
        }
      }
      const n = (ye - by) * (xe - bx);
      const mr = roundMeanHalfEven(r, n);
      const mg = roundMeanHalfEven(g, n);
      const mb = roundMeanHalfEven(bl, n);
      const ma = roundMeanHalfEven(a, n);
      for (let y = by; y < ye; y++) {
        for (let x = bx; x < xe; x++) {
          const i = (y * width + x) * 4;
          data[i] = mr;
          data[i + 1] = mg;
          data[i + 2] = mb;
          data[i + 3] = ma;
        }
      }
    }
  }
}
