// The recording bar window: follows the recording through its events, counts the
// elapsed time and sends stop, stop and copy, and cancel.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api';
import { useEvent } from '../../shell/useEvent';
import { useShownInterval } from '../../shell/useShownInterval';
import type { RecordingStatus } from '../../types';
import { RecordingBar, type RecordingBarPhase } from './RecordingBar';

const TICK_MS = 250;

export function Recorder() {
  const [status, setStatus] = useState<RecordingStatus | null>(null);
  const [phase, setPhase] = useState<RecordingBarPhase>('starting');
  const [now, setNow] = useState(() => Date.now());
  // Once an event has spoken, a late answer to the mount-time query is stale.
  const eventSeen = useRef(false);

  useEffect(() => {
    let alive = true;
    api.recordingStatus().then(
      (s) => {
        if (alive && !eventSeen.current && s?.recording) {
          setStatus(s);
          setPhase('recording');
          setNow(Date.now());
        }
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  // The clock moves only while a recording runs and the bar is on screen.
  useShownInterval(() => setNow(Date.now()), TICK_MS, status !== null);

  useEvent('recording:reset', () => {
    eventSeen.current = true;
    setStatus(null);
    setPhase('starting');
  });
  useEvent('recording:started', (s) => {
    eventSeen.current = true;
    setStatus(s);
    setPhase('recording');
    setNow(Date.now());
  });
  useEvent('recording:stopped', (p) => {
    eventSeen.current = true;
    setStatus(null);
    setPhase(p?.copied ? 'copied' : 'starting');
  });

  const finish = (command: () => Promise<unknown>) => () => {
    setPhase('stopping');
    command().catch(() => setPhase('recording'));
  };

  const elapsedMs = status ? Math.max(0, now - status.startedMs) : 0;
  return (
    <div className="recorder-window">
      {/* Placed 20 px in from the window's corner by the stylesheet. */}
      <div className="floating-toolbar">
        <RecordingBar
          phase={phase}
          elapsedMs={elapsedMs}
          onStopCopy={finish(api.stopRecordingCopy)}
          onStop={finish(api.stopRecording)}
          onCancel={finish(api.cancelRecording)}
        />
      </div>
    </div>
  );
}
