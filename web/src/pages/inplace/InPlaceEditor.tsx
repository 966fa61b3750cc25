// The annotator over the selection of a frozen overlay: draw where the capture was
// taken, then copy, save, save as or hand the picture to the editor window.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useLatest, useRefState } from '../../refs';
import { api } from '../../api';
import { AnnotationCanvas, AnnotationToolbar, annotatorToolbarState, useAnnotator } from '../../annotator';
import { errorText } from '../../shell/bridge';
import type { Settings } from '../../types';
import { cropToRect, toolbarPlacement, type Size } from '../overlay/geometry';
import { inPlaceKeyAction, type InPlaceAction } from './keys';

/** A rectangle in whole image pixels of the overlay's frozen image. */
export interface InPlaceCrop {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface InPlaceEditorProps {
  /** The whole frozen image of the monitor, at image resolution. */
  source: HTMLCanvasElement;
  /** The selection in image pixels. */
  crop: InPlaceCrop;
  /** CSS pixels of the overlay window per image pixel. */
  scale: number;
  /** True while the selection is moved or resized: keep place and state, show nothing. */
  hidden: boolean;
  /** Reports whether annotating has begun (the host then keeps the selection fixed). */
  onLockChange: (locked: boolean) => void;
  /** Once mounted, with its keys and canvas taking input. */
  onReady?: () => void;
  settings: Settings | null;
  /**
   * Mounted off screen before any selection needs it: takes no keys, reports no
   * lock, and is no `.inplace` (what the overlay and its tests take for the annotator).
   */
  rehearsal?: boolean;
}

/** How long a failure stays in the toast. */
export const INPLACE_TOAST_MS = 6000;

/** The picture to annotate: the source itself when the crop covers it, else a copy of the crop. */
function cropPicture(source: HTMLCanvasElement, crop: InPlaceCrop): HTMLCanvasElement {
  if (crop.x === 0 && crop.y === 0 && crop.width === source.width && crop.height === source.height) return source;
  const c = document.createElement('canvas');
  c.width = crop.width;
  c.height = crop.height;
  c.getContext('2d')?.drawImage(source, crop.x, crop.y, crop.width, crop.height, 0, 0, crop.width, crop.height);
  return c;
}

function useWindowSize(): Size {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState<Size>(read);
  useEffect(() => {
    const onResize = () => setSize((s) => {
      const n = read();
      return n.width === s.width && n.height === s.height ? s : n;
    });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

export function InPlaceEditor({ source, crop, scale, hidden, onLockChange, onReady, settings, rehearsal }: InPlaceEditorProps) {
  const a = useAnnotator({
    width: crop.width,
    height: crop.height,
    scale,
    pixelRatio: 1 / scale,
    initialTool: null,
    initialColor: settings?.annotationColor,
    initialStrokeLevel: settings?.annotationStroke,
  });
  const picture = useMemo(
    () => cropPicture(source, crop),
    // the crop's values, not its identity: the host makes a new object after each move
    [source, crop.x, crop.y, crop.width, crop.height],
  );
  const [busy, setBusy, busyRef] = useRefState(false);
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showToast = useCallback((text: string) => {
    clearTimeout(toastTimer.current);
    setToast(text);
    toastTimer.current = setTimeout(() => setToast(null), INPLACE_TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  const locked = a.tool !== null || a.shapes.length > 0 || a.history.canUndo;
  useEffect(() => {
    if (!rehearsal) onLockChange(locked);
  }, [locked, onLockChange, rehearsal]);

  // Toolbar placement follows the selection and the toolbar's measured size.
  const barRef = useRef<HTMLDivElement>(null);
  const [barSize, setBarSize] = useState<Size>({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = barRef.current;
    if (!el) return;
    const measure = () => {
      const width = el.offsetWidth;
      const height = el.offsetHeight;
      setBarSize((s) => (s.width === width && s.height === height ? s : { width, height }));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const win = useWindowSize();
  const sel = cropToRect(crop, scale);
  const at = toolbarPlacement(sel, barSize, win);

  /**
   * One rendering action at a time. A failure shows in the toast and leaves the
   * capture open; on success the session ends, so busy stays set until the reset
   * takes the annotator away (no second file from a key pressed meanwhile).
   */
  const run = useCallback(
    async (send: (png: Uint8Array) => Promise<unknown>) => {
      if (busyRef.current) return;
      setBusy(true);
      let png: Uint8Array;
      try {
        png = await a.renderPng();
      } catch (e) {
        showToast(`Error: ${e instanceof Error ? e.message : String(e)}`);
        setBusy(false);
        return;
      }
      try {
        await send(png);
      } catch (e) {
        showToast(errorText(e));
        setBusy(false);
      }
    },
    [a.renderPng, showToast],
  );

  const actions: Record<InPlaceAction, () => void> = {
    copy: () => void run(async (png) => {
      await api.copyPng(png);
      await api.endCapture();
    }),
    save: () => void run(async (png) => {
      await api.savePng(png);
      await api.endCapture();
    }),
    saveAs: () => void run((png) => api.savePngAs(png)),
    edit: () => void run((png) => api.editPng(png)),
    close: () => void api.endCapture().catch(() => {}),
  };
  const live = useLatest({ a, actions, crop, scale });

  useEffect(() => {
    if (rehearsal) return;
    const onKey = (e: KeyboardEvent) => {
      const L = live.current;
      if (L.a.handleKey(e)) return;
      const action = inPlaceKeyAction(e);
      if (!action) return;
      e.preventDefault();
      // a held key acts once: every action here ends or retries the capture
      if (!e.repeat) L.actions[action]();
    };
    // A double click on the selection copies while no tool is chosen; the pointer
    // then passes through the canvas to the overlay, so listen on the window.
    const onDblClick = (e: MouseEvent) => {
      const L = live.current;
      if (e.button !== 0 || L.a.tool !== null) return;
      if (e.target instanceof Element && e.target.closest('.floating-toolbar')) return;
      const r = cropToRect(L.crop, L.scale);
      if (e.clientX < r.x || e.clientX > r.x + r.w || e.clientY < r.y || e.clientY > r.y + r.h) return;
      L.actions.copy();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('dblclick', onDblClick);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('dblclick', onDblClick);
    };
  }, [rehearsal]);

  // Last of the effects (the canvas's and the keys' are in place): input from here on.
  const ready = useRef(onReady);
  useEffect(() => ready.current?.(), []);

  const none = () => {};
  return (
    <div className={rehearsal ? 'inplace-rehearsal' : 'inplace'} style={hidden ? { visibility: 'hidden' } : undefined}>
      <div
        className="inplace-stage"
        style={{ left: sel.x, top: sel.y, width: sel.w, height: sel.h, pointerEvents: a.tool ? 'auto' : 'none' }}
      >
        <AnnotationCanvas a={a} image={picture} width={crop.width} height={crop.height} scale={scale} />
      </div>
      <div ref={barRef} className="floating-toolbar" style={{ left: at.x, top: at.y }}>
        <AnnotationToolbar
          floating
          {...annotatorToolbarState(a)}
          busy={busy}
          onZoom={none}
          onFit={none}
          onEdit={actions.edit}
          onCopy={actions.copy}
          onSave={actions.save}
          onSaveAs={actions.saveAs}
          onClose={actions.close}
        />
        {toast !== null && <div className="inplace-toast">{toast}</div>}
      </div>
    </div>
  );
}
