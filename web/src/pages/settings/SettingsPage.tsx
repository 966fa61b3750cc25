import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode } from 'react';
import { api } from '../../api';
import { HotkeyField } from '../../accelerator';
import { errorText } from '../../shell/bridge';
import { open as openDialog } from '../../shell/dialogs';
import { useEvent } from '../../shell/useEvent';
import type { AfterCapture, PlatformInfo, Settings, UpdateStatus } from '../../types';
import { changedPatch, isDirty, LOADING, settingsReducer, type EditedKey } from './edits';
import { updateLine } from './updateLine';

/** The opener's "cannot open <uri>: <reason>" (or the folder's own failure), told about the folder. */
export function openFolderFailureText(message: string): string {
  const m = /^cannot open \S+: (.+)$/s.exec(message);
  return `Cannot open the screenshots folder: ${m ? m[1] : message}`;
}

export const STATUS_MS = 4000;
export const ERROR_MS = 8000;

interface Status {
  kind: 'ok' | 'error';
  text: string;
}

const HOTKEYS: { caption: string; key: 'hotkey' | 'fullscreenHotkey' | 'recordHotkey'; placeholder: string }[] = [
  { caption: 'Capture region', key: 'hotkey', placeholder: 'Click and press keys' },
  { caption: 'Capture full screen', key: 'fullscreenHotkey', placeholder: 'Disabled' },
  { caption: 'Record region', key: 'recordHotkey', placeholder: 'Disabled' },
];

const AFTER_CAPTURE: { value: AfterCapture; label: string }[] = [
  { value: 'editor', label: 'Annotate on screen (toolbar next to the selection)' },
  { value: 'clipboard', label: 'Copy to clipboard immediately' },
  { value: 'save', label: 'Save to folder immediately' },
];

function Card({ title, warning, children }: { title: string; warning?: boolean; children: ReactNode }) {
  return (
    <section className={warning ? 'card warning' : 'card'}>
      <h2>{title}</h2>
      {children}
    </section>
  );
}

