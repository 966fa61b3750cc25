// Records exchanged with the backend, under their JSON keys.

export type AfterCapture = 'editor' | 'clipboard' | 'save';

export interface Settings {
  hotkey: string;
  fullscreenHotkey: string;
  recordHotkey: string;
  saveDir: string;
  afterCapture: AfterCapture;
  copyOnSave: boolean;
  autostart: boolean;
  cliTriggers: boolean;
  filePrefix: string;
  ffmpegPath: string;
  welcomeShown: boolean;
  annotationColor: string;
  annotationStroke: number;
  checkUpdates: boolean;
  autoUpdate: boolean;
  updateCheckedAt: number;
  updateAvailable: string;
  lastVersion: string;
}

export type SettingsPatch = Partial<Settings>;

export type CaptureMode = 'screenshot' | 'record';

/** Payload of "capture:start" and answer of `overlay_info`. */
export interface OverlayInfo {
  id: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number | null;
  primary: boolean;
  imageWidth: number;
  imageHeight: number;
  session: number;
  preselectFull: boolean;
  mode: CaptureMode;
}

/** A rectangle in image pixels of one monitor. */
export interface Region {
  monitorId: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The record-area toolbar's rectangle in logical pixels of its overlay window. */
export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Payload of "cursor:move": CSS pixels of the overlay window. */
export interface CursorMove {
  x: number;
  y: number;
}

/** Answer of `recording_status`, payload of "recording:started". */
export interface RecordingStatus {
  recording: boolean;
  startedMs: number;
  path: string;
}

/** Payload of "recording:stopped". */
export interface RecordingStopped {
  copied: boolean;
}

export type UpdatePhase =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'installing'; received: number; total: number }
  | { phase: 'failed'; error: string };

/** Answer of `update_status` / `check_for_updates`, payload of "update:status". */
export interface UpdateStatus {
  currentVersion: string;
  available: string;
  checkedAt: number;
  phase: UpdatePhase;
  justUpdated: boolean;
}

export interface PlatformInfo {
  os: string;
  screenPermission: boolean;
  wayland: boolean;
  installIssue: null;
}

export interface DebugOptions {
  enabled: boolean;
  dumpDir: null;
  autoSelect: null;
  autoAction: null;
}

/** Names of the events the backend sends, with their payloads. */
export interface EventPayloads {
  'capture:start': OverlayInfo;
  'capture:reset': null;
  'capture:lock': null;
  'cursor:move': CursorMove;
  'editor:reload': null;
  'capture-done': string;
  'capture-error': string;
  'recording:reset': null;
  'recording:started': RecordingStatus;
  'recording:stopped': RecordingStopped;
  'update:status': UpdateStatus;
}

export type EventName = keyof EventPayloads;
