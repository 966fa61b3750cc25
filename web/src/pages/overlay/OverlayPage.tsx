// The view of every overlay window: the frozen monitor image, the selection and,
// once a selection is fixed, the in-place annotator or the record-area toolbar.
import { Component, Fragment, useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { api } from '../../api';
import { listen } from '../../shell/bridge';
import type { CaptureMode } from '../../types';
import { OverlayController } from './controller';
import { RecordAreaToolbar } from './RecordAreaToolbar';

type InPlaceModule = typeof import('../inplace/InPlaceEditor');
const loadInPlaceEditor = () => import('../inplace/InPlaceEditor');
// A screenshot session may end its drag in the annotator in a fraction of a
// second: a page loaded for it (after a rest) fetches the code as it starts.
const preloadForSession = (mode: CaptureMode) => {
  if (mode === 'screenshot') loadInPlaceEditor().catch(() => {});
};

/**
 * The annotator's component, from the page's first annotation on: a task after
 * the input that began it, once its code is in. Not through React's lazy and
 * Suspense: React holds content that suspended back for up to 300 ms after its
 * fallback showed, and the annotator with its keys would come that much later in
 * the first session of a page.
 */
function useInPlaceEditor(wanted: boolean): InPlaceModule['InPlaceEditor'] | null {
  const [mod, setMod] = useState<InPlaceModule | null>(null);
  const [failed, setFailed] = useState<{ error: unknown } | null>(null);
  useEffect(() => {
    if (!wanted || mod) return;
    let live = true;
    const later = setTimeout(() =>
      loadInPlaceEditor().then(
        (m) => live && setMod(m),
        (error) => live && setFailed({ error }),
      ),
    );
    return () => {
      live = false;
      clearTimeout(later);
    };
  }, [wanted, mod]);
  // as a lazy component's would: the page's error boundary ends the capture
  if (failed) throw failed.error;
  return mod ? mod.InPlaceEditor : null;
}

export interface OverlayPageProps {
  monitorId: number;
}

export function OverlayPage({ monitorId }: OverlayPageProps) {
  useEffect(installEscapeFallback, []);
  return (
    <OverlayErrorBoundary>
      <OverlaySurface monitorId={monitorId} />
    </OverlayErrorBoundary>
  );
}

function OverlaySurface({ monitorId }: OverlayPageProps) {
  const [ctl] = useState(() => new OverlayController(monitorId, preloadForSession));
  const view = useSyncExternalStore(ctl.subscribe, ctl.getView);
  const rootRef = useRef<HTMLDivElement>(null);
  const imageRef = useRef<HTMLCanvasElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    ctl.mount({ root: rootRef.current!, image: imageRef.current!, layer: layerRef.current! });
    return () => ctl.unmount();
  }, [ctl]);
  // The annotator's first mount in a page is slow, also once its code is in (its
  // code's first run, its canvases' first set-up): it is mounted once off screen
  // before a selection waits for it, under the frozen image the window shows
  // itself meanwhile.
  const endRehearsal = useCallback(() => {
    setTimeout(ctl.rehearsed, 0);
  }, [ctl]);

  const annotating = view.phase === 'annotate' && view.crop !== null;
  const InPlaceEditor = useInPlaceEditor((annotating && view.mode === 'screenshot') || view.rehearse);
  return (
    <div ref={rootRef} className="overlay" style={view.cursor ? { cursor: view.cursor } : undefined}>
      <canvas ref={imageRef} className="overlay-canvas" data-layer="image" width={0} height={0} style={FILL} />
      <div ref={layerRef} data-layer="selection" style={LAYER} />
      {view.rehearse && InPlaceEditor && (
        <div style={OFF_SCREEN} aria-hidden inert>
          <InPlaceEditor
            rehearsal
            source={rehearsalPicture()}
            crop={REHEARSAL_CROP}
            scale={1}
            hidden={false}
            onLockChange={noop}
            onReady={endRehearsal}
            settings={null}
          />
        </div>
      )}
      {view.hint && (
        <div className="overlay-hint">
          {view.mode === 'record' ? 'Drag to select the area to record' : 'Drag to select an area'}
          {' \u00a0·\u00a0 '}
          <kbd>Esc</kbd>
          {' to cancel'}
        </div>
      )}
      {annotating && view.mode === 'screenshot' && view.source && InPlaceEditor && (
        <InPlaceEditor
          source={view.source}
          crop={view.crop!}
          scale={view.scale}
          hidden={view.moving}
          onLockChange={ctl.setAnnotatorLock}
          onReady={ctl.annotatorReady}
          settings={view.settings}
        />
      )}
      {annotating && view.mode === 'record' && (
        <RecordAreaToolbar
          crop={view.crop!}
          scale={view.scale}
          hidden={view.moving}
          onStart={ctl.startRecording}
          onCancel={ctl.cancelFromToolbar}
        />
      )}
      {view.error !== null && <div className="overlay-hint overlay-error">{view.error}</div>}
    </div>
  );
}

const noop = () => {};
const OFF_SCREEN = { position: 'fixed', left: -10000, top: 0, width: 400, height: 300 } as const;
const REHEARSAL_CROP = { x: 8, y: 8, width: 32, height: 24 };
// What the rehearsal annotates: a blank picture, cropped as a selection is.
let blank: HTMLCanvasElement | null = null;
function rehearsalPicture(): HTMLCanvasElement {
  if (!blank) {
    blank = document.createElement('canvas');
    blank.width = 48;
    blank.height = 40;
  }
  return blank;
}

// The image layer holds the image at its own resolution; the engine scales it.
const FILL = { width: '100%', height: '100%' } as const;
const LAYER = { position: 'absolute', inset: 0, overflow: 'hidden', pointerEvents: 'none' } as const;

/**
 * An overlay is always on top of everything: if its page breaks, the capture is
 * cancelled so the user gets the desktop back, and the page comes back fresh with
 * the session's reset.
 */
class OverlayErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean; generation: number }> {
  state = { failed: false, generation: 0 };
  private unlisten: (() => void) | null = null;
  private mounted = false;

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error('overlay page failed', error);
    api.cancelCapture().catch(() => {});
  }

  componentDidMount() {
    this.mounted = true;
    listen('capture:reset', () => {
      if (this.state.failed) this.setState((s) => ({ failed: false, generation: s.generation + 1 }));
    }).then(
      (un) => (this.mounted ? (this.unlisten = un) : un()),
      () => {},
    );
  }

  componentWillUnmount() {
    this.mounted = false;
    this.unlisten?.();
  }

  render() {
    if (this.state.failed) return <div className="overlay" />;
    return <Fragment key={this.state.generation}>{this.props.children}</Fragment>;
  }
}

let escapeFallbackInstalled = false;

/**
 * The last way out, outside the component tree: an Escape that nothing in the
 * page handled (no default prevented once the event has run its course) cancels
 * the capture, even when the page's own handlers are gone or broken.
 */
export function installEscapeFallback(): void {
  if (escapeFallbackInstalled || typeof window === 'undefined') return;
  escapeFallbackInstalled = true;
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    setTimeout(() => {
      if (!e.defaultPrevented) api.cancelCapture().catch(() => {});
    }, 0);
  });
}
