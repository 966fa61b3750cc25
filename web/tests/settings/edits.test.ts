import { describe, expect, it } from 'vitest';
import {
  changedPatch,
  isDirty,
  LOADING,
  settingsReducer,
  type SettingsAction,
  type SettingsState,
} from '../../src/pages/settings/edits';
import { settings } from './fixtures';

const run = (s: SettingsState, ...actions: SettingsAction[]) => actions.reduce(settingsReducer, s);

const base = settings();
const shown = run(LOADING, { type: 'loaded', settings: base });
const edited = run(shown, { type: 'edit', key: 'filePrefix', value: 'Shots' });
const saving = run(edited, { type: 'save' });
const patchOf = (s: SettingsState) => (s.phase === 'loading' ? null : changedPatch(s.edited, s.current, s.base));

describe('settings page record', () => {
  const outside = settings({ filePrefix: 'Outside', ffmpegPath: '/opt/ffmpeg' });
  const refused: [string, SettingsState, SettingsAction][] = [
    ['a reload over an unsaved edit', edited, { type: 'loaded', settings: outside }],
    ['a reload while a save is on its way', saving, { type: 'loaded', settings: outside }],
    ['an edit before anything is shown', LOADING, { type: 'edit', key: 'autostart', value: false }],
    ['a save before anything is shown', LOADING, { type: 'save' }],
    ['a second save while one is on its way', saving, { type: 'save' }],
    ['an answer with no save on its way', edited, { type: 'saved', answer: outside }],
    ['a failure with no save on its way', edited, { type: 'saveFailed' }],
  ];
  it.each(refused)('refuses %s', (_name, from, action) => {
    expect(settingsReducer(from, action)).toBe(from);
  });

  it('reloads while nothing is unsaved, also after a save', () => {
    const outside = settings({ ffmpegPath: '/opt/ffmpeg' });
    expect(settingsReducer(shown, { type: 'loaded', settings: outside })).toMatchObject({ current: outside });
    const saved = run(saving, { type: 'saved', answer: settings({ filePrefix: 'Shots' }) });
    expect(isDirty(saved)).toBe(false);
    expect(settingsReducer(saved, { type: 'loaded', settings: outside })).toMatchObject({ current: outside });
  });

  it('keeps an edit made while the save was on its way, unsaved and over the answer', () => {
    const answer = settings({ filePrefix: 'Shots', copyOnSave: false });
    const s = run(
      saving,
      { type: 'edit', key: 'ffmpegPath', value: '/opt/ffmpeg' },
      { type: 'saved', answer },
    );
    expect(s.phase).toBe('shown');
    expect(isDirty(s)).toBe(true);
    // The answer for what was sent (and for what changed elsewhere); the later edit over it.
    expect(s).toMatchObject({ base: answer, current: { ...answer, ffmpegPath: '/opt/ffmpeg' } });
    expect(patchOf(s)).toEqual({ ffmpegPath: '/opt/ffmpeg' });
  });

  it('keeps every edit after a failed save, also one made while it ran, for the next save', () => {
    const s = run(
      saving,
      { type: 'edit', key: 'autostart', value: false },
      { type: 'saveFailed' },
    );
    expect(s).toMatchObject({ phase: 'shown', base });
    expect(isDirty(s)).toBe(true);
    expect(patchOf(s)).toEqual({ autostart: false, filePrefix: 'Shots' });
    expect(run(s, { type: 'save' }).phase).toBe('saving');
  });
});
