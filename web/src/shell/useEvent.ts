// Subscribes a component to a backend event for as long as it is mounted.
import { useEffect, useRef } from 'react';
import { listen } from './bridge';
import type { EventName, EventPayloads } from '../types';

export function useEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<EventPayloads[E]>(event, (p) => latest.current(p)).then(
      (off) => {
        // Unmounted before the subscription came back: end it at once.
        if (gone) off();
        else unlisten = off;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}
