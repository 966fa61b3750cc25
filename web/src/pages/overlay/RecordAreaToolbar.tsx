// The toolbar of a record session's annotate phase: it follows the selection,
// and its Record button (or Enter) starts the recording with its own rectangle.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Bar } from '../../types';
import { RecordingBar } from '../recorder/RecordingBar';
import { cropToRect, toolbarPlacement, type ImageRect, type Size } from './geometry';

export interface RecordAreaToolbarProps {
  crop: ImageRect;
  /** CSS pixels per image pixel. */
  scale: number;
  hidden: boolean;
  onStart: (bar: Bar) => void;
  onCancel: () => void;
}

export function RecordAreaToolbar({ crop, scale, hidden, onStart, onCancel }: RecordAreaToolbarProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });

  useLayoutEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const measure = () => {
      const width = el.offsetWidth;
      const height = el.offsetHeight;
      setSize((s) => (s.width === width && s.height === height ? s : { width, height }));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const win = { width: window.innerWidth, height: window.innerHeight };
  const at = toolbarPlacement(cropToRect(crop, scale), size, win);

  // Handlers read the latest placement through a ref, so the window listener
  // stays registered once.
  const latest = useRef({ at, size, onStart, onCancel });
  latest.current = { at, size, onStart, onCancel };

  const start = () => {
    const { at, size, onStart } = latest.current;
    const el = boxRef.current;
    if (el) {
      const r = el.getBoundingClientRect();
      onStart({ x: r.x, y: r.y, width: r.width, height: r.height });
    } else {
      onStart({ x: at.x, y: at.y, width: size.width, height: size.height });
    }
  };
  const startRef = useRef(start);
  startRef.current = start;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (!e.repeat) startRef.current();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        latest.current.onCancel();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className="inplace" style={hidden ? { visibility: 'hidden' } : undefined}>
      <div ref={boxRef} className="floating-toolbar" style={{ left: at.x, top: at.y }}>
        <RecordingBar phase="ready" elapsedMs={0} onRecord={() => startRef.current()} onCancel={() => latest.current.onCancel()} />
      </div>
    </div>
  );
}
