// A repeating timer that runs only while its window is on screen and the caller
// needs it: a hidden page that ticks keeps the whole web process awake.
import { useEffect, useRef, useState } from 'react';

function pageShown(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

/** True while the page's window is shown (the engine marks a hidden window's page hidden). */
export function usePageShown(): boolean {
  const [shown, setShown] = useState(pageShown);
  useEffect(() => {
    if (typeof document === 'undefined') return;
    const update = () => setShown(pageShown());
    document.addEventListener('visibilitychange', update);
    update();
    return () => document.removeEventListener('visibilitychange', update);
  }, []);
  return shown;
}

/**
 * Calls `tick` every `ms` while `active` and the window is shown, and once at
 * each start, so what it refreshes is current the moment the window shows.
 */
export function useShownInterval(tick: () => void, ms: number, active: boolean): void {
  const latest = useRef(tick);
  latest.current = tick;
  const shown = usePageShown();
  const running = active && shown;
  useEffect(() => {
    if (!running) return;
    latest.current();
    const timer = setInterval(() => latest.current(), ms);
    return () => clearInterval(timer);
  }, [running, ms]);
}
