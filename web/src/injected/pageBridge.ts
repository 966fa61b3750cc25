// The page-side bridge (window.__BRENVIK__). The shell injects it into every page at
// document start as a user script, so the page's content security policy does not
// govern it: the build turns this module into plain script text inside the program
// (src/shell/CMakeLists.txt), which calls installBridge with the window's label.
// It imports nothing at run time: nothing but this function reaches the page.
import type { Bridge, BridgeWindow, InvokeOptions } from '../bridge';

type Bands = NonNullable<InvokeOptions['bands']>;
type Sink = Bands['sink'];

interface Listener {
  handler: (payload: unknown) => void;
  /** Payloads that came before the backend allowed them, in order; null once delivered. */
  held: unknown[] | null;
}

declare global {
  interface Window {
    /** Raw answers the web-process extension has put in place, by answer id. */
    __BRENVIK_RAW__?: Record<string, ArrayBuffer | number>;
  }
}

export function installBridge(label: string): void {
  'use strict';
  if (window.__BRENVIK__) return;
  // Before any of the page's own code runs, so its stylesheet can already give the
  // first paint the window's colours.
  if (document.documentElement) document.documentElement.dataset.label = label;
  const origin = 'brenvik://app';
  const listeners = new Map<string, Set<Listener>>();
  // The sinks of banded calls under way, by command: the web-process extension
  // hands them the answer's bands before the call resolves.
  const bandSinks = new Map<string, Sink>();

  Object.defineProperty(window, '__BRENVIK_BAND__', {
    value: function (cmd: string, offset: number, buffer: ArrayBuffer, length: number): boolean {
      const sink = bandSinks.get(cmd);
      if (!sink) return false;
      try {
        sink(offset, new Uint8Array(buffer, 0, length));
        return true;
      } catch (e) {
        console.error(e);
        return false;
      }
    },
  });

  function fail(e: unknown): string {
    if (typeof e === 'string') return e;
    const message = e && (e as { message?: unknown }).message;
    return String(message ? message : e);
  }

  async function bodyOf(args: unknown): Promise<[BodyInit, string]> {
    // A Blob handed to fetch() crashes the UI process: send its bytes instead.
    if (typeof Blob !== 'undefined' && args instanceof Blob) args = await args.arrayBuffer();
    if (args instanceof ArrayBuffer) return [args, 'application/octet-stream'];
    if (ArrayBuffer.isView(args)) {
      const view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return [view.slice().buffer, 'application/octet-stream'];
    }
    return [JSON.stringify(args === undefined ? {} : args), 'application/json'];
  }

  async function post(path: string, args: unknown, options?: InvokeOptions, cmd?: string): Promise<unknown> {
    // One banded call per command at a time: a second one takes its answer whole.
    const bands = options && options.bands && cmd !== undefined && !bandSinks.has(cmd) ? options.bands : null;
    if (bands) bandSinks.set(cmd!, bands.sink);
    try {
      return await answerOf(path, args, options, bands);
    } finally {
      if (bands) bandSinks.delete(cmd!);
    }
  }

  async function answerOf(path: string, args: unknown, options: InvokeOptions | undefined, bands: Bands | null) {
    let res: Response;
    try {
      const [body, type] = await bodyOf(args);
      const headers: Record<string, string> = {};
      const extra = options && options.headers;
      if (extra) for (const k of Object.keys(extra)) headers[k] = String(extra[k]);
      for (const k of Object.keys(headers)) {
        const l = k.toLowerCase();
        if (l === 'content-type' || l === 'x-brenvik-reuse' || l === 'x-brenvik-bands') delete headers[k];
      }
      headers['Content-Type'] = type;
      if (options && options.reuse) headers['X-Brenvik-Reuse'] = '1';
      if (bands) headers['X-Brenvik-Bands'] = String(bands.bytes);
      res = await fetch(origin + path, { method: 'POST', body, headers, cache: 'no-store' });
    } catch (e) {
      throw fail(e);
    }
    const kind = res.headers.get('x-brenvik-answer');
    if (kind === 'error') throw await res.text();
    if (kind === 'raw') return await res.arrayBuffer();
    if (kind === 'shared') {
      const id = String(res.headers.get('x-brenvik-raw-id'));
      const store = window.__BRENVIK_RAW__;
      const buf = store && store[id];
      if (store) delete store[id];
      // A number: the answer went to the call's sink in bands, that many bytes.
      if (bands && typeof buf === 'number') return null;
      if (!(buf instanceof ArrayBuffer)) throw 'the raw answer did not arrive';
      return buf;
    }
    if (kind === 'json') {
      const text = await res.text();
      return text.length ? JSON.parse(text) : null;
    }
    throw 'request refused: ' + (await res.text());
  }

  // Typed by what the caller's declaration (Bridge) promises for each operation.
  const op = <T>(name: string, args?: unknown) =>
    post('/__shell/' + name, args === undefined ? {} : args) as Promise<T>;

  function deliver(entry: Listener, payload: unknown): void {
    try {
      entry.handler(payload);
    } catch (e) {
      console.error(e);
    }
  }

  Object.defineProperty(window, '__BRENVIK_EMIT__', {
    value: function (name: string, payloadText: string): void {
      const set = listeners.get(name);
      if (!set || set.size === 0) return;
      const payload: unknown = JSON.parse(payloadText);
      for (const entry of Array.from(set)) {
        if (entry.held) entry.held.push(payload);
        else deliver(entry, payload);
      }
    },
  });

  const win: BridgeWindow = Object.freeze({
    label,
    show: () => op<void>('window.show'),
    hide: () => op<void>('window.hide'),
    close: () => op<void>('window.close'),
    destroy: () => op<void>('window.destroy'),
    setFocus: () => op<void>('window.set_focus'),
    setTitle: (title: string) => op<void>('window.set_title', { title: String(title) }),
    setSize: (width: number, height: number) => op<void>('window.set_size', { width, height }),
    center: () => op<void>('window.center'),
    minimize: () => op<void>('window.minimize'),
    unminimize: () => op<void>('window.unminimize'),
    startDragging: () => op<void>('window.start_dragging'),
    isVisible: () => op<boolean>('window.is_visible'),
    isFocused: () => op<boolean>('window.is_focused'),
    syncInput: () => op<boolean>('window.sync_input'),
    innerSize: () => op<{ width: number; height: number }>('window.inner_size'),
    scaleFactor: () => op<number>('window.scale_factor'),
    title: () => op<string>('window.title'),
  });

  const bridge: Bridge = Object.freeze({
    label,
    invoke: <T>(cmd: string, args?: unknown, options?: InvokeOptions) =>
      post('/__bridge/' + encodeURIComponent(cmd), args, options, String(cmd)) as Promise<T>,
    listen: async <T>(event: string, handler: (payload: T) => void) => {
      // The handler is in place before the backend is asked, and what arrives
      // meanwhile is held: an event sent while the answer is on its way would
      // otherwise be lost. Nothing reaches the handler before the answer allows it.
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry: Listener = { handler: handler as (payload: unknown) => void, held: [] };
      set.add(entry);
      try {
        await op<void>('event.listen', { event });
      } catch (e) {
        set.delete(entry);
        throw e;
      }
      const held = entry.held ?? [];
      entry.held = null;
      for (const payload of held) deliver(entry, payload);
      let done = false;
      const subscribed = set;
      return () => {
        if (done) return;
        done = true;
        subscribed.delete(entry);
        op<void>('event.unlisten', { event }).catch(() => {});
      };
    },
    window: win,
    opener: Object.freeze({
      openUrl: (url: string) => op<void>('opener.open_url', { url: String(url) }),
      revealItemInDir: (path: string) => op<void>('opener.reveal_item_in_dir', { path: String(path) }),
    }),
    dialog: Object.freeze({
      save: (options?: object) => op<string | null>('dialog.save', options || {}),
      open: (options?: object) => op<string | string[] | null>('dialog.open', options || {}),
    }),
  });
  Object.defineProperty(window, '__BRENVIK__', { value: bridge, enumerable: true });
}
