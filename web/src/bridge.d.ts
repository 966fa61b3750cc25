// The page-side bridge that the shell injects into every page at document start
// (window.__BRENVIK__). The pages reach it through src/shell/ modules only.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface InvokeOptions {
  headers?: Record<string, string>;
  /**
   * A large raw answer may come in an ArrayBuffer this page keeps for the command
   * and refills in place: the next such answer of the same command in this page
   * overwrites it. Only for callers that are done with the bytes (e.g. copied
   * them into a canvas) before they call again. No other page ever sees it.
   */
  reuse?: boolean;
  /**
   * A large raw answer may come in bands of `bytes` bytes (the last one shorter),
   * each handed to `sink` in order before the call resolves, to null: no buffer
   * of the whole is made. The band's bytes are overwritten by the next one, so
   * the sink takes them before it returns. Where the answer cannot come in bands
   * it resolves to the whole buffer as usual.
   */
  bands?: { bytes: number; sink: (offset: number, bytes: Uint8Array<ArrayBuffer>) => void };
}

export interface BridgeWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  setFocus(): Promise<void>;
  setTitle(title: string): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  center(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  startDragging(): Promise<void>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  /**
   * Windows with a native cover: sends the page a pointer move where the pointer
   * is, behind all pointer input given so far and stamped with the newest input's
   * time; answers whether it went.
   */
  syncInput(): Promise<boolean>;
  innerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  title(): Promise<string>;
}

export interface Bridge {
  /** The label of the window this page lives in. */
  readonly label: string;
  /**
   * Calls a backend command. A plain object is sent as JSON; an ArrayBuffer or a
   * typed array (or a Blob) is sent as the raw body. A JSON answer resolves to the
   * decoded value, a raw answer to an ArrayBuffer. An error rejects with the
   * backend's message text, unchanged (a string).
   */
  invoke<T = unknown>(cmd: string, args?: unknown, options?: InvokeOptions): Promise<T>;
  /** Subscribes to a backend event; resolves to a function that ends the subscription. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  readonly window: BridgeWindow;
  readonly opener: {
    openUrl(url: string): Promise<void>;
    revealItemInDir(path: string): Promise<void>;
  };
  readonly dialog: {
    save(options?: SaveDialogOptions): Promise<string | null>;
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
  };
}

declare global {
  interface Window {
    __BRENVIK__: Bridge;
  }
}
