// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { installFakeBridge, type FakeBridge } from '../fake-bridge';
import { SettingsPage } from '../../src/pages/settings/SettingsPage';
import type { Settings, SettingsPatch } from '../../src/types';
import { button, click, control, focusWindow, mount, settle, type, type Mounted } from './dom';
import { platform, settings, updateStatus } from './fixtures';

let fake: FakeBridge;
let page: Mounted | undefined;

function bridge(over: Partial<Settings> = {}, wayland = false) {
  fake = installFakeBridge({
    answers: {
      get_settings: settings(over),
      platform_info: platform(wayland),
      update_status: updateStatus(),
      // The backend answers the merged, sanitised record.
      update_settings: (args: unknown) => ({ ...settings(over), ...(args as { patch: SettingsPatch }).patch }),
    },
  });
}

const statusLine = () => page!.root.querySelector('.status')!;
const patches = () => fake.callsOf('update_settings').map((c) => (c.args as { patch: SettingsPatch }).patch);

beforeEach(() => bridge());
afterEach(() => {
  page?.unmount();
  page = undefined;
  fake.uninstall();
  vi.useRealTimers();
});

describe('SettingsPage saving', () => {
  it('enables Save on an edit and sends only the changed keys', async () => {
    page = await mount(<SettingsPage />);
    const save = button(page.root, 'Save settings');
    expect(save.disabled).toBe(true);

    await type(control(page.root, 'File name prefix'), 'Shots');
    expect(page.root.textContent).toContain('Shots_YYYY-MM-DD_HH-mm-ss.png');
    // Toggled and toggled back: unchanged, so not sent.
    await click(control(page.root, 'Also copy to clipboard when saving'));
    await click(control(page.root, 'Also copy to clipboard when saving'));
    await click(control(page.root, 'Save to folder immediately'));
    expect(save.disabled).toBe(false);

    await click(save);
    expect(patches()).toEqual([{ afterCapture: 'save', filePrefix: 'Shots' }]);
    expect(save.disabled).toBe(true);
    expect(statusLine().className).toBe('status ok');
    expect(statusLine().textContent).toBe('Settings saved');
  });

  it('shows the hint with the default prefix while the prefix is empty', async () => {
    page = await mount(<SettingsPage />);
    await type(control(page.root, 'File name prefix'), '');
    expect(page.root.textContent).toContain('Brenvik_YYYY-MM-DD_HH-mm-ss.png');
  });

  it('keeps the edits and shows the message when saving fails', async () => {
    page = await mount(<SettingsPage />);
    fake.fail('update_settings', 'cannot register "CmdOrCtrl+Shift+A": already taken');
    await click(control(page.root, 'Launch at login'));
    const save = button(page.root, 'Save settings');
    await click(save);
    expect(statusLine().className).toBe('status error');
    expect(statusLine().textContent).toBe('cannot register "CmdOrCtrl+Shift+A": already taken');
    expect(control(page.root, 'Launch at login').checked).toBe(false);
    expect(save.disabled).toBe(false);

    fake.respond('update_settings', settings({ autostart: false }));
    await click(save);
    expect(patches()).toEqual([{ autostart: false }, { autostart: false }]);
    expect(save.disabled).toBe(true);
  });

  it('keeps an edit made while the save was on its way', async () => {
    page = await mount(<SettingsPage />);
    let answer!: (s: Settings) => void;
    fake.respond('update_settings', () => new Promise<Settings>((r) => (answer = r)));
    await type(control(page.root, 'ffmpeg'), '/opt/ffmpeg');
    await click(button(page.root, 'Save settings'));
    expect(button(page.root, 'Saving…').disabled).toBe(true);
    await type(control(page.root, 'File name prefix'), 'Later');
    await act(async () => answer(settings({ ffmpegPath: '/opt/ffmpeg' })));
    await settle();
    expect(control(page.root, 'ffmpeg').value).toBe('/opt/ffmpeg');
    expect(control(page.root, 'File name prefix').value).toBe('Later');
    expect(button(page.root, 'Save settings').disabled).toBe(false);
  });

  it('greys out automatic installs while checks are off, and still saves the value', async () => {
    bridge({ checkUpdates: false, autoUpdate: true });
    page = await mount(<SettingsPage />);
    const auto = control(page.root, 'Install updates automatically');
    expect(auto.disabled).toBe(true);
    expect(auto.checked).toBe(true);
    await click(control(page.root, 'Check for updates automatically (once a day)'));
    expect(auto.disabled).toBe(false);
    await click(button(page.root, 'Save settings'));
    expect(patches()).toEqual([{ checkUpdates: true }]);
  });
});

