import type { PlatformInfo, Settings, UpdateStatus } from '../../src/types';

export const settings = (over: Partial<Settings> = {}): Settings => ({
  hotkey: 'CmdOrCtrl+Shift+A',
  fullscreenHotkey: '',
  recordHotkey: '',
  saveDir: '/home/u/Pictures/Screenshots',
  afterCapture: 'editor',
  copyOnSave: true,
  autostart: true,
  cliTriggers: false,
  filePrefix: 'Brenvik',
  ffmpegPath: '',
  welcomeShown: false,
  annotationColor: '#ff3b30',
  annotationStroke: 3,
  checkUpdates: true,
  autoUpdate: false,
  updateCheckedAt: 0,
  updateAvailable: '',
  lastVersion: '1.0.2',
  ...over,
});

export const platform = (wayland: boolean): PlatformInfo => ({
  os: 'linux',
  screenPermission: true,
  wayland,
  installIssue: null,
});

export const updateStatus = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  currentVersion: '1.0.2',
  available: '',
  checkedAt: 0,
  phase: { phase: 'idle' },
  justUpdated: false,
  ...over,
});
