import { describe, expect, it } from 'vitest';
import {
  annotate,
  annotates,
  beginRecord,
  busy,
  finishFailed,
  IDLE,
  loading,
  lockSession,
  recordFailed,
  send,
  takeInput,
  withImage,
  type OverlayState,
} from '../../src/pages/overlay/session';
import type { OverlayInfo, Settings } from '../../src/types';

const info = { id: 1, session: 3, imageWidth: 1600, imageHeight: 1200 } as OverlayInfo;
const sel = { x: 10, y: 20, w: 100, h: 50 };
const crop = { x: 20, y: 40, width: 200, height: 100 };

const starting = loading('screenshot');
const selecting = withImage(takeInput(starting, info, null));
const dragging = { ...selecting, drag: { a: { x: 1, y: 2 }, b: { x: 30, y: 40 } } } as OverlayState;
const finishing = send(dragging, 'finish');
const cancelling = send(selecting, 'cancel');
const annotating = annotate(dragging, sel, crop);
const recording = beginRecord(annotating);

describe('overlay session transitions', () => {
  // Each transition, given a state it does not apply to, leaves the state as it is:
  // a late answer or a second press must not move the session.
  const refused: [string, OverlayState, (s: OverlayState) => OverlayState][] = [
    ['a record answer once input is taken', selecting, (s) => takeInput(s, { ...info, session: 9 }, null)],
    ['a record answer while annotating', annotating, (s) => takeInput(s, info, null)],
    ['a record answer after the reset', IDLE, (s) => takeInput(s, info, null)],
    ['input before the record is in', starting, (s) => send(s, 'finish')],
    ['a second finish', finishing, (s) => send(s, 'finish')],
    ['a cancel after a finish', finishing, (s) => send(s, 'cancel')],
    ['a finish after a cancel', cancelling, (s) => send(s, 'finish')],
    ['a finish while annotating', annotating, (s) => send(s, 'finish')],
    ['annotating after a finish', finishing, (s) => annotate(s, sel, crop)],
    ['annotating after a cancel', cancelling, (s) => annotate(s, sel, crop)],
    ['annotating twice', annotating, (s) => annotate(s, { ...sel, x: 0 }, crop)],
    ['annotating before the record is in', starting, (s) => annotate(s, sel, crop)],
    ['a second record start', recording, beginRecord],
    ['a record start while selecting', selecting, beginRecord],
    ['a lock with no session', IDLE, lockSession],
  ];
  it.each(refused)('refuses %s', (_name, from, step) => {
    expect(step(from)).toBe(from);
  });

  it('hands a drag over to the annotator with the session, not the drag', () => {
    expect(annotating).toEqual({
      phase: 'annotate',
      mode: 'screenshot',
      locked: false,
      error: null,
      info,
      settings: null,
      image: true,
      selection: sel,
      crop,
      adjusting: null,
      annotatorLock: false,
      cursor: 'default',
      recordStarting: false,
    });
    expect(busy(annotating)).toBe(true);
  });

  it('lets the user select again after a refused region, but not after a cancel or a failed begin', () => {
    const again = finishFailed(finishing, 'empty region');
    expect(again).toMatchObject({ phase: 'select', sent: null, error: 'empty region' });
    expect(busy(again)).toBe(false);
    expect(send(again, 'finish')).toMatchObject({ sent: 'finish' });

    expect(finishFailed(cancelling, 'gone')).toMatchObject({ phase: 'select', sent: 'cancel', error: 'gone' });
    expect(finishFailed(annotating, 'no annotation')).toMatchObject({ phase: 'annotate', error: 'no annotation' });
    expect(finishFailed(IDLE, 'late')).toBe(IDLE);
  });

  it('lets Record be pressed again after the recording failed to start', () => {
    const failed = recordFailed(recording, 'ffmpeg not found');
    expect(failed).toMatchObject({ phase: 'annotate', recordStarting: false, error: 'ffmpeg not found' });
    expect(beginRecord(failed)).toMatchObject({ recordStarting: true });
  });

  it('a lock ends a running drag and stays through the hand-off', () => {
    const locked = lockSession(dragging);
    expect(locked).toMatchObject({ phase: 'select', locked: true, drag: null });
    expect(annotate(locked, sel, crop)).toMatchObject({ phase: 'annotate', locked: true });
    expect(lockSession(starting)).toMatchObject({ phase: 'loading', locked: true });
    expect(takeInput(lockSession(starting), info, null)).toMatchObject({ phase: 'select', locked: true });
  });

  it.each([
    ['unreadable settings', null, true],
    ['annotate on screen', 'editor', true],
    ['copy at once', 'clipboard', false],
    ['save at once', 'save', false],
  ] as const)('where a selection goes with %s', (_name, afterCapture, expected) => {
    const settings = afterCapture && ({ afterCapture } as Settings);
    const s = takeInput(starting, info, settings);
    expect(s.phase === 'select' && annotates(s)).toBe(expected);
  });
});