describe('SettingsPage loading', () => {
  it('stays on Loading… when the settings cannot be read, and loads at the next focus', async () => {
    fake.fail('get_settings', 'cannot read');
    page = await mount(<SettingsPage />);
    expect(page.root.textContent).toBe('Loading…');
    expect(page.root.firstElementChild!.className).toBe('settings loading');
    fake.respond('get_settings', settings({ filePrefix: 'Mine' }));
    await focusWindow();
    expect(control(page.root, 'File name prefix').value).toBe('Mine');
  });

  it('reloads on focus only while nothing is unsaved', async () => {
    page = await mount(<SettingsPage />);
    fake.respond('get_settings', settings({ ffmpegPath: '/usr/local/bin/ffmpeg' }));
    await focusWindow();
    expect(control(page.root, 'ffmpeg').value).toBe('/usr/local/bin/ffmpeg');

    await type(control(page.root, 'File name prefix'), 'Edited');
    fake.respond('get_settings', settings({ filePrefix: 'Outside' }));
    await focusWindow();
    expect(control(page.root, 'File name prefix').value).toBe('Edited');
    expect(fake.callsOf('get_settings')).toHaveLength(2);
    expect(fake.callsOf('platform_info')).toHaveLength(3);
  });

  it('shows the Wayland card only in a Wayland session, asking again at focus', async () => {
    bridge({}, true);
    page = await mount(<SettingsPage />);
    const card = page.root.querySelector('.card.warning')!;
    expect(card.querySelector('h2')!.textContent).toBe('Wayland session detected');
    expect(card.querySelector('p')!.textContent).toBe(
      "Wayland does not allow apps to register global shortcuts. Bind a custom shortcut in your desktop's keyboard " +
        'settings to the command brenvik --capture instead, and turn on "Allow command-line triggers" under System.',
    );
    expect(card.querySelector('code')!.textContent).toBe('brenvik --capture');
    fake.respond('platform_info', platform(false));
    await focusWindow();
    expect(page.root.querySelector('.card.warning')).toBeNull();
  });
});

describe('SettingsPage messages', () => {
  it.each([
    ['capture-done', 'clipboard', 'status ok', 'Copied to clipboard', 4000],
    ['capture-done', '/home/u/Pictures/Screenshots/x.png', 'status ok', 'Saved to /home/u/Pictures/Screenshots/x.png', 4000],
    ['capture-error', 'cannot write /x: No space left on device', 'status error', 'cannot write /x: No space left on device', 8000],
  ])('%s %s', async (event, payload, cls, text, ms) => {
    page = await mount(<SettingsPage />);
    vi.useFakeTimers();
    await act(async () => fake.emit(event, payload));
    expect(statusLine().className).toBe(cls);
    expect(statusLine().textContent).toBe(text);
    await act(async () => vi.advanceTimersByTime(ms - 1));
    expect(statusLine().textContent).toBe(text);
    await act(async () => vi.advanceTimersByTime(1));
    expect(statusLine().textContent).toBe('');
  });

  it('restarts the clearing time when a new message replaces the last', async () => {
    page = await mount(<SettingsPage />);
    vi.useFakeTimers();
    await act(async () => fake.emit('capture-error', 'first'));
    await act(async () => vi.advanceTimersByTime(7000));
    await act(async () => fake.emit('capture-done', 'clipboard'));
    await act(async () => vi.advanceTimersByTime(3999));
    expect(statusLine().textContent).toBe('Copied to clipboard');
  });
});

