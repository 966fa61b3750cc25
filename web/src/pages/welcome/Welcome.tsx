import { useEffect, useRef, useState } from 'react';
import { api } from '../../api';
import { formatAccelerator } from '../../accelerator';
import { logoUrl } from '../../logo';
import { errorText } from '../../shell/bridge';

const PRODUCT_NAME = 'Brenvik';
/** The letter the tray icon shows. */
const TRAY_LETTER = PRODUCT_NAME[0];

export function Welcome() {
  const [hotkey, setHotkey] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const ok = useRef<HTMLButtonElement>(null);
  const dismissing = useRef(false);

  const dismiss = () => {
    if (dismissing.current) return;
    dismissing.current = true;
    api.dismissWelcome().then(
      () => {
        dismissing.current = false;
      },
      // The window stays open when the choice could not be saved: say why.
      (e) => {
        dismissing.current = false;
        setError(errorText(e));
      },
    );
  };
  const dismissRef = useRef(dismiss);
  dismissRef.current = dismiss;

  useEffect(() => {
    let alive = true;
    ok.current?.focus();
    api
      .getSettings()
      .then(
        (s) => alive && setHotkey(s.hotkey),
        () => {},
      )
      .finally(() => alive && setLoaded(true));
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      dismissRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      alive = false;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  // Shown once the shortcut is on the page: an effect runs after the render that
  // put it there, a call beside the state update would run before it.
  useEffect(() => {
    if (loaded) api.welcomeReady().catch(() => {});
  }, [loaded]);

  const shown = formatAccelerator(hotkey);

  return (
    <div className="welcome">
      <img className="welcome-logo" src={logoUrl} width={96} height={96} alt="" draggable={false} />
      <h1>Welcome to Brenvik</h1>
      <p>
        Brenvik runs in the <strong>system tray</strong>. Look for the {TRAY_LETTER} icon <strong>next to the clock</strong>{' '}
        — there is no Dock icon and no main window.
      </p>
      <p>
        Press {shown ? <kbd>{shown}</kbd> : 'the shortcut'} anywhere to capture a region, or click the {TRAY_LETTER} icon
        for full-screen capture and Settings.
      </p>
      <p className="welcome-note">This message is shown only once.</p>
      {error && (
        <p className="welcome-note" role="alert">
          {error}
        </p>
      )}
      <button type="button" className="welcome-ok" ref={ok} onClick={dismiss}>
        OK
      </button>
    </div>
  );
}
