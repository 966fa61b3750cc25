// The real overlay page hosting the real in-place annotator, over a fake bridge.
// The test drives it through window.__t.
import { createRoot } from 'react-dom/client';
import '../../../src/styles.css';
import { OverlayPage } from '../../../src/pages/overlay/OverlayPage';
import type { OverlayInfo } from '../../../src/types';
import { installFakeBridge } from '../../fake-bridge';
import { patternAt, pngInfo } from '../../editor/page/png';

const params = new URLSearchParams(location.search);
const factor = Number(params.get('factor') ?? 1);
const W = window.innerWidth * factor;
const H = window.innerHeight * factor;

function pixels(): ArrayBuffer {
  const buf = new Uint8ClampedArray(W * H * 4);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      buf.set([...patternAt(x, y), 255], i);
    }
  return buf.buffer;
}

const fake = installFakeBridge({
  label: 'overlay-1',
  answers: {
    get_settings: { afterCapture: 'editor', annotationColor: '#ff3b30', annotationStroke: 3 },
    overlay_pixels: () => pixels(),
    save_png: '/shots/Brenvik_1.png',
  },
});
fake.fail('overlay_info', 'no capture session');

const info: OverlayInfo = {
  id: 1,
  name: 'screen',
  x: 0,
  y: 0,
  width: window.innerWidth,
  height: window.innerHeight,
  scale: factor,
  primary: true,
  imageWidth: W,
  imageHeight: H,
  session: 1,
  preselectFull: false,
  mode: 'screenshot',
};

const bodies = (cmd: string) => fake.callsOf(cmd).map((c) => c.args as Uint8Array);

(window as unknown as { __t: unknown }).__t = {
  fake,
  start: () => fake.emit('capture:start', info),
  calls: () =>
    fake.calls
      .filter((c) => !['debug_options', 'overlay_info', 'overlay_pixels', 'get_settings', 'overlay_ready', 'update_settings'].includes(c.cmd))
      .map((c) => ({ cmd: c.cmd, headers: c.options?.headers ?? null })),
  /** The PNG body of the n-th call of a command, decoded. */
  body: (cmd: string, n = 0) => pngInfo(bodies(cmd)[n]),
};

// Every annotator the page mounts, its rehearsal too, as it comes and goes.
const annotators: string[] = [];
new MutationObserver((records) => {
  for (const r of records) {
    const holds = (n: Node) => n instanceof Element && (n.matches('.inplace, .inplace-rehearsal') || !!n.querySelector('.inplace, .inplace-rehearsal'));
    for (const n of r.addedNodes) if (holds(n)) annotators.push('in');
    for (const n of r.removedNodes) if (holds(n)) annotators.push('out');
  }
}).observe(document.getElementById('root')!, { childList: true, subtree: true });
(window as unknown as { __annotators: string[] }).__annotators = annotators;

createRoot(document.getElementById('root')!).render(<OverlayPage monitorId={1} />);