describe('SettingsPage updates and folder', () => {
  const line = () => page!.root.querySelector('.update-line')!.textContent;

  it('checks now, and follows the status events', async () => {
    page = await mount(<SettingsPage />);
    expect(line()).toBe('Brenvik 1.0.2. Not checked yet.');
    fake.respond('check_for_updates', updateStatus({ available: '1.1.0', checkedAt: 1 }));
    await click(button(page.root, 'Check now'));
    expect(statusLine().textContent).toBe('Brenvik 1.1.0 is available');
    expect(line()).toBe('Brenvik 1.0.2. Version 1.1.0 is available.');

    await act(async () =>
      fake.emit('update:status', updateStatus({ available: '1.1.0', phase: { phase: 'installing', received: 0, total: 0 } })),
    );
    expect(button(page.root, 'Updating…').disabled).toBe(true);
    expect(button(page.root, 'Check now').disabled).toBe(true);

    await act(async () => fake.emit('update:status', updateStatus()));
    expect(page.root.textContent).not.toContain('Update to');
    fake.fail('check_for_updates', 'An update is being installed.');
    await click(button(page.root, 'Check now'));
    expect(statusLine().className).toBe('status error');
    expect(statusLine().textContent).toBe('An update is being installed.');
    expect(line()).toBe('Brenvik 1.0.2. Not checked yet.');
    fake.respond('check_for_updates', updateStatus({ checkedAt: 1 }));
    await click(button(page.root, 'Check now'));
    expect(statusLine().textContent).toBe('Brenvik is up to date');
  });

  it('shows a failed check as the backend says it, and the update line follows the next status', async () => {
    page = await mount(<SettingsPage />);
    const url = 'https://updates.example/version.json';
    const message = `Cannot reach ${url}: error sending request for url (${url})`;
    fake.fail('check_for_updates', message);
    vi.useFakeTimers();
    await click(button(page.root, 'Check now'));
    expect(statusLine().className).toBe('status error');
    expect(statusLine().textContent).toBe(message);
    expect(line()).toBe('Brenvik 1.0.2. Not checked yet.');
    expect(page.root.querySelector('.update-line')!.className).toBe('update-line');

    // A status with a version (the periodic check found one): the line names it.
    await act(async () => fake.emit('update:status', updateStatus({ available: '1.1.0', checkedAt: 1 })));
    expect(line()).toBe('Brenvik 1.0.2. Version 1.1.0 is available.');
    expect(button(page.root, 'Update to 1.1.0').disabled).toBe(false);
    // The error stays its 8 s, then goes.
    await act(async () => vi.advanceTimersByTime(7999));
    expect(statusLine().textContent).toBe(message);
    await act(async () => vi.advanceTimersByTime(1));
    expect(statusLine().textContent).toBe('');
    expect(line()).toBe('Brenvik 1.0.2. Version 1.1.0 is available.');
  });

  it('says when the screenshots folder cannot be opened', async () => {
    page = await mount(<SettingsPage />);
    fake.fail('open_save_dir', 'cannot open file:///home/u/Pictures/Screenshots: No application is registered as handling this file');
    await click(button(page.root, 'Open screenshots folder'));
    expect(statusLine().className).toBe('status error');
    expect(statusLine().textContent).toBe(
      'Cannot open the screenshots folder: No application is registered as handling this file',
    );
    fake.fail('open_save_dir', 'Permission denied');
    await click(button(page.root, 'Open screenshots folder'));
    expect(statusLine().textContent).toBe('Cannot open the screenshots folder: Permission denied');
  });

  it('takes the folder from the dialog or the default, and ignores a cancelled dialog', async () => {
    page = await mount(<SettingsPage />);
    const folder = () => control(page!.root, 'Folder');
    await click(button(page.root, 'Choose…'));
    expect(fake.dialogCalls).toEqual([
      { kind: 'open', options: { directory: true, multiple: false, defaultPath: '/home/u/Pictures/Screenshots' } },
    ]);
    expect(folder().value).toBe('/home/u/Pictures/Screenshots');
    expect(button(page.root, 'Save settings').disabled).toBe(true);

    fake.dialogAnswer('open', '/mnt/shots');
    await click(button(page.root, 'Choose…'));
    expect(folder().value).toBe('/mnt/shots');

    fake.respond('default_save_dir', '/home/u/Pictures/Screenshots');
    await click(page.root.querySelector('button[title="Reset to default"]'));
    expect(folder().value).toBe('/home/u/Pictures/Screenshots');
  });
});
