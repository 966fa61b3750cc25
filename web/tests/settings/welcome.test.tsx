// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { installFakeBridge, type FakeBridge } from '../fake-bridge';
import { Welcome } from '../../src/pages/welcome/Welcome';
import { button, click, mount, settle, type Mounted } from './dom';
import { settings } from './fixtures';

let fake: FakeBridge;
let page: Mounted | undefined;

afterEach(() => {
  page?.unmount();
  page = undefined;
  fake.uninstall();
});

const paragraphs = () => [...page!.root.querySelectorAll('p')].map((p) => p.textContent);

async function press(key: string) {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  await act(async () => {
    document.body.dispatchEvent(e);
  });
  await settle();
  return e;
}

describe('Welcome', () => {
  it('names the hotkey and the tray letter, then asks to be shown', async () => {
    // What the page holds when it asks to be shown: the window shows that.
    let atReady: string | null | undefined;
    fake = installFakeBridge({
      label: 'welcome',
      answers: {
        get_settings: settings(),
        welcome_ready: () => {
          atReady = document.querySelector('kbd')?.textContent ?? null;
          return null;
        },
      },
    });
    page = await mount(<Welcome />);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_settings', 'welcome_ready']);
    expect(atReady).toBe('Ctrl + Shift + A');
    expect(page.root.querySelector('h1')!.textContent).toBe('Welcome to Brenvik');
    expect(paragraphs()).toEqual([
      'Brenvik runs in the system tray. Look for the B icon next to the clock — there is no Dock icon and no main window.',
      'Press Ctrl + Shift + A anywhere to capture a region, or click the B icon for full-screen capture and Settings.',
      'This message is shown only once.',
    ]);
    expect(page.root.querySelector('kbd')!.textContent).toBe('Ctrl + Shift + A');
    const logo = page.root.querySelector('img.welcome-logo')!;
    expect([logo.getAttribute('alt'), logo.getAttribute('width'), logo.getAttribute('draggable')]).toEqual(['', '96', 'false']);
    expect(document.activeElement).toBe(button(page.root, 'OK'));
  });

  it('is shown even when the settings cannot be read', async () => {
    fake = installFakeBridge({ label: 'welcome' });
    fake.fail('get_settings', 'no settings');
    page = await mount(<Welcome />);
    expect(fake.callsOf('welcome_ready')).toHaveLength(1);
    expect(paragraphs()[1]).toBe(
      'Press the shortcut anywhere to capture a region, or click the B icon for full-screen capture and Settings.',
    );
    expect(page.root.querySelector('kbd')).toBeNull();
  });

  it('is dismissed by OK, Enter and Escape, and says why when that fails', async () => {
    fake = installFakeBridge({ label: 'welcome', answers: { get_settings: settings() } });
    page = await mount(<Welcome />);
    await click(button(page.root, 'OK'));
    expect((await press('Enter')).defaultPrevented).toBe(true);
    expect((await press('Escape')).defaultPrevented).toBe(true);
    expect((await press('a')).defaultPrevented).toBe(false);
    expect(fake.callsOf('dismiss_welcome')).toHaveLength(3);

    fake.fail('dismiss_welcome', 'Permission denied');
    await press('Enter');
    expect(page.root.querySelector('[role="alert"]')!.textContent).toBe('Permission denied');
  });
});
