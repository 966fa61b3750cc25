// A message that goes away by itself; a new one replaces it and restarts the time.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface Toast {
  text: string;
  error: boolean;
}

export function useToast(): [Toast | null, (text: string, error: boolean, ms: number) => void] {
  const [toast, setToast] = useState<Toast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback((text: string, error: boolean, ms: number) => {
    clearTimeout(timer.current);
    setToast({ text, error });
    timer.current = setTimeout(() => setToast(null), ms);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [toast, show];
}

/** The toast text of a failed action: the backend's message as is, an export failure prefixed. */
export function exportFailureText(e: unknown): string {
  return `Error: ${e instanceof Error ? e.message : String(e)}`;
}
