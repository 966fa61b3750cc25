// The one object through which pages call the backend: one method per command.
// Every promise rejects with the backend's message text, unchanged.
import type { InvokeOptions } from './bridge';
import { invoke, type RawBody } from './shell/bridge';
import type {
  Bar,
  DebugOptions,
  OverlayInfo,
  PlatformInfo,
  RecordingStatus,
  Region,
  Settings,
  SettingsPatch,
  UpdateStatus,
} from './types';

export type { RawBody } from './shell/bridge';

const call = <T = null>(cmd: string, args: Record<string, unknown> = {}) => invoke<T>(cmd, args);
const raw = <T = null>(cmd: string, body: RawBody, headers?: Record<string, string>) =>
  headers ? invoke<T>(cmd, body, { headers }) : invoke<T>(cmd, body);

export const api = {
  debugOptions: () => call<DebugOptions>('debug_options'),
  debugLog: (message: string) => call('debug_log', { message }),
  platformInfo: () => call<PlatformInfo>('platform_info'),
  requestScreenPermission: () => call<boolean>('request_screen_permission'),
  openScreenPermissionSettings: () => call('open_screen_permission_settings'),

  startCapture: () => call('start_capture'),
  startFullscreenCapture: () => call('start_fullscreen_capture'),
  cancelCapture: () => call('cancel_capture'),
  /** The in-place annotator's ending: the same command as cancelCapture. */
  endCapture: () => call('cancel_capture'),
  overlayInfo: (monitorId: number) => call<OverlayInfo>('overlay_info', { monitorId }),
  /**
   * The monitor's frozen image as RGBA bytes: handed to `bands` band after band
   * (the promise then resolves to null) or, where it cannot come in bands, whole.
   * The bytes come in a buffer the next call overwrites: use them up (putImageData
   * copies) before asking again.
   */
  overlayPixels: (monitorId: number, bands?: NonNullable<InvokeOptions['bands']>) =>
    invoke<ArrayBuffer | null>('overlay_pixels', { monitorId }, bands ? { reuse: true, bands } : { reuse: true }),
  overlayReady: (monitorId: number) => call('overlay_ready', { monitorId }),
  beginAnnotation: (monitorId: number) => call('begin_annotation', { monitorId }),
  finishRegion: (region: Region) => call('finish_region', { region }),

  savePngAs: (png: RawBody) => raw('save_png_as', png),
  editPng: (png: RawBody) => raw('edit_png', png),
  /** The pending editor image as PNG bytes. */
  pendingImage: () => call<ArrayBuffer>('pending_image'),
  /**
   * Saves PNG bytes; answers the saved file's path. A non-empty path travels
   * percent-encoded in `x-path`, so only printable ASCII crosses the bridge.
   */
  savePng: (png: RawBody, path?: string | null) =>
    path ? raw<string>('save_png', png, { 'x-path': encodeURIComponent(path) }) : raw<string>('save_png', png),
  copyPng: (png: RawBody) => raw('copy_png', png),

  startRecordRegion: () => call('start_record_region'),
  startRecordFullscreen: () => call('start_record_fullscreen'),
  startRecording: (region: Region, bar?: Bar | null) => call('start_recording', { region, bar: bar ?? null }),
  stopRecording: () => call('stop_recording'),
  stopRecordingCopy: () => call('stop_recording_copy'),
  cancelRecording: () => call('cancel_recording'),
  recordingStatus: () => call<RecordingStatus>('recording_status'),

  getSettings: () => call<Settings>('get_settings'),
  updateSettings: (patch: SettingsPatch) => call<Settings>('update_settings', { patch }),
  welcomeReady: () => call('welcome_ready'),
  dismissWelcome: () => call('dismiss_welcome'),
  defaultSaveDir: () => call<string>('default_save_dir'),
  openSaveDir: () => call('open_save_dir'),
  showSettings: () => call('show_settings'),

  updateStatus: () => call<UpdateStatus>('update_status'),
  checkForUpdates: () => call<UpdateStatus>('check_for_updates'),
  installUpdate: () => call('install_update'),
  dismissUpdate: () => call('dismiss_update'),
  updateReady: () => call('update_ready'),

  quit: () => call('quit'),
};

export type Api = typeof api;
