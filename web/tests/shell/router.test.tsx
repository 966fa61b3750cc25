// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { overlayMonitorId, PageRouter, windowKind } from '../../src/router';
import { render, settle } from './render';

vi.mock('../../src/pages/overlay/OverlayPage', () => ({
  OverlayPage: ({ monitorId }: { monitorId: number }) => <i data-page="overlay" data-id={String(monitorId)} />,
}));
vi.mock('../../src/pages/editor/Editor', () => ({ Editor: () => <i data-page="editor" /> }));
vi.mock('../../src/pages/welcome/Welcome', () => ({ Welcome: () => <i data-page="welcome" /> }));
vi.mock('../../src/pages/recorder/Recorder', () => ({ Recorder: () => <i data-page="recorder" /> }));
vi.mock('../../src/pages/update/UpdateNotice', () => ({ UpdateNotice: () => <i data-page="update" /> }));
vi.mock('../../src/pages/settings/SettingsPage', () => ({ SettingsPage: () => <i data-page="settings" /> }));

describe('window kind from the label', () => {
  it.each([
    ['overlay-3', 'overlay', 3],
    ['overlay-0', 'overlay', 0],
    ['overlay-4294967295', 'overlay', 4294967295],
    ['main', 'main', null],
    ['editor', 'editor', null],
    ['welcome', 'welcome', null],
    ['recorder', 'recorder', null],
    ['update', 'update', null],
    ['overlay', 'overlay', null], // no dash: not an overlay window
    ['Overlay-1', 'Overlay-1', null],
    ['something-else', 'something-else', null],
  ])('%s', (label, kind, id) => {
    expect(windowKind(label)).toBe(kind);
    if (id !== null) expect(overlayMonitorId(label)).toBe(id);
  });
});

describe('PageRouter', () => {
  let done: (() => void) | undefined;
  afterEach(() => {
    done?.();
    done = undefined;
    delete document.documentElement.dataset.window;
  });

  it.each([
    ['overlay-3', 'overlay', 'overlay'],
    ['main', 'main', 'settings'],
    ['editor', 'editor', 'editor'],
    ['welcome', 'welcome', 'welcome'],
    ['recorder', 'recorder', 'recorder'],
    ['update', 'update', 'update'],
    ['stray-window', 'stray-window', 'settings'],
  ])('%s sets data-window %s and shows the %s page', async (label, kind, page) => {
    const r = await render(<PageRouter label={label} />);
    done = r.unmount;
    expect(document.documentElement.getAttribute('data-window')).toBe(kind);
    await settle();
    const shown = r.container.querySelectorAll('[data-page]');
    expect([...shown].map((e) => e.getAttribute('data-page'))).toEqual([page]);
  });

  it('hands the overlay its monitor id as a number, at once', async () => {
    const r = await render(<PageRouter label="overlay-12" />);
    done = r.unmount;
    // Part of the entry: no lazy load in between.
    expect(r.container.querySelector('[data-page="overlay"]')?.getAttribute('data-id')).toBe('12');
  });
});
