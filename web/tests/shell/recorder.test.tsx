// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Recorder } from '../../src/pages/recorder/Recorder';
import { RecordingBar } from '../../src/pages/recorder/RecordingBar';
import { installFakeBridge, type FakeBridge } from '../fake-bridge';
import { render, settle, text, type Rendered } from './render';

const T0 = Date.UTC(2026, 2, 7, 12, 0, 0);
let fake: FakeBridge;
let view: Rendered | undefined;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(T0);
  fake = installFakeBridge({ label: 'recorder' });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  fake.uninstall();
  vi.useRealTimers();
});

const bar = () => view!.container.querySelector('.record-bar')!;
const time = () => text(view!.container.querySelector('.rec-time'));
const buttons = () => [...view!.container.querySelectorAll<HTMLButtonElement>('button')];
const button = (label: string) => buttons().find((b) => text(b) === label)!;
const phase = () => [...bar().classList].find((c) => c.startsWith('phase-'));
const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const emit = (event: string, payload?: unknown) => act(() => fake.emit(event, payload));

async function mount(status: object | Error = { recording: false, startedMs: 0, path: '' }) {
  if (status instanceof Error) fake.fail('recording_status', status.message);
  else fake.respond('recording_status', status);
  view = await render(<Recorder />);
  await settle();
}

describe('Recorder', () => {
  it('mounting during a recording shows the time since its start', async () => {
    await mount({ recording: true, startedMs: T0 - 65_000, path: '/v/a.mp4' });
    expect(view!.container.querySelector('.recorder-window > .floating-toolbar > .record-bar')).not.toBeNull();
    expect(phase()).toBe('phase-recording');
    expect(view!.container.querySelector('.rec-dot')!.className).toBe('rec-dot live');
    expect(time()).toBe('01:05');
    await tick(3_600_000 - 65_000);
    expect(time()).toBe('1:00:00');
  });

  it('stays starting when the status cannot be read, until the start event', async () => {
    await mount(new Error('not ready'));
    expect(phase()).toBe('phase-starting');
    expect(view!.container.querySelector('.rec-dot')!.className).toBe('rec-dot');
    expect(time()).toBe('00:00');
    expect(buttons().every((b) => !b.disabled)).toBe(true);

    await emit('recording:started', { recording: true, startedMs: T0 - 3_000, path: '/v/b.mp4' });
    expect(phase()).toBe('phase-recording');
    expect(time()).toBe('00:03');
    await tick(1_000);
    expect(time()).toBe('00:04');
  });

  it('never shows a negative time when the clock reads before the start', async () => {
    await mount({ recording: true, startedMs: T0 + 30_000, path: '' });
    expect(time()).toBe('00:00');
  });

  it.each([
    ['Stop & copy', 'stop_recording_copy'],
    ['Stop', 'stop_recording'],
    ['Cancel', 'cancel_recording'],
  ])('%s sends %s and disables the bar until the outcome', async (label, cmd) => {
    await mount({ recording: true, startedMs: T0, path: '' });
    await act(async () => button(label).click());
    expect(fake.callsOf(cmd)).toHaveLength(1);
    expect(phase()).toBe('phase-stopping');
    expect(buttons().every((b) => b.disabled)).toBe(true);
  });

  it('a failed stop puts the bar back to recording with its buttons enabled', async () => {
    await mount({ recording: true, startedMs: T0, path: '' });
    fake.fail('stop_recording', 'not recording');
    await act(async () => button('Stop').click());
    await settle();
    expect(phase()).toBe('phase-recording');
    expect(buttons().every((b) => !b.disabled)).toBe(true);
  });

  it('after a stop it waits for the next recording; after a copy it confirms', async () => {
    await mount({ recording: true, startedMs: T0 - 10_000, path: '' });
    await emit('recording:stopped', { copied: false });
    expect(phase()).toBe('phase-starting');
    expect(time()).toBe('00:00');
    expect(buttons().every((b) => !b.disabled)).toBe(true);

    await emit('recording:started', { recording: true, startedMs: T0, path: '' });
    await emit('recording:stopped', { copied: true });
    expect(phase()).toBe('phase-copied');
    expect(text(view!.container.querySelector('.record-status'))).toBe('Copied to clipboard');
    expect(view!.container.querySelector('.record-status .rec-ok')).not.toBeNull();
    expect(buttons().every((b) => b.disabled)).toBe(true);

    await emit('recording:reset');
    expect(phase()).toBe('phase-starting');
  });

  it('ignores a status answer that arrives after an event', async () => {
    let answer!: (v: unknown) => void;
    fake.respond('recording_status', () => new Promise((r) => (answer = r)));
    view = await render(<Recorder />);
    await emit('recording:stopped', { copied: true });
    await act(async () => answer({ recording: true, startedMs: T0, path: '' }));
    expect(phase()).toBe('phase-copied');
  });

  it('ends its subscriptions when unmounted', async () => {
    await mount();
    expect(fake.listenerCount('recording:started')).toBe(1);
    view!.unmount();
    view = undefined;
    for (const e of ['recording:reset', 'recording:started', 'recording:stopped']) expect(fake.listenerCount(e)).toBe(0);
  });
});

describe('Recorder at rest', () => {
  let visibility: DocumentVisibilityState = 'visible';
  const setShown = (shown: boolean) =>
    act(() => {
      visibility = shown ? 'visible' : 'hidden';
      document.dispatchEvent(new Event('visibilitychange'));
    });
  beforeEach(() => {
    visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it('keeps no timer while no recording runs or while its window is hidden, and is current when shown', async () => {
    await mount();
    expect(vi.getTimerCount()).toBe(0);

    await emit('recording:started', { recording: true, startedMs: T0, path: '' });
    expect(vi.getTimerCount()).toBe(1);
    await tick(2_000);
    expect(time()).toBe('00:02');

    await setShown(false);
    expect(vi.getTimerCount()).toBe(0);
    vi.setSystemTime(T0 + 75_000);
    await setShown(true);
    expect(time()).toBe('01:15');
    expect(vi.getTimerCount()).toBe(1);

    await emit('recording:stopped', { copied: false });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('RecordingBar in the overlay', () => {
  it('phase ready shows the hint with Record and Cancel, and keeps the focus away', async () => {
    const onRecord = vi.fn();
    const onCancel = vi.fn();
    view = await render(<RecordingBar phase="ready" elapsedMs={0} onRecord={onRecord} onCancel={onCancel} />);
    expect(bar().className).toBe('toolbar floating record-bar phase-ready');
    expect(text(view.container.querySelector('.toolbar-row > .record-hint'))).toBe('Adjust the area, then');
    expect(buttons().map((b) => [text(b), b.className, b.title])).toEqual([
      ['Record', 'tool-btn wide record', 'Start recording (Enter)'],
      ['Cancel', 'tool-btn wide cancel', 'Cancel (Esc)'],
    ]);
    button('Record').click();
    button('Cancel').click();
    expect(onRecord).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    button('Record').dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
  });

  it('the recording phases carry the three finishing buttons', async () => {
    view = await render(<RecordingBar phase="recording" elapsedMs={61_500} />);
    expect(buttons().map((b) => [text(b), b.className, b.title])).toEqual([
      ['Stop & copy', 'tool-btn wide stop-copy', 'Stop and copy the video to the clipboard'],
      ['Stop', 'tool-btn wide stop', 'Stop recording'],
      ['Cancel', 'tool-btn wide cancel', 'Discard the recording'],
    ]);
    expect(buttons().every((b) => b.querySelector('svg'))).toBe(true);
    expect(time()).toBe('01:01');
  });
});
