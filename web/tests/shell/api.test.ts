import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../../src/api';
import { installFakeBridge, type FakeBridge } from '../fake-bridge';

const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255]);
const region = { monitorId: 2, x: 10, y: 20, width: 300, height: 200 };
const bar = { x: 1.5, y: 2, width: 400, height: 44 };

type Row = [method: keyof typeof api, params: unknown[], cmd: string, sent: unknown, headers?: Record<string, string>];
const RAW = Symbol('raw body');

// Every method: the command it sends, the body, the headers.
const table: Row[] = [
  ['debugOptions', [], 'debug_options', {}],
  ['debugLog', ['hello'], 'debug_log', { message: 'hello' }],
  ['platformInfo', [], 'platform_info', {}],
  ['requestScreenPermission', [], 'request_screen_permission', {}],
  ['openScreenPermissionSettings', [], 'open_screen_permission_settings', {}],
  ['startCapture', [], 'start_capture', {}],
  ['startFullscreenCapture', [], 'start_fullscreen_capture', {}],
  ['cancelCapture', [], 'cancel_capture', {}],
  ['endCapture', [], 'cancel_capture', {}],
  ['overlayInfo', [7], 'overlay_info', { monitorId: 7 }],
  ['overlayPixels', [7], 'overlay_pixels', { monitorId: 7 }],
  ['overlayReady', [7], 'overlay_ready', { monitorId: 7 }],
  ['beginAnnotation', [7], 'begin_annotation', { monitorId: 7 }],
  ['finishRegion', [region], 'finish_region', { region }],
  ['savePngAs', [png], 'save_png_as', RAW],
  ['editPng', [png], 'edit_png', RAW],
  ['pendingImage', [], 'pending_image', {}],
  ['savePng', [png], 'save_png', RAW],
  ['copyPng', [png], 'copy_png', RAW],
  ['startRecordRegion', [], 'start_record_region', {}],
  ['startRecordFullscreen', [], 'start_record_fullscreen', {}],
  ['startRecording', [region, bar], 'start_recording', { region, bar }],
  ['startRecording', [region], 'start_recording', { region, bar: null }],
  ['startRecording', [region, null], 'start_recording', { region, bar: null }],
  ['stopRecording', [], 'stop_recording', {}],
  ['stopRecordingCopy', [], 'stop_recording_copy', {}],
  ['cancelRecording', [], 'cancel_recording', {}],
  ['recordingStatus', [], 'recording_status', {}],
  ['getSettings', [], 'get_settings', {}],
  ['updateSettings', [{ copyOnSave: false }], 'update_settings', { patch: { copyOnSave: false } }],
  ['welcomeReady', [], 'welcome_ready', {}],
  ['dismissWelcome', [], 'dismiss_welcome', {}],
  ['defaultSaveDir', [], 'default_save_dir', {}],
  ['openSaveDir', [], 'open_save_dir', {}],
  ['showSettings', [], 'show_settings', {}],
  ['updateStatus', [], 'update_status', {}],
  ['checkForUpdates', [], 'check_for_updates', {}],
  ['installUpdate', [], 'install_update', {}],
  ['dismissUpdate', [], 'dismiss_update', {}],
  ['updateReady', [], 'update_ready', {}],
  ['quit', [], 'quit', {}],
];

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => fake.uninstall());

const bytesOf = (b: unknown) => new Uint8Array(b instanceof ArrayBuffer ? b : (b as Uint8Array));

describe('api', () => {
  it('has one method per command, 39 in all over 38 commands', () => {
    expect(Object.keys(api).sort()).toEqual([...new Set(table.map((r) => r[0]))].sort());
    expect(Object.keys(api)).toHaveLength(39);
    expect(new Set(table.map((r) => r[2])).size).toBe(38);
  });

  it.each(table.map(([method, params, cmd, sent, headers]) => ({ method, params, cmd, sent, headers })))(
    '$method sends $cmd',
    async ({ method, params, cmd, sent, headers }) => {
      await (api[method] as (...a: unknown[]) => Promise<unknown>)(...params);
      expect(fake.calls).toHaveLength(1);
      const call = fake.calls[0];
      expect(call.cmd).toBe(cmd);
      if (sent === RAW) {
        // Raw bytes cross as bytes, never as JSON.
        expect(call.args instanceof ArrayBuffer || ArrayBuffer.isView(call.args)).toBe(true);
        expect([...bytesOf(call.args)]).toEqual([...png]);
      } else {
        expect(call.args).toEqual(sent);
      }
      expect(call.options?.headers).toEqual(headers);
    },
  );

  it.each([
    ['no path', undefined, undefined],
    ['empty path', '', undefined],
    ['null path', null, undefined],
    ['plain path', '/tmp/shot.png', '%2Ftmp%2Fshot.png'],
    ['blanks', '/home/me/My Shots/a b.png', '%2Fhome%2Fme%2FMy%20Shots%2Fa%20b.png'],
    ['non-ASCII', '/home/jörg/Bilder/截图 ü.png', '%2Fhome%2Fj%C3%B6rg%2FBilder%2F%E6%88%AA%E5%9B%BE%20%C3%BC.png'],
    ['reserved characters', '/t/a&b#c?d%e+f.png', '%2Ft%2Fa%26b%23c%3Fd%25e%2Bf.png'],
  ])('savePng with %s', async (_name, path, header) => {
    await api.savePng(png, path);
    const call = fake.calls[0];
    if (header === undefined) {
      // No header at all, not an empty one.
      expect(call.options === undefined || !('headers' in call.options)).toBe(true);
    } else {
      expect(call.options).toEqual({ headers: { 'x-path': header } });
      expect(header).toMatch(/^[\x21-\x7e]+$/);
      expect(decodeURIComponent(header)).toBe(path);
    }
  });

  it('sends a Blob body as bytes', async () => {
    await api.copyPng(new Blob([png], { type: 'image/png' }));
    const sent = fake.calls[0].args;
    expect(sent).toBeInstanceOf(ArrayBuffer);
    expect([...bytesOf(sent)]).toEqual([...png]);
  });

  it('resolves with the answer, raw answers as the buffer itself', async () => {
    const pixels = new Uint8Array([1, 2, 3, 4]).buffer;
    fake.respond('overlay_pixels', pixels);
    fake.respond('save_png', (_args: unknown, options?: { headers?: Record<string, string> }) =>
      decodeURIComponent(options?.headers?.['x-path'] ?? '/pics/Brenvik_1.png'),
    );
    await expect(api.overlayPixels(1)).resolves.toBe(pixels);
    await expect(api.savePng(png)).resolves.toBe('/pics/Brenvik_1.png');
    await expect(api.savePng(png, '/x y.png')).resolves.toBe('/x y.png');
  });

  it.each([
    'capture session expired',
    'invalid args `region` for command `finish_region`: command finish_region missing required key region',
    'cannot write /home/ü/a.png: No space left on device',
    '',
  ])('rejects with the backend text unchanged: %j', async (message) => {
    fake.fail('finish_region', message);
    await expect(api.finishRegion(region)).rejects.toBe(message);
  });

  it('turns a thrown Error into its message text', async () => {
    fake.respond('get_settings', () => {
      throw new Error('Command get_settings not allowed by ACL');
    });
    await expect(api.getSettings()).rejects.toBe('Command get_settings not allowed by ACL');
  });

  it('rejects with a text when no bridge is present', async () => {
    fake.uninstall();
    await expect(api.quit()).rejects.toMatch(/bridge/);
  });
});
