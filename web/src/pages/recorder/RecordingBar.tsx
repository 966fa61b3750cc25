// The toolbar of a recording: the overlay shows it as its record-area toolbar
// ("ready"); the recording bar window shows the other phases.
import type { Ref, SyntheticEvent } from 'react';
import { formatElapsed } from './format';
import { CheckIcon, ClipboardArrowIcon, CrossIcon, DiscIcon, SquareIcon } from './icons';

export type RecordingBarPhase = 'ready' | 'starting' | 'recording' | 'stopping' | 'copied';

export interface RecordingBarProps {
  phase: RecordingBarPhase;
  elapsedMs: number;
  onRecord?: () => void;
  onStop?: () => void;
  onStopCopy?: () => void;
  onCancel?: () => void;
  ref?: Ref<HTMLDivElement>;
}

// The bar must neither take the focus nor start a text selection.
const swallow = (e: SyntheticEvent) => e.preventDefault();

export function RecordingBar({ phase, elapsedMs, onRecord, onStop, onStopCopy, onCancel, ref }: RecordingBarProps) {
  const busy = phase === 'stopping' || phase === 'copied';
  return (
    <div
      ref={ref}
      className={`toolbar floating record-bar phase-${phase}`}
      onPointerDown={swallow}
      onMouseDown={swallow}
    >
      <div className="toolbar-row">
        {phase === 'ready' ? (
          <span className="record-hint">Adjust the area, then</span>
        ) : phase === 'copied' ? (
          <span className="record-status">
            <CheckIcon className="rec-ok" />
            Copied to clipboard
          </span>
        ) : (
          <span className="record-status">
            <span className={phase === 'recording' ? 'rec-dot live' : 'rec-dot'} />
            <span className="rec-time">{formatElapsed(elapsedMs)}</span>
          </span>
        )}
        <span className="spacer" />
        {phase === 'ready' ? (
          <>
            <button type="button" className="tool-btn wide record" title="Start recording (Enter)" onClick={onRecord}>
              <DiscIcon />
              <span className="tool-label">Record</span>
            </button>
            <button type="button" className="tool-btn wide cancel" title="Cancel (Esc)" onClick={onCancel}>
              <CrossIcon />
              <span className="tool-label">Cancel</span>
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              className="tool-btn wide stop-copy"
              title="Stop and copy the video to the clipboard"
              disabled={busy}
              onClick={onStopCopy}
            >
              <ClipboardArrowIcon />
              <span className="tool-label">Stop &amp; copy</span>
            </button>
            <button type="button" className="tool-btn wide stop" title="Stop recording" disabled={busy} onClick={onStop}>
              <SquareIcon />
              <span className="tool-label">Stop</span>
            </button>
            <button
              type="button"
              className="tool-btn wide cancel"
              title="Discard the recording"
              disabled={busy}
              onClick={onCancel}
            >
              <CrossIcon />
              <span className="tool-label">Cancel</span>
            </button>
          </>
        )}
      </div>
    </div>
  );
}
