// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { downloadPageUrl } from '../../src/constants';
import { UpdateNotice } from '../../src/pages/update/UpdateNotice';
import type { UpdatePhase, UpdateStatus } from '../../src/types';
import { installFakeBridge, type FakeBridge } from '../fake-bridge';
import { render, settle, text, type Rendered } from './render';

let fake: FakeBridge;
let view: Rendered | undefined;
beforeEach(() => {
  fake = installFakeBridge({ label: 'update' });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  fake.uninstall();
});

const status = (over: Partial<UpdateStatus> = {}, phase: UpdatePhase = { phase: 'idle' }): UpdateStatus => ({
  currentVersion: '1.0.2',
  available: '',
  checkedAt: 1_770_000_000,
  phase,
  justUpdated: false,
  ...over,
});

async function mount(answer: UpdateStatus | Error) {
  if (answer instanceof Error) fake.fail('update_status', answer.message);
  else fake.respond('update_status', answer);
  view = await render(<UpdateNotice />);
  await settle();
}

const q = (sel: string) => view!.container.querySelector(sel);
const heading = () => text(q('.update-body h1'));
const paragraphs = () => [...view!.container.querySelectorAll('.update-body p')].map(text);
const buttons = () => [...view!.container.querySelectorAll<HTMLButtonElement>('.update-body .row button')];
const labels = () => buttons().map((b) => `${text(b)}${b.className ? `.${b.className}` : ''}`);
const click = (label: string) => act(async () => buttons().find((b) => text(b) === label)!.click());

describe('UpdateNotice', () => {
  it.each([
    [
      'installing',
      status({ available: '1.1.0' }, { phase: 'installing', received: 5_200_000, total: 12_300_000 }),
      'Updating to Brenvik 1.1.0…',
      ['42% – 5.2 MB of 12.3 MB. Brenvik restarts by itself when done.'],
      [],
    ],
    [
      'failed',
      status({ available: '1.1.0' }, { phase: 'failed', error: 'signature mismatch' }),
      'Could not update Brenvik',
      ['signature mismatch'],
      ['Open download page', 'Close.secondary'],
    ],
    [
      'just updated, even with a newer one known',
      status({ justUpdated: true, available: '1.2.0' }, { phase: 'checking' }),
      'Brenvik was updated to 1.0.2',
      ['You are now running the latest version.'],
      ['OK'],
    ],
    [
      'a newer version',
      status({ available: '1.1.0' }),
      'Brenvik 1.1.0 is available',
      ['You have 1.0.2. Updating downloads the new version, installs it and restarts Brenvik.'],
      ['Update now', 'Later.secondary'],
    ],
    ['up to date', status(), 'Brenvik is up to date', ['Version 1.0.2 is the latest.'], ['OK']],
  ])('%s', async (_name, s, h, ps, bs) => {
    await mount(s);
    expect(heading()).toBe(h);
    expect(paragraphs()).toEqual(ps);
    expect(labels()).toEqual(bs);
    const logo = q('.update-notice > img.update-logo') as HTMLImageElement;
    expect([logo.getAttribute('alt'), logo.width, logo.height, logo.draggable]).toEqual(['', 40, 40, false]);
  });

  it('shows a sliding bar while the size is unknown, a value when known', async () => {
    await mount(status({ available: '1.1.0' }, { phase: 'installing', received: 340_000, total: 0 }));
    const bar = q('.progress[role="progressbar"]')!;
    expect(bar.hasAttribute('aria-valuenow')).toBe(false);
    expect(bar.firstElementChild!.className).toBe('indeterminate');
    expect(paragraphs()[0]).toBe('340 KB downloaded. Brenvik restarts by itself when done.');

    await act(() =>
      fake.emit('update:status', status({ available: '1.1.0' }, { phase: 'installing', received: 2e6, total: 2e6 })),
    );
    expect(q('.progress')!.getAttribute('aria-valuenow')).toBe('100');
    expect((q('.progress > div') as HTMLElement).style.width).toBe('100%');
    expect(paragraphs()[0]).toBe('100% – 2.0 MB of 2.0 MB. Brenvik restarts by itself when done.');
  });

  it('shows nothing until a status is known, then tells the backend once', async () => {
    await mount(new Error('no state'));
    expect(view!.container.innerHTML).toBe('');
    expect(fake.callsOf('update_ready')).toHaveLength(0);

    await act(() => fake.emit('update:status', status({ available: '1.1.0' })));
    expect(heading()).toBe('Brenvik 1.1.0 is available');
    for (let i = 0; i < 3; i++) await act(() => fake.emit('update:status', status({}, { phase: 'checking' })));
    await settle();
    expect(heading()).toBe('Brenvik is up to date');
    expect(fake.callsOf('update_ready')).toHaveLength(1);
  });

  it('a failed install offers the download page, then closes', async () => {
    await mount(status({}, { phase: 'failed', error: 'Cannot reach brenvik.dev: timed out' }));
    await click('Open download page');
    await settle();
    expect(fake.openedUrls).toEqual([downloadPageUrl]);
    expect(fake.callsOf('dismiss_update')).toHaveLength(1);
    await click('Close');
    expect(fake.callsOf('dismiss_update')).toHaveLength(2);
  });

  it('Escape dismisses like Close', async () => {
    await mount(status({}, { phase: 'failed', error: 'x' }));
    const esc = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    await act(async () => document.body.dispatchEvent(esc));
    expect(esc.defaultPrevented).toBe(true);
    expect(fake.callsOf('dismiss_update')).toHaveLength(1);
  });

  it('Update now installs; Later and OK dismiss; OK has the focus after an update', async () => {
    await mount(status({ available: '1.1.0' }));
    await click('Update now');
    expect(fake.callsOf('install_update')).toHaveLength(1);
    expect(fake.callsOf('dismiss_update')).toHaveLength(0);
    await click('Later');
    expect(fake.callsOf('dismiss_update')).toHaveLength(1);

    await act(() => fake.emit('update:status', status({ justUpdated: true })));
    expect(document.activeElement).toBe(buttons()[0]);
    await click('OK');
    expect(fake.callsOf('dismiss_update')).toHaveLength(2);
  });

  it('does not show failures of its own commands', async () => {
    fake.fail('install_update', 'An update is being installed.');
    fake.fail('dismiss_update', 'boom');
    await mount(status({ available: '1.1.0' }));
    await click('Update now');
    await click('Later');
    await settle();
    expect(heading()).toBe('Brenvik 1.1.0 is available');
    expect(view!.container.textContent).not.toMatch(/boom|being installed/);
  });
});
