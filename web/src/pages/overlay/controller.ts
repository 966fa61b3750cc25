// The overlay's session logic. One page instance lives through many sessions of
// its (hidden, reused) window, so everything here is driven by the session
// events and the page's own calls, and a reset returns it to rest.
import { api } from '../../api';
import { currentWindow, errorText, listen } from '../../shell/bridge';
import type { Bar, CaptureMode, CursorMove, OverlayInfo, Region, Settings } from '../../types';
import {
  clampPoint,
  contains,
  hitHandle,
  hoverCursor,
  MIN_SELECTION,
  moveRect,
  normalize,
  resizeRect,
  scaleFactors,
  toImageRect,
  type ImageRect,
  type Point,
  type Rect,
  type Scale,
  type Size,
} from './geometry';
import { InputHold } from './inputHold';
import { FrozenImageBands, nudgeFrame, putFrozenImage, releaseCanvas, SelectionLayer, type Phase } from './paint';
import {
  annotate,
  annotates,
  beginRecord,
  busy,
  failed,
  finishFailed,
  IDLE,
  infoOf,
  isTaken,
  loading,
  lockSession,
  recordFailed,
  send,
  shownPhase,
  takeInput,
  withImage,
  type OverlayState,
} from './session';

/** Delay before cancelling a session whose start failed. */
export const FAILED_START_CANCEL_MS = 1500;
/** Fallback when no animation frame comes (a hidden window gets none). */
const PAINT_FALLBACK_MS = 50;
/** How long the page waits at most for its painted frame before it reports ready. */
const FRAME_WAIT_MS = 250;

/**
 * Resolves once two animation frames have passed, so the page's last changes are
 * in a rendered frame; after a bounded wait without them.
 */
