// Draws the logo at build time: a superellipse (exponent 4) filled with the brand
// colour, carrying a white selection-frame emblem. The vite plugin below serves it
// as one SVG asset of the build.
import type { Plugin } from 'vite';

const SIZE = 1024;
const CENTRE = 512;
const HALF = 504;
const EXPONENT = 4;
const POINTS = 256;

const fmt = (v: number) => String(Math.round(v * 10) / 10);

/** Polygon points of (|x-c|/a)^n + (|y-c|/a)^n = 1, walked by angle. */
export function superellipsePoints(points = POINTS): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 0; i < points; i++) {
    const t = (2 * Math.PI * i) / points;
    const c = Math.cos(t);
    const s = Math.sin(t);
    out.push([
      CENTRE + HALF * Math.sign(c) * Math.abs(c) ** (2 / EXPONENT),
      CENTRE + HALF * Math.sign(s) * Math.abs(s) ** (2 / EXPONENT),
    ]);
  }
  return out;
}

export function logoSvg(): string {
  const polygon = superellipsePoints()
    .map(([x, y]) => `${fmt(x)},${fmt(y)}`)
    .join(' ');
  // Emblem: the two opposite corners of a selection frame around a capture dot.
  const emblem = 'M292 452V292H452M732 572V732H572';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${SIZE} ${SIZE}">` +
    `<polygon points="${polygon}" fill="#00A3D6"/>` +
    `<path d="${emblem}" fill="none" stroke="#fff" stroke-width="108" stroke-linecap="round" stroke-linejoin="round"/>` +
    `<circle cx="512" cy="512" r="54" fill="#fff"/>` +
    `</svg>`
  );
}

const VIRTUAL = 'virtual:brenvik-logo.svg';
const RESOLVED = '\0brenvik-logo.svg';

/** Serves the logo's URL as the default export of `virtual:brenvik-logo.svg`. */
export function logoPlugin(): Plugin {
  let serve = false;
  return {
    name: 'brenvik-logo',
    configResolved(config) {
      serve = config.command === 'serve';
    },
    resolveId(id) {
      return id === VIRTUAL ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      const svg = logoSvg();
      if (serve) {
        return `export default ${JSON.stringify(`data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`)};`;
      }
      const ref = this.emitFile({ type: 'asset', name: 'logo.svg', source: svg });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}
