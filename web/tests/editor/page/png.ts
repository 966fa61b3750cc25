// Decodes PNG bytes in the page, so a test can read what a command was sent.
const b64 = (bytes: Uint8Array | Uint8ClampedArray) => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};

export interface PngInfo {
  width: number;
  height: number;
  /** RGBA, base64. */
  rgba: string;
}

export async function pngInfo(png: Uint8Array): Promise<PngInfo> {
  const bmp = await createImageBitmap(new Blob([png as BlobPart], { type: 'image/png' }));
  const c = document.createElement('canvas');
  c.width = bmp.width;
  c.height = bmp.height;
  const ctx = c.getContext('2d')!;
  ctx.drawImage(bmp, 0, 0);
  return { width: c.width, height: c.height, rgba: b64(ctx.getImageData(0, 0, c.width, c.height).data) };
}

/** A PNG of the fixture pattern at this size (offset changes the pattern). */
export async function patternPng(width: number, height: number, pattern: (x: number, y: number) => number[]): Promise<ArrayBuffer> {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const ctx = c.getContext('2d')!;
  const img = ctx.createImageData(width, height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) img.data.set([...pattern(x, y), 255], (y * width + x) * 4);
  ctx.putImageData(img, 0, 0);
  const blob = await new Promise<Blob | null>((ok) => c.toBlob(ok, 'image/png'));
  return blob!.arrayBuffer();
}

/** The screen pattern of the fixtures: every pixel tells its own coordinates. */
export function patternAt(x: number, y: number): [number, number, number] {
  return [x & 255, y & 255, (x * 7 + y * 13) & 255];
}
