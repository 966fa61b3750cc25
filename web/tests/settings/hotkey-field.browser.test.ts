// The shortcut fields of the real settings page, driven by real key presses in
// Chromium over the fake bridge. The page's clock is paused, so the complaint's
// time is stepped through rather than waited for.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { buildAndServe, type Served } from './browser/serve';
import { CHROMIUM_ARGS } from '../chromium';
import { scaled } from '../timeouts';

let served: Served;
let browser: BrowserContext;
let page: Page;
let profile: string;

beforeAll(async () => {
  served = await buildAndServe('tests/settings/browser/index.html');
  profile = mkdtempSync(join(tmpdir(), 'brenvik-chromium-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  });
  page = await browser.newPage();
  await page.clock.install({ time: new Date('2026-03-07T09:00:00Z') });
  await page.goto(served.url);
  await page.clock.pauseAt(new Date('2026-03-07T09:01:00Z'));
  await page.waitForSelector('.hotkey-field');
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await served?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const field = (caption: string) => page.locator(`label.field:has(> span:text-is("${caption}")) .hotkey-field`);
const input = (caption: string) => field(caption).locator('input');

async function state(caption: string) {
  return input(caption).evaluate((el: HTMLInputElement) => ({
    value: el.value,
    placeholder: el.placeholder,
    className: el.parentElement!.className,
    focused: document.activeElement === el,
  }));
}

const saveButton = () => page.getByRole('button', { name: 'Save settings' });

describe('HotkeyField in the settings page', { timeout: scaled(30_000) }, () => {
  it('complains about a letter alone for 2.5 s and keeps the old value', async () => {
    expect(await state('Capture region')).toEqual({
      value: 'Ctrl + Shift + A',
      placeholder: 'Click and press keys',
      className: 'hotkey-field',
      focused: false,
    });
    await input('Capture region').click();
    expect(await state('Capture region')).toMatchObject({ value: '', placeholder: 'Press keys…', className: 'hotkey-field recording' });

    await page.keyboard.press('a');
    const complaining = { placeholder: 'Add a modifier: Ctrl, Alt, Shift or Win', className: 'hotkey-field recording invalid' };
    expect(await state('Capture region')).toMatchObject(complaining);
    await page.clock.runFor(2499);
    expect(await state('Capture region')).toMatchObject(complaining);
    await page.clock.runFor(1);
    expect(await state('Capture region')).toMatchObject({ placeholder: 'Press keys…', className: 'hotkey-field recording' });

    // A modifier pressed on its own is the start of a combination: no complaint.
    for (const key of ['Shift', 'Control', 'Alt']) {
      await page.keyboard.press(key);
      expect(await state('Capture region'), key).toMatchObject({ placeholder: 'Press keys…', className: 'hotkey-field recording' });
    }

    await page.keyboard.press('Escape');
    expect(await state('Capture region')).toMatchObject({ value: 'Ctrl + Shift + A', focused: false });
    expect(await saveButton().isDisabled()).toBe(true);
  });

  it('clears on Backspace and Delete while recording, and Escape keeps what is there', async () => {
    await input('Capture region').click();
    await page.keyboard.press('Backspace');
    expect(await state('Capture region')).toMatchObject({ value: '', className: 'hotkey-field recording', focused: true });
    await page.keyboard.press('Control+Shift+KeyS');
    expect(await state('Capture region')).toMatchObject({ value: 'Ctrl + Shift + S', focused: false });

    await input('Record region').click();
    await page.keyboard.press('Meta+Alt+ArrowLeft');
    expect(await state('Record region')).toMatchObject({ value: 'Win + Alt + ←', focused: false });
    await input('Record region').click();
    await page.keyboard.press('Control+Delete');
    expect(await state('Record region')).toMatchObject({ value: '', focused: true });
    await page.keyboard.press('Escape');
    expect(await state('Record region')).toEqual({
      value: '',
      placeholder: 'Disabled',
      className: 'hotkey-field',
      focused: false,
    });
  });

  it('takes a function key alone, clears with its button, and saves only what changed', async () => {
    await input('Capture full screen').click();
    await page.keyboard.press('F5');
    expect(await state('Capture full screen')).toMatchObject({ value: 'F5', focused: false });
    await input('Record region').click();
    await page.keyboard.press('PrintScreen');
    expect(await state('Record region')).toMatchObject({ value: 'PrtSc' });

    const clear = field('Record region').getByRole('button', { name: '✕' });
    expect(await clear.getAttribute('title')).toBe('Clear');
    await clear.click();
    expect(await state('Record region')).toMatchObject({ value: '', placeholder: 'Disabled' });
    expect(await field('Record region').getByRole('button').count()).toBe(0);

    await saveButton().click();
    await page.waitForFunction(() => document.querySelector('.status')?.textContent === 'Settings saved');
    const patches = await page.evaluate(() =>
      (window as unknown as { __fake: { callsOf(c: string): { args: { patch: unknown } }[] } }).__fake
        .callsOf('update_settings')
        .map((c) => c.args.patch),
    );
    expect(patches).toEqual([{ hotkey: 'CmdOrCtrl+Shift+S', fullscreenHotkey: 'F5' }]);
    expect(await saveButton().isDisabled()).toBe(true);
  });
});
