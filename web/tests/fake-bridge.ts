// A stand-in for the shell's window.__BRENVIK__ that records every call and lets a
// test answer commands and push events. Install it before the code under test runs.
import type { Bridge, BridgeWindow, InvokeOptions, OpenDialogOptions, SaveDialogOptions } from '../src/bridge';

export interface FakeCall {
  cmd: string;
  args: unknown;
  options?: InvokeOptions;
}

export type FakeHandler = (args: unknown, options?: InvokeOptions) => unknown;
// Spelled out (not `unknown`) so a handler written inline gets its parameter types.
export type FakeAnswer = FakeHandler | string | number | boolean | object | null | undefined;

export interface FakeBridge {
  readonly bridge: Bridge;
  /** Every invoke, in order. */
  readonly calls: FakeCall[];
  /** Window operations, e.g. { op: 'setTitle', args: ['x'] }. */
  readonly windowCalls: { op: string; args: unknown[] }[];
  readonly openedUrls: string[];
  readonly revealed: string[];
  readonly dialogCalls: { kind: 'save' | 'open'; options?: SaveDialogOptions | OpenDialogOptions }[];
  /** Answer for a command: a value, or a function of the call (may throw or return a promise). */
  respond(cmd: string, answer: FakeAnswer): void;
  /** Makes a command reject with this text. */
  fail(cmd: string, message: string): void;
  /** Answer for a window operation: a value, or a function called each time (may return a promise). */
  windowAnswer(op: string, answer: unknown): void;
  /** Answer for the dialogs (default null: cancelled). */
  dialogAnswer(kind: 'save' | 'open', answer: string | string[] | null): void;
  /** Delivers an event to its current listeners, synchronously. */
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  callsOf(cmd: string): FakeCall[];
  uninstall(): void;
}

export function installFakeBridge(options: { label?: string; answers?: Record<string, FakeAnswer> } = {}): FakeBridge {
  const label = options.label ?? 'main';
  const answers = new Map<string, FakeAnswer>(Object.entries(options.answers ?? {}));
  const failures = new Map<string, string>();
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const calls: FakeCall[] = [];
  const windowCalls: { op: string; args: unknown[] }[] = [];
  const openedUrls: string[] = [];
  const revealed: string[] = [];
  const dialogCalls: FakeBridge['dialogCalls'] = [];
  const dialogAnswers: Record<'save' | 'open', string | string[] | null> = { save: null, open: null };

  const windowOps: Record<string, unknown> = {
    isVisible: true,
    isFocused: true,
    syncInput: false,
    innerSize: { width: 800, height: 600 },
    scaleFactor: 1,
    title: 'Brenvik',
  };
  const win = new Proxy({} as BridgeWindow, {
    get(_t, prop: string | symbol) {
      if (prop === 'label') return label;
      // Not a thenable: awaiting the handle must not hang.
      if (typeof prop === 'symbol' || prop === 'then' || prop === 'toJSON') return undefined;
      return (...args: unknown[]) => {
        windowCalls.push({ op: prop, args });
        const answer = windowOps[prop];
        return Promise.resolve(typeof answer === 'function' ? answer() : answer);
      };
    },
  });

  const bridge: Bridge = {
    label,
    async invoke<T>(cmd: string, args?: unknown, opts?: InvokeOptions): Promise<T> {
      calls.push(opts === undefined ? { cmd, args } : { cmd, args, options: opts });
      const failure = failures.get(cmd);
      if (failure !== undefined) throw failure;
      const answer = answers.get(cmd);
      if (typeof answer === 'function') return (await (answer as FakeHandler)(args, opts)) as T;
      return (answer === undefined ? null : answer) as T;
    },
    async listen<T>(event: string, handler: (payload: T) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (p: unknown) => void;
      set.add(h);
      return () => {
        set.delete(h);
      };
    },
    window: win,
    opener: {
      async openUrl(url: string) {
        openedUrls.push(url);
      },
      async revealItemInDir(path: string) {
        revealed.push(path);
      },
    },
    dialog: {
      async save(o?: SaveDialogOptions) {
        dialogCalls.push({ kind: 'save', options: o });
        return dialogAnswers.save as string | null;
      },
      async open(o?: OpenDialogOptions) {
        dialogCalls.push({ kind: 'open', options: o });
        return dialogAnswers.open;
      },
    },
  };

  const g = globalThis as { __BRENVIK__?: Bridge };
  const previous = g.__BRENVIK__;
  g.__BRENVIK__ = bridge;

  return {
    bridge,
    calls,
    windowCalls,
    openedUrls,
    revealed,
    dialogCalls,
    respond(cmd, answer) {
      failures.delete(cmd);
      answers.set(cmd, answer);
    },
    fail(cmd, message) {
      failures.set(cmd, message);
    },
    windowAnswer(op, answer) {
      windowOps[op] = answer;
    },
    dialogAnswer(kind, answer) {
      dialogAnswers[kind] = answer;
    },
    emit(event, payload = null) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    uninstall() {
      if (previous === undefined) delete g.__BRENVIK__;
      else g.__BRENVIK__ = previous;
    },
  };
}
