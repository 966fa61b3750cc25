// The editor window: the pending picture at any zoom, annotated further, copied
// or saved as often as wanted. Each "editor:reload" brings a new picture.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLatest, useRefState } from '../../refs';
import { api } from '../../api';
import {
  AnnotationCanvas,
  AnnotationToolbar,
  annotationTools,
  annotatorToolbarState,
  nextMarkerNumber,
  useAnnotator,
} from '../../annotator';
import { errorText, currentWindow } from '../../shell/bridge';
import { save as saveDialog } from '../../shell/dialogs';
import { useEvent } from '../../shell/useEvent';
import type { Settings } from '../../types';
import { editorKeyAction, type EditorAction } from './keys';
import { exportFailureText, useToast } from './toast';
import { fitZoom, saveAsDefaultPath, zoomIn, zoomOut, type Size } from './view';

export const EDITOR_SUCCESS_MS = 2500;
export const EDITOR_FAILURE_MS = 6000;
export const NO_PICTURE_TEXT = 'No screenshot to edit yet.';

type Picture = ImageBitmap;

const REPEATING = new Set<EditorAction>(['zoomIn', 'zoomOut']);

/** PNG bytes to a picture; anything the engine cannot decode is one failure. */
async function decodePng(bytes: ArrayBuffer): Promise<Picture> {
  try {
    return await createImageBitmap(new Blob([bytes], { type: 'image/png' }), { colorSpaceConversion: 'none' });
  } catch {
    throw 'cannot decode screenshot';
  }
}

/**
 * Runs `start` once the page is on screen: at once, or when a window made ahead
 * of its hand-off (hidden, its page loaded) is first shown. Answers the undo.
 */
export function startWhenShown(start: () => void): () => void {
  if (document.visibilityState !== 'hidden') {
    start();
    return () => {};
  }
  const onShown = () => {
    if (document.visibilityState === 'hidden') return;
    document.removeEventListener('visibilitychange', onShown);
    start();
  };
  document.addEventListener('visibilitychange', onShown);
  return () => document.removeEventListener('visibilitychange', onShown);
}

