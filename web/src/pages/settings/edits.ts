// The settings page's record: what the backend last answered, what the page
// shows, the keys edited since and, while a save is on its way, the keys edited
// after it was sent, which its answer must not overwrite.
import type { Settings, SettingsPatch } from '../../types';

/** The settings this page edits, in the order a patch carries them. */
export const EDITED_KEYS = [
  'hotkey',
  'fullscreenHotkey',
  'recordHotkey',
  'saveDir',
  'afterCapture',
  'copyOnSave',
  'autostart',
  'cliTriggers',
  'filePrefix',
  'ffmpegPath',
  'checkUpdates',
  'autoUpdate',
] as const;

export type EditedKey = (typeof EDITED_KEYS)[number];

/**
 * The keys the user changed from what the backend last answered. Sending only these
 * keeps a save of one setting from re-registering shortcuts that were not touched
 * (another program may have taken one meanwhile) and from undoing changes made
 * elsewhere.
 */
export function changedPatch(edited: ReadonlySet<EditedKey>, current: Settings, base: Settings): SettingsPatch {
  const patch: Record<string, unknown> = {};
  for (const k of EDITED_KEYS) if (edited.has(k) && current[k] !== base[k]) patch[k] = current[k];
  return patch as SettingsPatch;
}

interface Shown {
  /** What the backend last answered. */
  base: Settings;
  /** What the page shows. */
  current: Settings;
  /** Edited since `base`; the page has unsaved edits while any is. */
  edited: ReadonlySet<EditedKey>;
}

export type SettingsState =
  | { phase: 'loading' }
  | ({ phase: 'shown' } & Shown)
  | ({
      phase: 'saving';
      /** Edited after the save was sent (they are in `edited` too). */
      later: ReadonlySet<EditedKey>;
    } & Shown);

export type SettingsAction =
  | { type: 'loaded'; settings: Settings }
  | { type: 'edit'; key: EditedKey; value: Settings[EditedKey] }
  | { type: 'save' }
  | { type: 'saved'; answer: Settings }
  | { type: 'saveFailed' };

export const LOADING: SettingsState = { phase: 'loading' };

export const isDirty = (s: SettingsState): boolean => s.phase !== 'loading' && s.edited.size > 0;

const plus = (set: ReadonlySet<EditedKey>, key: EditedKey): ReadonlySet<EditedKey> => new Set(set).add(key);

/** A transition that does not apply to the state answers the state unchanged. */
export function settingsReducer(s: SettingsState, a: SettingsAction): SettingsState {
  switch (a.type) {
    case 'loaded':
      // An edit (or a save) that started while the answer was on its way wins over it.
      if (s.phase === 'saving' || isDirty(s)) return s;
      return { phase: 'shown', base: a.settings, current: a.settings, edited: new Set() };
    case 'edit': {
      if (s.phase === 'loading') return s;
      const current = { ...s.current, [a.key]: a.value };
      const edited = plus(s.edited, a.key);
      return s.phase === 'saving' ? { ...s, current, edited, later: plus(s.later, a.key) } : { ...s, current, edited };
    }
    case 'save':
      return s.phase === 'shown' ? { ...s, phase: 'saving', later: new Set() } : s;
    case 'saved': {
      if (s.phase !== 'saving') return s;
      const current: Record<string, unknown> = { ...a.answer };
      for (const k of s.later) current[k] = s.current[k];
      return { phase: 'shown', base: a.answer, current: current as unknown as Settings, edited: s.later };
    }
    case 'saveFailed': {
      if (s.phase !== 'saving') return s;
      const { later: _later, ...shown } = s;
      return { ...shown, phase: 'shown' };
    }
  }
}
