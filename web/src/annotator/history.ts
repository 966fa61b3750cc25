// The undo history: earlier shape lists, the present one and undone ones.
import { useCallback, useMemo, useState } from 'react';

export const HISTORY_LIMIT = 100;

export interface HistoryState<T> {
  past: T[];
  present: T;
  future: T[];
}

export const initHistory = <T,>(present: T): HistoryState<T> => ({ past: [], present, future: [] });

export function historySet<T>(h: HistoryState<T>, next: T | ((present: T) => T)): HistoryState<T> {
  const value = typeof next === 'function' ? (next as (p: T) => T)(h.present) : next;
  if (value === h.present) return h;
  return { past: [...h.past, h.present].slice(-HISTORY_LIMIT), present: value, future: [] };
}

export function historyUndo<T>(h: HistoryState<T>): HistoryState<T> {
  if (h.past.length === 0) return h;
  return { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] };
}

export function historyRedo<T>(h: HistoryState<T>): HistoryState<T> {
  if (h.future.length === 0) return h;
  return { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) };
}

export interface UndoHistory<T> {
  value: T;
  set(next: T | ((present: T) => T)): void;
  undo(): void;
  redo(): void;
  reset(value: T): void;
  canUndo: boolean;
  canRedo: boolean;
}

export function useUndoHistory<T>(initial: T): UndoHistory<T> {
  const [h, setH] = useState<HistoryState<T>>(() => initHistory(initial));
  const set = useCallback((next: T | ((present: T) => T)) => setH((cur) => historySet(cur, next)), []);
  const undo = useCallback(() => setH(historyUndo), []);
  const redo = useCallback(() => setH(historyRedo), []);
  const reset = useCallback((value: T) => setH(initHistory(value)), []);
  return useMemo(
    () => ({ value: h.present, set, undo, redo, reset, canUndo: h.past.length > 0, canRedo: h.future.length > 0 }),
    [h, set, undo, redo, reset],
  );
}
