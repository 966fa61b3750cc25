// A page that hosts the annotator over a noise fixture, for scripted drawing in
// a real browser. The bridge is a stand-in that records commands.
import { useEffect, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/styles.css';
import type { Bridge } from '../../../src/bridge';
import { AnnotationCanvas, AnnotationToolbar, annotatorToolbarState, useAnnotator, type Annotator } from '../../../src/annotator';

const calls: { cmd: string; args: unknown }[] = [];
window.__BRENVIK__ = {
  label: 'editor',
  invoke: async (cmd: string, args?: unknown) => {
    calls.push({ cmd, args });
    return null;
  },
  listen: async () => () => {},
} as unknown as Bridge;

const params = new URLSearchParams(location.search);
const W = Number(params.get('w') ?? 320);
const H = Number(params.get('h') ?? 240);
const SCALE = Number(params.get('scale') ?? 1);
const TOOLBAR = params.get('toolbar');

/** Opaque noise from a fixed seed: any resampling of it shows. */
function makeFixture(): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = W;
  c.height = H;
  const ctx = c.getContext('2d')!;
  const img = ctx.createImageData(W, H);
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 16) & 255;
  };
  for (let i = 0; i < W * H; i++) img.data.set([next(), next(), next(), 255], i * 4);
  ctx.putImageData(img, 0, 0);
  return c;
}

const b64 = (bytes: Uint8Array | Uint8ClampedArray) => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};

let current: Annotator | null = null;

function App() {
  const fixture = useMemo(makeFixture, []);
  const a = useAnnotator({ width: W, height: H, scale: SCALE, initialTool: null });
  current = a;
  const [, setTick] = useState(0);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      a.handleKey(e);
      setTick((t) => t + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [a]);
  const canvas = <AnnotationCanvas a={a} image={fixture} width={W} height={H} scale={SCALE} />;
  if (!TOOLBAR) return canvas;
  const none = () => {};
  return (
    <div className="editor">
      <AnnotationToolbar
        floating={TOOLBAR === 'floating'}
        {...annotatorToolbarState(a)}
        zoom={SCALE}
        busy={false}
        onZoom={none}
        onFit={none}
        onEdit={TOOLBAR === 'floating' ? none : undefined}
        onCopy={none}
        onSave={none}
        onSaveAs={none}
        onClose={none}
      />
      <div className="canvas-viewport">{canvas}</div>
    </div>
  );
}

const api = {
  calls,
  get a() {
    return current!;
  },
  fixture(): string {
    return b64(makeFixture().getContext('2d')!.getImageData(0, 0, W, H).data);
  },
  holder() {
    const r = document.querySelector('.canvas-holder')!.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  },
  async exportPng(): Promise<{ png: string; rgba: string; width: number; height: number }> {
    const png = await current!.renderPng();
    const bmp = await createImageBitmap(new Blob([png as BlobPart], { type: 'image/png' }));
    const c = document.createElement('canvas');
    c.width = bmp.width;
    c.height = bmp.height;
    const ctx = c.getContext('2d')!;
    ctx.drawImage(bmp, 0, 0);
    return { png: b64(png), rgba: b64(ctx.getImageData(0, 0, c.width, c.height).data), width: c.width, height: c.height };
  },
  /** A pixel of the on-screen shape layer, at CSS coordinates of the canvas. */
  shapeLayerPixel(x: number, y: number): number[] {
    const layer = current!.layerRef.current!;
    const canvas = layer.getCanvas()._canvas as HTMLCanvasElement;
    const r = layer.getCanvas().getPixelRatio();
    return Array.from(canvas.getContext('2d')!.getImageData(Math.floor(x * r), Math.floor(y * r), 1, 1).data);
  },
  transformer() {
    const tr = current!.trRef.current!;
    return { nodes: tr.nodes().map((n) => n.id()), visible: tr.visible() };
  },
};
(window as unknown as { __t: typeof api }).__t = api;

createRoot(document.getElementById('root')!).render(<App />);
