// React state that handlers made once also read, without a second copy kept by hand.
import { useCallback, useRef, useState } from 'react';

/**
 * A state and a ref that always holds its latest value: set together, so a handler
 * reading the ref between the set and the next render sees the new value (a guard
 * against a second save started by a key pressed meanwhile, for instance).
 */
export function useRefState<T>(initial: T): [T, (value: T) => void, { readonly current: T }] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(initial);
  const set = useCallback((v: T) => {
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref];
}

/** The latest render's value, for handlers made once (key and pointer listeners). */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