function nextFrames(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

/** What the page's DOM shows; a new object whenever any field changes. */
export interface OverlayView {
  phase: Phase;
  mode: CaptureMode;
  ready: boolean;
  locked: boolean;
  hint: boolean;
  error: string | null;
  cursor: string | undefined;
  moving: boolean;
  crop: ImageRect | null;
  /** CSS pixels per image pixel. */
  scale: number;
  settings: Settings | null;
  /** The frozen image, once painted in this session. */
  source: HTMLCanvasElement | null;
  /**
   * The annotator's one mount off screen is due (its first mount in a page is
   * slow): while the page waits for a session, or has taken a screenshot
   * session's input and no selection is made yet.
   */
  rehearse: boolean;
}

export interface OverlayElements {
  root: HTMLElement;
  image: HTMLCanvasElement;
  /** Container of the selection layer's elements. */
  layer: HTMLElement;
}

export class OverlayController {
  readonly monitorId: number;

  private view: OverlayView;
  private subscribers = new Set<() => void>();
  private els: OverlayElements | null = null;
  private layer: SelectionLayer | null = null;
  private disposers: (() => void)[] = [];
  private alive = false;
  /** Input kept while this session's record is loading or the annotator mounts. */
  private hold = new InputHold(() => currentWindow().syncInput());
  /** Tells a subscription that resolves late which mount it belongs to. */
  private mountId = 0;

  /** The session, one record per phase: what a phase cannot have, it has no field for. */
  private state: OverlayState = IDLE;
  private session = 0;
  /** Bumped at every accepted start and reset: answers of an older generation are dropped. */
  private generation = 0;
  /** The pointer as last seen, in any phase. */
  private cursorPos: Point | null = null;

  private debugEnabled = false;
  private rehearsalDone = false;
  private firstPaintLogged = false;
  private firstCursorLogged = false;
  private firstDomMoveLogged = false;

  private paintPending = false;
  private paintFrame = 0;
  private paintTimer: ReturnType<typeof setTimeout> | undefined;
  private cancelTimer: ReturnType<typeof setTimeout> | undefined;

  /** `onSession` runs at each accepted session start, before its record loads. */
  constructor(
    monitorId: number,
    private readonly onSession?: (mode: CaptureMode) => void,
  ) {
    this.monitorId = monitorId;
    this.view = this.snapshot();
  }

  // ---- React glue ----

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  getView = (): OverlayView => this.view;

  /** Starts listening; the answer of `overlay_info` at mount counts as a session start. */
  mount(els: OverlayElements): void {
    this.els = els;
    this.layer = new SelectionLayer(els.layer);
    this.alive = true;
    const { root } = els;
    // First of the window's listeners: held input stops before any other sees it.
    this.disposers.push(this.hold.install(window));
    const on = <K extends keyof HTMLElementEventMap>(
      target: HTMLElement | Window,
      type: K,
      fn: (e: HTMLElementEventMap[K]) => void,
    ) => {
      target.addEventListener(type, fn as EventListener);
      this.disposers.push(() => target.removeEventListener(type, fn as EventListener));
    };
    on(root, 'pointerdown', (e) => this.onPointerDown(e));
    on(root, 'pointermove', (e) => this.onPointerMove(e));
    on(root, 'pointerup', (e) => this.onPointerUp(e));
    on(root, 'pointercancel', (e) => this.onPointerUp(e));
    on(root, 'pointerenter', () => this.onPointerEnter());
    on(root, 'contextmenu', (e) => e.preventDefault());
    on(window, 'keydown', (e) => this.onKeyDown(e));
    on(window, 'resize', () => {
      this.paintNow();
      this.emit();
    });

    const mountId = ++this.mountId;
    const subscribe = <T>(event: string, fn: (p: T) => void) => {
      listen<T>(event, fn).then(
        (unlisten) => (this.alive && mountId === this.mountId ? this.disposers.push(unlisten) : unlisten()),
        () => {},
      );
    };
    subscribe<OverlayInfo>('capture:start', (info) => this.start(info));
    subscribe<null>('capture:reset', () => this.reset());
    subscribe<null>('capture:lock', () => this.lock());
    subscribe<CursorMove>('cursor:move', (p) => this.onCursorMove(p));

    api.debugOptions().then(
      (o) => (this.debugEnabled = !!o?.enabled),
      () => {},
    );
    api.overlayInfo(this.monitorId).then(
      (info) => this.start(info),
      () => {},
    );
  }

  unmount(): void {
    this.alive = false;
    this.hold.drop();
    for (const d of this.disposers.splice(0)) d();
    this.cancelPaint();
    clearTimeout(this.cancelTimer);
    this.els = null;
    this.layer = null;
  }

  // ---- session ----

  start(info: OverlayInfo): void {
    if (!this.alive || !info || info.id !== this.monitorId || info.session === this.session) return;
    this.session = info.session;
    const gen = ++this.generation;
    clearTimeout(this.cancelTimer);
    // Input waits for this session's record, held until then; the last session's
    // must not be acted on.
    this.state = loading(info.mode === 'record' ? 'record' : 'screenshot');
    this.hold.drop();
    this.hold.hold();
    this.firstPaintLogged = this.firstCursorLogged = this.firstDomMoveLogged = false;
    this.emit();
    this.onSession?.(info.mode === 'record' ? 'record' : 'screenshot');
    void this.load(info, gen);
  }

  private async load(info: OverlayInfo, gen: number): Promise<void> {
    const stale = () => !this.alive || gen !== this.generation;
    try {
      const settings = await api.getSettings().catch(() => null);
      if (stale()) return;
      const els = this.els;
      if (!els) return;
      // The window already shows this session's frozen image natively, over the
      // page: input counts from here, and a selection made now shows once the
      // page is uncovered.
      this.state = takeInput(this.state, info, settings);
      this.emit();
      this.debug(`overlay ${this.monitorId} takes input`);
      void this.hold.release();

      // Asked for once the page acts on input (the window hands its held input on
      // when the page asks): the bands go into the image layer on this thread as
      // they arrive, each only while this session is the page's.
      const bands = new FrozenImageBands(els.image, info.imageWidth, info.imageHeight);
      const pixels = await api.overlayPixels(this.monitorId, {
        bytes: bands.bytes,
        sink: (offset, bytes) => {
          if (!stale()) bands.sink(offset, bytes);
        },
      });
      if (stale()) return;
      // A whole answer sits in a buffer the next fetch refills: it is copied into
      // the canvas here, at once, and not kept.
      if (pixels) {
        putFrozenImage(els.image, pixels, info.imageWidth, info.imageHeight);
      } else {
        bands.done();
        this.debug(`overlay ${this.monitorId} took its frame in bands`);
      }
      this.state = withImage(this.state);

      const whole: Rect = { x: 0, y: 0, w: this.win().width, h: this.win().height };
      const s = this.state;
      const preselect = info.preselectFull && isTaken(s) && annotates(s) && !busy(s);
      if (preselect) this.enterAnnotate(whole);
      this.paintNow();
      this.emit();

      // The window shows its native image until frames of the page arrive after
      // this call (the nudge below makes one): waiting for the frames first
      // makes them frames of what was just painted.
      await nextFrames();
      if (stale()) return;
      await api.overlayReady(this.monitorId);
      if (stale()) return;
      nudgeFrame(els.root);
      if (preselect) {
        this.logAnnotate(whole);
        await api.beginAnnotation(this.monitorId);
      } else if (info.preselectFull) {
        this.handOff(whole);
      }
    } catch (e) {
      if (stale()) return;
      this.hold.drop();
      this.state = failed(this.state, errorText(e));
      this.emit();
      this.cancelTimer = setTimeout(() => {
        api.cancelCapture().catch(() => {});
      }, FAILED_START_CANCEL_MS);
    }
  }

  reset(): void {
    this.generation++;
    this.hold.drop();
    clearTimeout(this.cancelTimer);
    this.cancelPaint();
    this.state = IDLE;
    this.cursorPos = null;
    releaseCanvas(this.els?.image ?? null);
    this.layer?.clear();
    this.debug(`overlay ${this.monitorId} reset`);
    this.emit();
  }

  lock(): void {
    this.state = lockSession(this.state);
    this.cursorPos = null;
    this.requestPaint();
    this.emit();
  }

  /** The annotator has been mounted once off screen. */
  rehearsed = (): void => {
    this.rehearsalDone = true;
    this.emit();
  };

  /** The in-place annotator is mounted: it takes the input kept for it. */
  annotatorReady = (): void => {
    if (this.state.phase === 'annotate') void this.hold.release();
  };

  /** The annotator reports whether it holds the selection. */
  setAnnotatorLock = (locked: boolean): void => {
    const s = this.state;
    if (s.phase !== 'annotate' || locked === s.annotatorLock) return;
    this.state = { ...s, annotatorLock: locked, cursor: locked ? 'default' : s.cursor };
    this.requestPaint();
    this.emit();
  };

  /** The record-area toolbar's Record button or Enter. */
  startRecording = (bar: Bar): void => {
    const s = this.state;
    if (s.phase !== 'annotate' || s.recordStarting) return;
    const region = this.region(s.selection);
    this.state = beginRecord(s);
    this.debug(`overlay ${this.monitorId} record ${JSON.stringify(region)} bar ${JSON.stringify(bar)}`);
    const gen = this.generation;
    api.startRecording(region, bar).catch((e) => {
      if (gen !== this.generation) return;
      this.state = recordFailed(this.state, errorText(e));
      this.emit();
    });
  };

  /** The record-area toolbar's Cancel button or Escape. */
  cancelFromToolbar = (): void => {
    api.cancelCapture().catch(() => {});
  };

  // ---- geometry helpers ----

  private win(): Size {
    return { width: window.innerWidth, height: window.innerHeight };
  }

  private scale(): Scale {
    return scaleFactors(infoOf(this.state), this.win());
  }

  private region(r: Rect): Region {
    const info = infoOf(this.state)!;
    return {
      monitorId: this.monitorId,
      ...toImageRect(r, this.scale(), { width: info.imageWidth, height: info.imageHeight }),
    };
  }

  private imageRect(r: Rect): ImageRect {
    const { monitorId: _id, ...rect } = this.region(r);
    return rect;
  }

  // ---- hand-off ----

  private enterAnnotate(r: Rect): void {
    // The annotator's code and canvas come a moment later: a tool key or a drag
    // given meanwhile is meant for it, not for the selection under it.
    const s = this.state;
    if (s.phase !== 'select') return;
    const next = annotate(s, r, this.imageRect(r));
    if (next === s) return;
    if (s.mode === 'screenshot') this.hold.hold();
    this.state = next;
  }

  private handOff(r: Rect): void {
    const s = this.state;
    if (s.phase !== 'select' || busy(s)) return;
    const gen = this.generation;
    if (annotates(s) || s.mode === 'record') {
      this.enterAnnotate(r);
      this.logAnnotate(r);
      api.beginAnnotation(this.monitorId).catch((e) => {
        if (gen !== this.generation) return;
        this.state = failed(this.state, errorText(e));
        this.emit();
      });
      this.requestPaint();
      this.emit();
      return;
    }
    this.state = send(s, 'finish');
    api.finishRegion(this.region(r)).catch((e) => {
      if (gen !== this.generation) return;
      this.state = finishFailed(this.state, errorText(e));
      this.emit();
    });
  }

  private guardedCancel(): void {
    const next = send(this.state, 'cancel');
    if (next === this.state) return;
    this.state = next;
    api.cancelCapture().catch(() => {});
  }

  // ---- input ----

  private point(e: PointerEvent): Point {
    return clampPoint({ x: e.clientX, y: e.clientY }, this.win());
  }

  private overAnnotator(e: Event): boolean {
    const t = e.target;
    return t instanceof Element && t.closest('.inplace') !== null;
  }

  private onPointerDown(e: PointerEvent): void {
    const s = this.state;
    if (!isTaken(s) || s.locked) return;
    if (s.phase === 'select') {
      if (s.sent) return;
      if (e.button === 0) {
        const p = this.point(e);
        this.state = { ...s, drag: { a: p, b: p } };
        this.capture(e);
        this.requestPaint();
        this.emit();
      } else if (e.button === 2) {
        this.guardedCancel();
      }
      return;
    }
    if (e.button !== 0 || s.annotatorLock) return;
    if (this.overAnnotator(e)) return;
    const p = this.point(e);
    const rect = s.selection;
    const handle = hitHandle(rect, p);
    if (handle) this.state = { ...s, adjusting: { mode: 'resize', handle, start: p, rect } };
    else if (contains(rect, p)) this.state = { ...s, adjusting: { mode: 'move', handle: null, start: p, rect } };
    else return;
    e.preventDefault();
    this.capture(e);
    this.emit();
  }

  private onPointerMove(e: PointerEvent): void {
    const s = this.state;
    if (!isTaken(s) || s.locked) return;
    if (!this.firstDomMoveLogged) {
      this.firstDomMoveLogged = true;
      this.debug(`overlay ${this.monitorId} first DOM mousemove ${Math.round(e.clientX)},${Math.round(e.clientY)}`);
    }
    const p = this.point(e);
    if (s.phase === 'select') {
      this.cursorPos = { x: e.clientX, y: e.clientY };
      if (s.drag) this.state = { ...s, drag: { a: s.drag.a, b: p } };
      this.requestPaint();
      return;
    }
    const adj = s.adjusting;
    if (adj) {
      const dx = p.x - adj.start.x;
      const dy = p.y - adj.start.y;
      const selection =
        adj.mode === 'move' ? moveRect(adj.rect, dx, dy, this.win()) : resizeRect(adj.rect, adj.handle!, dx, dy, this.win());
      this.state = { ...s, selection };
      this.requestPaint();
      return;
    }
    if (s.annotatorLock || this.overAnnotator(e)) return;
    this.state = { ...s, cursor: hoverCursor(s.selection, p) };
    this.emit();
  }

  private onPointerUp(e: PointerEvent): void {
    if (e.type === 'pointerup' && e.button !== 0) return;
    const s = this.state;
    if (s.phase === 'select' && s.drag) {
      const r = normalize(s.drag.a, s.drag.b);
      if (e.type === 'pointerup' && r.w >= MIN_SELECTION && r.h >= MIN_SELECTION) {
        this.handOff(r);
      } else {
        this.state = { ...s, drag: null };
        this.requestPaint();
      }
      this.emit();
      return;
    }
    if (s.phase === 'annotate' && s.adjusting) {
      this.state = { ...s, adjusting: null, crop: this.imageRect(s.selection) };
      this.requestPaint();
      this.emit();
    }
  }

  private capture(e: PointerEvent): void {
    try {
      this.els?.root.setPointerCapture(e.pointerId);
    } catch {
      // Pointer capture is a nicety: moves outside the window are clamped anyway.
    }
  }

  private onPointerEnter(): void {
    if (!isTaken(this.state) || this.state.locked) return;
    currentWindow()
      .setFocus()
      .catch(() => {});
  }

  private onKeyDown(e: KeyboardEvent): void {
    if (e.key !== 'Escape' || this.state.phase !== 'select') return;
    e.preventDefault();
    this.debug(`overlay ${this.monitorId} DOM Escape`);
    this.guardedCancel();
  }

  private onCursorMove(p: CursorMove): void {
    const s = this.state;
    if (!p || s.phase === 'annotate' || (s.phase === 'select' && s.drag)) return;
    if (!this.firstCursorLogged) {
      this.firstCursorLogged = true;
      this.debug(`overlay ${this.monitorId} first cursor:move ${Math.round(p.x)},${Math.round(p.y)}`);
    }
    this.cursorPos = { x: p.x, y: p.y };
    this.requestPaint();
  }

  // ---- painting ----

  /** Coalesces paints into one per animation frame, with a timer for hidden windows. */
  requestPaint(): void {
    if (this.paintPending) return;
    this.paintPending = true;
    const run = () => this.paintNow();
    this.paintFrame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : 0;
    this.paintTimer = setTimeout(run, PAINT_FALLBACK_MS);
  }

  private cancelPaint(): void {
    this.paintPending = false;
    if (this.paintFrame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(this.paintFrame);
    this.paintFrame = 0;
    clearTimeout(this.paintTimer);
  }

  paintNow(): void {
    this.cancelPaint();
    const layer = this.layer;
    const s = this.state;
    if (!layer || !isTaken(s) || !s.image) return;
    const win = this.win();
    const annotating = s.phase === 'annotate' ? s : null;
    const drag = s.phase === 'select' && s.drag ? normalize(s.drag.a, s.drag.b) : null;
    layer.paint({
      win,
      phase: s.phase,
      scale: this.scale(),
      selection: annotating?.selection ?? null,
      drag,
      cursor: this.cursorPos,
      locked: s.locked,
      handles: !annotating?.annotatorLock,
    });
    if (!this.firstPaintLogged) {
      this.firstPaintLogged = true;
      this.debug(
        `overlay ${this.monitorId} painted ${win.width}x${win.height} css px, phase ${s.phase}, ` +
          (this.cursorPos ? 'cursor known' : 'cursor unknown'),
      );
    }
  }

  // ---- diagnostics and view ----

  private logAnnotate(r: Rect): void {
    this.debug(`overlay ${this.monitorId} annotate ${JSON.stringify(r)}`);
  }

  private debug(line: string): void {
    if (this.debugEnabled) api.debugLog(line).catch(() => {});
  }

  private snapshot(): OverlayView {
    const s = this.state;
    const live = s.phase === 'idle' ? null : s;
    const annotating = s.phase === 'annotate' ? s : null;
    return {
      phase: shownPhase(s),
      mode: live?.mode ?? 'screenshot',
      ready: isTaken(s),
      locked: live?.locked ?? false,
      hint: s.phase === 'select' && !s.drag && !s.locked,
      error: live?.error ?? null,
      cursor: annotating?.cursor,
      moving: !!annotating?.adjusting,
      crop: annotating?.crop ?? null,
      scale: infoOf(s) ? 1 / this.scale().sx : 1,
      settings: isTaken(s) ? s.settings : null,
      source: isTaken(s) && s.image ? (this.els?.image ?? null) : null,
      rehearse:
        !this.rehearsalDone && (s.phase === 'idle' || (s.phase === 'select' && isTaken(s) && s.mode === 'screenshot')),
    };
  }

  private emit(): void {
    const next = this.snapshot();
    const prev = this.view;
    const keys = Object.keys(next) as (keyof OverlayView)[];
    if (keys.every((k) => prev[k] === next[k])) return;
    this.view = next;
    for (const fn of this.subscribers) fn();
  }
}