function Check({
  label,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <label className="checkbox">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function SettingsPage() {
  const [state, dispatch] = useReducer(settingsReducer, LOADING);
  const [platform, setPlatform] = useState<PlatformInfo | null>(null);
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const [status, setStatus] = useState<Status | null>(null);
  const [checking, setChecking] = useState(false);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const folderInput = useRef<HTMLInputElement>(null);

  const settings = state.phase === 'loading' ? null : state.current;
  const dirty = isDirty(state);
  const saving = state.phase === 'saving';

  const show = useCallback((kind: Status['kind'], text: string, ms: number) => {
    clearTimeout(statusTimer.current);
    setStatus({ kind, text });
    statusTimer.current = setTimeout(() => setStatus(null), ms);
  }, []);

  // An answer that comes after an edit began is refused by the reducer.
  const loaded = (s: Settings) => dispatch({ type: 'loaded', settings: s });

  useEffect(() => {
    let alive = true;
    api.getSettings().then(
      (s) => alive && loaded(s),
      (e) => alive && show('error', errorText(e), STATUS_MS),
    );
    api.platformInfo().then(
      (p) => alive && setPlatform(p),
      (e) => console.error('platform_info failed:', errorText(e)),
    );
    api.updateStatus().then(
      (u) => alive && setUpdate(u),
      () => {},
    );
    const onFocus = () => {
      api.platformInfo().then(
        (p) => alive && setPlatform(p),
        (e) => console.error('platform_info failed:', errorText(e)),
      );
    };
    window.addEventListener('focus', onFocus);
    return () => {
      alive = false;
      window.removeEventListener('focus', onFocus);
      clearTimeout(statusTimer.current);
    };
  }, [show]);

  // The settings are read again at focus only while nothing is unsaved.
  useEffect(() => {
    if (dirty) return;
    let alive = true;
    const onFocus = () => {
      api.getSettings().then(
        (s) => alive && loaded(s),
        () => {},
      );
    };
    window.addEventListener('focus', onFocus);
    return () => {
      alive = false;
      window.removeEventListener('focus', onFocus);
    };
  }, [dirty]);

  useEvent('capture-error', (message) => show('error', String(message), ERROR_MS));
  useEvent('capture-done', (path) =>
    show('ok', path === 'clipboard' ? 'Copied to clipboard' : `Saved to ${path}`, STATUS_MS),
  );
  useEvent('update:status', (u) => setUpdate(u));

  const edit = <K extends EditedKey>(key: K, value: Settings[K]) => dispatch({ type: 'edit', key, value });

  const save = async () => {
    if (state.phase !== 'shown') return;
    const patch = changedPatch(state.edited, state.current, state.base);
    dispatch({ type: 'save' });
    try {
      const answer = await api.updateSettings(patch);
      dispatch({ type: 'saved', answer });
      show('ok', 'Settings saved', STATUS_MS);
    } catch (e) {
      dispatch({ type: 'saveFailed' });
      show('error', errorText(e), ERROR_MS);
    }
  };

  const checkNow = async () => {
    setChecking(true);
    try {
      const u = await api.checkForUpdates();
      setUpdate(u);
      show('ok', u.available ? `Brenvik ${u.available} is available` : 'Brenvik is up to date', STATUS_MS);
    } catch (e) {
      show('error', errorText(e), ERROR_MS);
    } finally {
      setChecking(false);
    }
  };

  const chooseFolder = async () => {
    try {
      const picked = await openDialog({
        directory: true,
        multiple: false,
        defaultPath: settings?.saveDir ? settings.saveDir : undefined,
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) edit('saveDir', path);
    } catch (e) {
      console.error('folder dialog failed:', errorText(e));
    }
  };

  const resetFolder = () => {
    api.defaultSaveDir().then(
      (dir) => edit('saveDir', dir),
      () => {},
    );
  };

  const openFolder = () => {
    api.openSaveDir().catch((e) => show('error', openFolderFailureText(errorText(e)), ERROR_MS));
  };

  const ignore = (p: Promise<unknown>) => {
    p.catch(() => {});
  };

  // While the folder is not being edited, the field's own text is scrolled to its end,
  // under the copy that shows it, so that a click lands near the letter seen.
  const showFolderEnd = () => {
    const el = folderInput.current;
    if (el) el.scrollLeft = el.scrollWidth;
  };
  useLayoutEffect(() => {
    if (document.activeElement !== folderInput.current) showFolderEnd();
  }, [settings?.saveDir]);

  if (!settings) return <div className="settings loading">Loading…</div>;

  const installing = update?.phase.phase === 'installing';

  return (
    <div className="settings">
      <header className="settings-header">
        <h1>Brenvik</h1>
        <p>
          Runs in the <strong>system tray</strong>. Press the shortcut anywhere to capture.
        </p>
      </header>

      {platform?.wayland && (
        <Card title="Wayland session detected" warning>
          <p>
            Wayland does not allow apps to register global shortcuts. Bind a custom shortcut in your desktop's keyboard
            settings to the command <code>brenvik --capture</code> instead, and turn on "Allow command-line triggers"
            under System.
          </p>
        </Card>
      )}

      <Card title="Shortcuts">
        {HOTKEYS.map((h) => (
          <label className="field" key={h.key}>
            <span>{h.caption}</span>
            <HotkeyField value={settings[h.key]} onChange={(v) => edit(h.key, v)} placeholder={h.placeholder} />
          </label>
        ))}
        <p className="hint">
          Click a field, then press the key combination. Backspace clears it. The record shortcut also stops a running
          recording.
        </p>
      </Card>

      <Card title="After capturing">
        <div className="radio-group">
          {AFTER_CAPTURE.map((o) => (
            <label className="radio" key={o.value}>
              <input
                type="radio"
                name="afterCapture"
                value={o.value}
                checked={settings.afterCapture === o.value}
                onChange={() => edit('afterCapture', o.value)}
              />
              <span>{o.label}</span>
            </label>
          ))}
        </div>
      </Card>

      <Card title="Saving">
        <label className="field">
          <span>Folder</span>
          <div className="row grow">
            <span className="folder-field">
              <input
                ref={folderInput}
                type="text"
                value={settings.saveDir}
                onChange={(e) => edit('saveDir', e.target.value)}
                onBlur={showFolderEnd}
              />
              {/* What the field reads while not edited: the path's end after an ellipsis. The
                  path is embedded left to right (an isolate would leave a gap at the ellipsis). */}
              <span className="folder-end" aria-hidden="true">
                {`\u202a${settings.saveDir}\u202c`}
              </span>
            </span>
            <button type="button" className="secondary" onClick={chooseFolder}>
              Choose…
            </button>
            <button type="button" className="ghost" title="Reset to default" onClick={resetFolder}>
              Reset
            </button>
          </div>
        </label>
        <label className="field">
          <span>File name prefix</span>
          <input
            type="text"
            value={settings.filePrefix}
            placeholder="Brenvik"
            onChange={(e) => edit('filePrefix', e.target.value)}
          />
        </label>
        <Check
          label="Also copy to clipboard when saving"
          checked={settings.copyOnSave}
          onChange={(v) => edit('copyOnSave', v)}
        />
        <p className="hint">
          Files are named <code>{settings.filePrefix || 'Brenvik'}_YYYY-MM-DD_HH-mm-ss.png</code>; screen recordings go
          to the same folder as <code>.mp4</code>.
        </p>
      </Card>

      <Card title="Recording">
        <label className="field">
          <span>ffmpeg</span>
          <input
            type="text"
            value={settings.ffmpegPath}
            placeholder="Found automatically"
            onChange={(e) => edit('ffmpegPath', e.target.value)}
          />
        </label>
        <p className="hint">
          Screen recording uses ffmpeg. Leave this empty to look in the usual install locations and on PATH, or enter
          the full path of <code>ffmpeg</code>.
        </p>
      </Card>

      <Card title="System">
        <Check label="Launch at login" checked={settings.autostart} onChange={(v) => edit('autostart', v)} />
        <Check
          label="Allow command-line triggers"
          checked={settings.cliTriggers}
          onChange={(v) => edit('cliTriggers', v)}
        />
        <p className="hint">
          Lets <code>brenvik --capture</code>, <code>--capture-full</code>, <code>--record</code> and{' '}
          <code>--record-full</code> start a capture (for shortcuts bound in your desktop environment). Off by default:
          with it on, any program on this computer can make Brenvik take a screenshot for it.
        </p>
      </Card>

      <Card title="Updates">
        <Check
          label="Check for updates automatically (once a day)"
          checked={settings.checkUpdates}
          onChange={(v) => edit('checkUpdates', v)}
        />
        <Check
          label="Install updates automatically"
          checked={settings.autoUpdate}
          disabled={!settings.checkUpdates}
          onChange={(v) => edit('autoUpdate', v)}
        />
        <p className="hint">
          A new version is announced next to the <strong>tray</strong> icon and in its menu. With automatic installs
          on, it is downloaded and installed right away and Brenvik restarts by itself.
        </p>
        <div className="row update-row">
          <span className="update-line">
            {updateLine(update, new Date())}
          </span>
          {update?.available && (
            <button type="button" disabled={installing} onClick={() => ignore(api.installUpdate())}>
              {installing ? 'Updating…' : `Update to ${update.available}`}
            </button>
          )}
          <button type="button" className="secondary" disabled={checking || installing} onClick={checkNow}>
            {checking ? 'Checking…' : 'Check now'}
          </button>
        </div>
      </Card>

      <footer className="settings-footer">
        <div className={status ? `status ${status.kind}` : 'status'} role="status">
          {status?.text}
        </div>
        <div className="row">
          <button type="button" className="secondary" onClick={() => ignore(api.startCapture())}>
            Capture now
          </button>
          <button type="button" className="secondary" onClick={() => ignore(api.startRecordRegion())}>
            Record region
          </button>
          <button type="button" disabled={!dirty || saving} onClick={save}>
            {saving ? 'Saving…' : 'Save settings'}
          </button>
        </div>
        <div className="row footer-links">
          <button type="button" className="ghost" onClick={openFolder}>
            Open screenshots folder
          </button>
          <button type="button" className="ghost danger" onClick={() => ignore(api.quit())}>
            Quit Brenvik
          </button>
        </div>
      </footer>
    </div>
  );
}
