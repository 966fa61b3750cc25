// The update popover: shows the update status with the buttons that act on it.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api';
import { downloadPageUrl } from '../../constants';
import { logoUrl } from '../../logo';
import { openUrl } from '../../shell/opener';
import { useEvent } from '../../shell/useEvent';
import type { UpdateStatus } from '../../types';
import { progressPercent, progressText } from './format';

const ignore = () => {};
const dismiss = () => {
  api.dismissUpdate().catch(ignore);
};

function Progress({ received, total }: { received: number; total: number }) {
  const pct = progressPercent(received, total);
  return (
    <>
      <div
        className="progress"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct ?? undefined}
      >
        {pct === null ? <div className="indeterminate" /> : <div style={{ width: `${pct}%` }} />}
      </div>
      <p>{progressText(received, total)}. Brenvik restarts by itself when done.</p>
    </>
  );
}

type Variant = 'installing' | 'failed' | 'updated' | 'available' | 'current';

/** The first matching row decides what the popover says. */
function variantOf(s: UpdateStatus): Variant {
  if (s.phase.phase === 'installing') return 'installing';
  if (s.phase.phase === 'failed') return 'failed';
  if (s.justUpdated) return 'updated';
  return s.available ? 'available' : 'current';
}

function Body({ status }: { status: UpdateStatus }) {
  const { phase, available, currentVersion } = status;
  const variant = variantOf(status);
  if (phase.phase === 'installing') {
    return (
      <>
        <h1>Updating to Brenvik {available}…</h1>
        <Progress received={phase.received} total={phase.total} />
      </>
    );
  }
  if (phase.phase === 'failed') {
    const openDownloadPage = () => {
      openUrl(downloadPageUrl).catch(ignore).finally(dismiss);
    };
    return (
      <>
        <h1>Could not update Brenvik</h1>
        <p>{phase.error}</p>
        <div className="row">
          <button type="button" onClick={openDownloadPage}>
            Open download page
          </button>
          <button type="button" className="secondary" onClick={dismiss}>
            Close
          </button>
        </div>
      </>
    );
  }
  if (variant === 'updated') {
    return (
      <>
        <h1>Brenvik was updated to {currentVersion}</h1>
        <p>You are now running the latest version.</p>
        <div className="row">
          <button type="button" autoFocus onClick={dismiss}>
            OK
          </button>
        </div>
      </>
    );
  }
  if (variant === 'available') {
    return (
      <>
        <h1>Brenvik {available} is available</h1>
        <p>You have {currentVersion}. Updating downloads the new version, installs it and restarts Brenvik.</p>
        <div className="row">
          <button type="button" onClick={() => api.installUpdate().catch(ignore)}>
            Update now
          </button>
          <button type="button" className="secondary" onClick={dismiss}>
            Later
          </button>
        </div>
      </>
    );
  }
  return (
    <>
      <h1>Brenvik is up to date</h1>
      <p>Version {currentVersion} is the latest.</p>
      <div className="row">
        <button type="button" onClick={dismiss}>
          OK
        </button>
      </div>
    </>
  );
}

export function UpdateNotice() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const readySent = useRef(false);
  // Once an event has arrived, a late answer to the mount-time query is stale.
  const eventSeen = useRef(false);

  useEffect(() => {
    let alive = true;
    api.updateStatus().then(
      (s) => {
        if (alive && !eventSeen.current && s) setStatus(s);
      },
      ignore,
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        dismiss();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      alive = false;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  useEvent('update:status', (s) => {
    eventSeen.current = true;
    setStatus(s);
  });

  // The backend shows the popover only once it has something to show.
  useEffect(() => {
    if (status && !readySent.current) {
      readySent.current = true;
      api.updateReady().catch(ignore);
    }
  }, [status]);

  if (!status) return null;
  return (
    <div className="update-notice">
      <img className="update-logo" src={logoUrl} width={40} height={40} alt="" draggable={false} />
      <div className="update-body">
        {/* A new variant mounts afresh, so its default button takes the focus. */}
        <Body key={variantOf(status)} status={status} />
      </div>
    </div>
  );
}
