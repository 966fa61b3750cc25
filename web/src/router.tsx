// Every window loads this one page; the window's label picks the view.
import { useEffect, useState, type ComponentType } from 'react';
import { OverlayPage } from './pages/overlay/OverlayPage';

const OVERLAY_PREFIX = 'overlay-';

/** "overlay" for every overlay window, else the label itself. */
export function windowKind(label: string): string {
  return label.startsWith(OVERLAY_PREFIX) ? 'overlay' : label;
}

/** The monitor id of an overlay window: what follows "overlay-", as a number. */
export function overlayMonitorId(label: string): number {
  return Number(label.slice(OVERLAY_PREFIX.length));
}

// Pages other than the overlay are loaded when their window first shows them.
// Not through React's lazy and Suspense: React holds content that suspended back
// for up to 300 ms after its fallback showed, and the window, waiting off screen
// for its page's paint, would wait as long.
type PageModule = () => Promise<ComponentType>;
const editorPage: PageModule = () => import('./pages/editor/Editor').then((m) => m.Editor);
const welcomePage: PageModule = () => import('./pages/welcome/Welcome').then((m) => m.Welcome);
const recorderPage: PageModule = () => import('./pages/recorder/Recorder').then((m) => m.Recorder);
const updatePage: PageModule = () => import('./pages/update/UpdateNotice').then((m) => m.UpdateNotice);
const settingsPage: PageModule = () => import('./pages/settings/SettingsPage').then((m) => m.SettingsPage);

/** The page once its code is in; until then a block that tells the shell it has not drawn. */
function Loaded({ page }: { page: PageModule }) {
  const [View, setView] = useState<ComponentType | null>(null);
  useEffect(() => {
    let live = true;
    page().then(
      (v) => live && setView(() => v),
      (e) => console.error('cannot load the page', e),
    );
    return () => {
      live = false;
    };
  }, [page]);
  // "loading" tells the shell the page has not drawn yet: its window waits off screen.
  return View ? <View /> : <div className="loading" />;
}

function Page({ kind, label }: { kind: string; label: string }) {
  switch (kind) {
    case 'overlay':
      return <OverlayPage monitorId={overlayMonitorId(label)} />;
    case 'editor':
      return <Loaded page={editorPage} />;
    case 'welcome':
      return <Loaded page={welcomePage} />;
    case 'recorder':
      return <Loaded page={recorderPage} />;
    case 'update':
      return <Loaded page={updatePage} />;
    default:
      return <Loaded page={settingsPage} />;
  }
}

export function PageRouter({ label }: { label: string }) {
  const kind = windowKind(label);
  // The stylesheet's per-window rules key on this; set before the page renders.
  document.documentElement.dataset.window = kind;
  return <Page kind={kind} label={label} />;
}
