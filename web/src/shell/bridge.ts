// Page-side access to the shell's bridge (window.__BRENVIK__). Pages use these
// wrappers, never the global itself, so tests can swap the bridge underneath.
import type { Bridge, BridgeWindow, InvokeOptions } from '../bridge';

function bridge(): Bridge {
  const b = (globalThis as { __BRENVIK__?: Bridge }).__BRENVIK__;
  if (!b) throw 'the Brenvik bridge is not available in this page';
  return b;
}

/** The text of a rejection: the backend's message unchanged. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Raw bodies the pages may hand in; a Blob is read into bytes first. */
export type RawBody = ArrayBuffer | Uint8Array | Blob;

/**
 * Calls a backend command. A rejection always carries the message text as a string.
 * A Blob body is turned into an ArrayBuffer here: the shell cannot take a Blob body.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args?: unknown,
  options?: InvokeOptions,
): Promise<T> {
  try {
    const body = typeof Blob !== 'undefined' && args instanceof Blob ? await args.arrayBuffer() : args;
    return await bridge().invoke<T>(cmd, body, options);
  } catch (e) {
    throw errorText(e);
  }
}

/** Subscribes to a backend event; resolves to the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  try {
    return bridge().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** The label of this page's window. */
export function windowLabel(): string {
  return bridge().label;
}

/** The handle of this page's window. */
export function currentWindow(): BridgeWindow {
  return bridge().window;
}

/** The bridge object itself, for the opener and dialog wrappers. */
export function rawBridge(): Bridge {
  return bridge();
}
