// The real editor page over a fake bridge; the test drives it through window.__t.
// Query: w, h (the pending picture; none answers "no image"), settings (JSON).
import { createRoot } from 'react-dom/client';
import '../../../src/styles.css';
import { Editor } from '../../../src/pages/editor/Editor';
import { installFakeBridge } from '../../fake-bridge';
import { patternAt, patternPng, pngInfo } from './png';

const params = new URLSearchParams(location.search);
const fake = installFakeBridge({
  label: 'editor',
  answers: {
    get_settings: JSON.parse(params.get('settings') ?? '{}'),
    save_png: (_args, opts) => {
      const path = opts?.headers?.['x-path'];
      return path ? decodeURIComponent(path) : '/shots/Brenvik_2026-01-01_00-00-00.png';
    },
  },
});

/** Makes pending_image answer a picture of this size (pattern shifted by `shift`), or fail. */
function setPending(w: number | null, h = 0, shift = 0) {
  if (w === null) fake.fail('pending_image', 'no image');
  else fake.respond('pending_image', () => patternPng(w, h, (x, y) => patternAt(x + shift, y)));
}
const w0 = params.get('w');
setPending(w0 === null ? null : Number(w0), Number(params.get('h')));

const bodies = (cmd: string) => fake.callsOf(cmd).map((c) => c.args as Uint8Array);
(window as unknown as { __t: unknown }).__t = {
  fake,
  setPending,
  reload: () => fake.emit('editor:reload'),
  calls: () =>
    fake.calls
      .filter((c) => !['get_settings', 'pending_image', 'update_settings'].includes(c.cmd))
      .map((c) => ({ cmd: c.cmd, headers: c.options?.headers ?? null })),
  windowOps: () => fake.windowCalls.map((c) => [c.op, ...c.args]),
  dialogs: () => fake.dialogCalls.map((d) => d.options),
  body: (cmd: string, n = 0) => pngInfo(bodies(cmd)[n]),
  viewport: () => {
    const v = document.querySelector('.canvas-viewport')!;
    return { width: v.clientWidth, height: v.clientHeight };
  },
};

createRoot(document.getElementById('root')!).render(<Editor />);
