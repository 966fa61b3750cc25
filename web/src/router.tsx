// Every window loads this one page; the window's label picks the view.
import { lazy, Suspense } from 'react';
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

const Editor = lazy(() => import('./pages/editor/Editor').then((m) => ({ default: m.Editor })));
const Welcome = lazy(() => import('./pages/welcome/Welcome').then((m) => ({ default: m.Welcome })));
const Recorder = lazy(() => import('./pages/recorder/Recorder').then((m) => ({ default: m.Recorder })));
const UpdateNotice = lazy(() => import('./pages/update/UpdateNotice').then((m) => ({ default: m.UpdateNotice })));
const SettingsPage = lazy(() => import('./pages/settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

function Page({ kind, label }: { kind: string; label: string }) {
  switch (kind) {
    case 'overlay':
      return <OverlayPage monitorId={overlayMonitorId(label)} />;
    case 'editor':
      return <Editor />;
    case 'welcome':
      return <Welcome />;
    case 'recorder':
      return <Recorder />;
    case 'update':
      return <UpdateNotice />;
    default:
      return <SettingsPage />;
  }
}

export function PageRouter({ label }: { label: string }) {
  const kind = windowKind(label);
  // The stylesheet's per-window rules key on this; set before the page renders.
  document.documentElement.dataset.window = kind;
  return (
    // "loading" tells the shell the page has not drawn yet: its window waits off screen.
    <Suspense fallback={<div className="loading" />}>
      <Page kind={kind} label={label} />
    </Suspense>
  );
}
