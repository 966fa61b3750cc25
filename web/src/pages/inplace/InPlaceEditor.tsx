// Stand-in for the in-place annotator until it is built: it keeps the overlay's
// contract (the props below) and shows nothing, so the selection stays adjustable.
import { useEffect } from 'react';
import type { Settings } from '../../types';

/** A rectangle in whole image pixels of the overlay's frozen image. */
export interface InPlaceCrop {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface InPlaceEditorProps {
  /** The whole frozen image of the monitor, at image resolution. */
  source: HTMLCanvasElement;
  /** The selection in image pixels. */
  crop: InPlaceCrop;
  /** CSS pixels of the overlay window per image pixel. */
  scale: number;
  /** True while the selection is moved or resized: keep place and state, show nothing. */
  hidden: boolean;
  /** Reports whether annotating has begun (the host then keeps the selection fixed). */
  onLockChange: (locked: boolean) => void;
  settings: Settings | null;
}

export function InPlaceEditor({ hidden, onLockChange }: InPlaceEditorProps) {
  useEffect(() => onLockChange(false), [onLockChange]);
  return <div className="inplace" style={hidden ? { visibility: 'hidden' } : undefined} />;
}
