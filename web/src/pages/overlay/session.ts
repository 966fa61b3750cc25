// An overlay's session as one record per phase: what a phase cannot have (a drag
// while annotating, a crop while selecting, input before the record is in) it
// has no field for. The transitions are pure; one that does not apply to the
// state it is given answers that state unchanged.
import type { CaptureMode, OverlayInfo, Settings } from '../../types';
import type { Handle, ImageRect, Point, Rect } from './geometry';
import type { Phase } from './paint';

/** A move or resize of the annotate phase's selection by the pointer. */
export interface Adjusting {
  mode: 'move' | 'resize';
  handle: Handle | null;
  start: Point;
  rect: Rect;
}

export interface Drag {
  a: Point;
  b: Point;
}

interface Live {
  mode: CaptureMode;
  /** Another overlay holds the capture: this one takes no more input. */
  locked: boolean;
  error: string | null;
}

/** The session's record is in: the page acts on input. */
interface Taken extends Live {
  info: OverlayInfo;
  /** As read at the start; null when they could not be read. */
  settings: Settings | null;
  /** The page has its own copy of the frozen image. */
  image: boolean;
}

export interface Idle {
  phase: 'idle';
}

/** Started; input is held until the session's record is in. */
export interface Loading extends Live {
  phase: 'loading';
}

export interface Selecting extends Taken {
  phase: 'select';
  drag: Drag | null;
  /** What was asked of the backend for this session: nothing more is asked. */
  sent: 'finish' | 'cancel' | null;
}

export interface Annotating extends Taken {
  phase: 'annotate';
  selection: Rect;
  /** The selection in image pixels, as the annotator shows it; follows once a move ends. */
  crop: ImageRect;
  adjusting: Adjusting | null;
  /** The annotator holds the selection: no handles, no move. */
  annotatorLock: boolean;
  cursor: string | undefined;
  recordStarting: boolean;
}

export type OverlayState = Idle | Loading | Selecting | Annotating;

export const IDLE: Idle = { phase: 'idle' };

export const loading = (mode: CaptureMode): Loading => ({ phase: 'loading', mode, locked: false, error: null });

export const isTaken = (s: OverlayState): s is Selecting | Annotating => s.phase === 'select' || s.phase === 'annotate';

export const infoOf = (s: OverlayState): OverlayInfo | null => (isTaken(s) ? s.info : null);

/** The phase the page shows: a loading session already shows as selecting. */
export const shownPhase = (s: OverlayState): Phase => (s.phase === 'loading' ? 'select' : s.phase);

/** Whether a hand-off or a cancel was already made (or the annotator has the session). */
export const busy = (s: OverlayState): boolean => s.phase === 'annotate' || (s.phase === 'select' && s.sent !== null);

/** A selection goes to the in-place annotator, rather than straight to the output. */
export const annotates = (s: Selecting | Annotating): boolean => !s.settings || s.settings.afterCapture === 'editor';

/** The session's record is in. */
export function takeInput(s: OverlayState, info: OverlayInfo, settings: Settings | null): OverlayState {
  if (s.phase !== 'loading') return s;
  const { mode, locked, error } = s;
  return { phase: 'select', mode, locked, error, info, settings, image: false, drag: null, sent: null };
}

export function withImage(s: OverlayState): OverlayState {
  return isTaken(s) && !s.image ? { ...s, image: true } : s;
}

/** A finish or a cancel goes to the backend, once per session. */
export function send(s: OverlayState, what: 'finish' | 'cancel'): OverlayState {
  return s.phase === 'select' && s.sent === null ? { ...s, sent: what } : s;
}

/** The selection is fixed: the annotator (or the record-area toolbar) takes over. */
export function annotate(s: OverlayState, selection: Rect, crop: ImageRect): OverlayState {
  if (s.phase !== 'select' || s.sent !== null) return s;
  const { mode, locked, error, info, settings, image } = s;
  return {
    phase: 'annotate',
    mode,
    locked,
    error,
    info,
    settings,
    image,
    selection,
    crop,
    adjusting: null,
    annotatorLock: false,
    cursor: 'default',
    recordStarting: false,
  };
}

export function lockSession(s: OverlayState): OverlayState {
  if (s.phase === 'idle') return s;
  return s.phase === 'select' ? { ...s, locked: true, drag: null } : { ...s, locked: true };
}

export function failed(s: OverlayState, error: string): OverlayState {
  return s.phase === 'idle' ? s : { ...s, error };
}

/** The backend refused the region: the user may select again. */
export function finishFailed(s: OverlayState, error: string): OverlayState {
  return s.phase === 'select' && s.sent === 'finish' ? { ...s, sent: null, error } : failed(s, error);
}

export function beginRecord(s: OverlayState): OverlayState {
  return s.phase === 'annotate' && !s.recordStarting ? { ...s, recordStarting: true } : s;
}

/** The recording did not start: Record may be pressed again. */
export function recordFailed(s: OverlayState, error: string): OverlayState {
  return s.phase === 'annotate' ? { ...s, recordStarting: false, error } : failed(s, error);
}