export function Editor() {
  const [picture, setPicture] = useState<Picture | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [zoom, setZoom] = useState(1);
  const [viewport, setViewport] = useState<Size>({ width: 0, height: 0 });
  const [viewportEl, setViewportEl] = useState<HTMLDivElement | null>(null);
  const [busy, setBusy, busyRef] = useRefState(false);
  const [toast, showToast] = useToast();
  const pixelRatio = typeof window !== 'undefined' && window.devicePixelRatio ? window.devicePixelRatio : 1;

  const a = useAnnotator({
    width: picture?.width ?? 1,
    height: picture?.height ?? 1,
    scale: zoom,
    pixelRatio,
    initialTool: 'arrow',
    initialColor: settings?.annotationColor,
    initialStrokeLevel: settings?.annotationStroke,
  });

  // ---- loading ----
  const loads = useRef(0);
  const needsFit = useRef(false);
  const resetShapes = a.reset;
  const load = useCallback(async () => {
    const n = ++loads.current;
    try {
      const next = await decodePng(await api.pendingImage());
      if (n !== loads.current) {
        next.close();
        return;
      }
      setPicture(next);
      setLoadError(null);
      resetShapes();
      needsFit.current = true;
      currentWindow()
        .setTitle(`Brenvik – ${next.width} × ${next.height}`)
        .catch((e) => console.error('cannot set the editor title', e));
    } catch (e) {
      if (n === loads.current) setLoadError(errorText(e));
    }
  }, [resetShapes]);

  useEffect(() => {
    api.getSettings().then(setSettings, (e) => console.error('cannot read settings', e));
    return startWhenShown(() => void load());
  }, [load]);
  useEvent('editor:reload', () => void load());

  // The previous picture is released once the new one has replaced it on screen.
  useEffect(() => () => picture?.close(), [picture]);

  // ---- viewport, fit and zoom ----
  useEffect(() => {
    // without a viewport on screen (empty state) its size is unknown again
    if (!viewportEl) return setViewport((v) => (v.width === 0 && v.height === 0 ? v : { width: 0, height: 0 }));
    const measure = () =>
      setViewport((v) =>
        v.width === viewportEl.clientWidth && v.height === viewportEl.clientHeight
          ? v
          : { width: viewportEl.clientWidth, height: viewportEl.clientHeight },
      );
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(viewportEl);
    return () => ro.disconnect();
  }, [viewportEl]);

  // A new picture is fitted once, as soon as the viewport's width is known.
  useEffect(() => {
    if (!needsFit.current || !picture || viewport.width === 0) return;
    needsFit.current = false;
    setZoom(fitZoom(picture, viewport));
  }, [picture, viewport]);

  const fit = useCallback(() => setZoom(fitZoom(picture, viewport)), [picture, viewport]);

  // Ctrl+wheel zooms; the listener must not be passive to keep the page from scrolling.
  useEffect(() => {
    if (!viewportEl) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      setZoom((z) => (e.deltaY < 0 ? zoomIn(z) : zoomOut(z)));
    };
    viewportEl.addEventListener('wheel', onWheel, { passive: false });
    return () => viewportEl.removeEventListener('wheel', onWheel);
  }, [viewportEl]);

  // ---- actions ----
  const run = useCallback(
    async (act: () => Promise<void>) => {
      if (busyRef.current) return;
      setBusy(true);
      try {
        await act();
      } finally {
        setBusy(false);
      }
    },
    [],
  );

  /** Renders and sends; answers false after showing the failure. */
  const renderAnd = useCallback(
    async <T,>(send: (png: Uint8Array) => Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> => {
      let png: Uint8Array;
      try {
        png = await a.renderPng();
      } catch (e) {
        showToast(exportFailureText(e), true, EDITOR_FAILURE_MS);
        return { ok: false };
      }
      try {
        return { ok: true, value: await send(png) };
      } catch (e) {
        showToast(errorText(e), true, EDITOR_FAILURE_MS);
        return { ok: false };
      }
    },
    [a.renderPng, showToast],
  );

  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const copy = () =>
    run(async () => {
      const r = await renderAnd((png) => api.copyPng(png));
      if (r.ok) showToast('Copied to clipboard', false, EDITOR_SUCCESS_MS);
    });
  const save = () =>
    run(async () => {
      const r = await renderAnd((png) => api.savePng(png));
      if (r.ok) showToast(`Saved to ${r.value}`, false, EDITOR_SUCCESS_MS);
    });
  const saveAs = () =>
    run(async () => {
      let path: string | null;
      try {
        path = await saveDialog({
          title: 'Save screenshot',
          defaultPath: saveAsDefaultPath(settingsRef.current),
          filters: [{ name: 'PNG image', extensions: ['png'] }],
        });
      } catch (e) {
        showToast(errorText(e), true, EDITOR_FAILURE_MS);
        return;
      }
      if (!path) return;
      const chosen = path;
      const r = await renderAnd((png) => api.savePng(png, chosen));
      if (r.ok) showToast(`Saved to ${r.value}`, false, EDITOR_SUCCESS_MS);
    });
  const close = () => {
    currentWindow()
      .close()
      .catch((e) => console.error('cannot close the editor', e));
  };

  const actions: Record<EditorAction, () => void> = {
    copy: () => void copy(),
    save: () => void save(),
    saveAs: () => void saveAs(),
    zoomIn: () => setZoom(zoomIn),
    zoomOut: () => setZoom(zoomOut),
    fit,
    close,
  };
  const live = useLatest({ a, actions });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const L = live.current;
      if (L.a.handleKey(e)) return;
      const action = editorKeyAction(e);
      if (!action) return;
      e.preventDefault();
      // a held key zooms on, but copies or saves only once
      if (e.repeat && !REPEATING.has(action)) return;
      L.actions[action]();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // ---- layout ----
  if (loadError !== null || !picture) {
    return (
      <div className="editor">
        <div className={loadError === null ? 'empty-state loading' : 'empty-state'}>
          {loadError === null ? (
            'Loading…'
          ) : (
            <>
              <p>{NO_PICTURE_TEXT}</p>
              <button type="button" onClick={() => api.startCapture().catch((e) => console.error(errorText(e)))}>
                Capture a region
              </button>
            </>
          )}
        </div>
      </div>
    );
  }

  const toolLabel = annotationTools.find((t) => t.id === a.tool)?.label;
  return (
    <div className="editor">
      <AnnotationToolbar
        {...annotatorToolbarState(a)}
        zoom={zoom}
        busy={busy}
        onZoom={(d) => setZoom(d > 0 ? zoomIn : zoomOut)}
        onFit={fit}
        onCopy={actions.copy}
        onSave={actions.save}
        onSaveAs={actions.saveAs}
        onClose={close}
      />
      <div ref={setViewportEl} className="canvas-viewport">
        <AnnotationCanvas a={a} image={picture} width={picture.width} height={picture.height} scale={zoom} />
      </div>
      <div className="statusbar">
        <span>
          {picture.width} × {picture.height}
        </span>
        {toolLabel && <span>{toolLabel}</span>}
        {a.tool === 'number' && <span>next: {nextMarkerNumber(a.shapes)}</span>}
        {toast && <span className={toast.error ? 'toast error' : 'toast'}>{toast.text}</span>}
      </div>
    </div>
  );
}
