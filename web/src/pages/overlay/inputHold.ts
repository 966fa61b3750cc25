// Input that arrives while the page cannot act on it yet (its session is still
// loading, or the annotator is still being mounted) is kept in order and given
// again once it can, so a press, a drag or a tool key made early has the effect
// it would have had a moment later.
//
// Order is the order the user gave: the engine sends keys to a busy page ahead
// of the pointer events queued before them (a tool key ahead of the selection's
// drag, a save ahead of the rectangle drawn just before it), so kept input is
// ordered by its own time stamps, every key (but one the engine acts on itself)
// waits for the pointer events older than it that are still on their way, and
// a key that comes while a press is open waits for the release (and for
// everything given before it) to be handled first.

/** The events that act on the overlay and the annotator. */
const HELD_TYPES = [
  'pointerdown',
  'pointermove',
  'pointerup',
  'pointercancel',
  'mousedown',
  'mousemove',
  'mouseup',
  'click',
  'dblclick',
  'contextmenu',
  'wheel',
  'keydown',
  'keyup',
] as const;

/** Events after which the page's state may change: the next one waits for it to settle. */
const SETTLING = new Set(['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'keydown', 'keyup', 'click', 'dblclick']);

type Init = PointerEventInit & KeyboardEventInit & WheelEventInit;

interface Held {
  type: string;
  /** When the user gave it (the event's time stamp). */
  at: number;
  kind: 'pointer' | 'mouse' | 'wheel' | 'key';
  init: Init;
  /** A key: no older pointer event was on its way when it came to be given. */
  clear?: boolean;
  /** A pointer move: the moves the engine coalesced into it, oldest first. */
  coalesced?: Init[];
}

function modifiers(e: MouseEvent | KeyboardEvent): Init {
  return { ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey };
}

function record(e: Event): Held | null {
  const base: Init = { bubbles: e.bubbles, cancelable: e.cancelable, composed: e.composed };
  if (typeof KeyboardEvent !== 'undefined' && e instanceof KeyboardEvent) {
    return {
      type: e.type,
      at: e.timeStamp,
      kind: 'key',
      init: {
        ...base,
        ...modifiers(e),
        key: e.key,
        code: e.code,
        location: e.location,
        repeat: e.repeat,
        // the engine's legacy fields, for handlers that still read them
        ...({ keyCode: e.keyCode, which: e.which } as Init),
      },
    };
  }
  if (!(e instanceof MouseEvent)) return null;
  const mouse: Init = {
    ...base,
    ...modifiers(e),
    clientX: e.clientX,
    clientY: e.clientY,
    screenX: e.screenX,
    screenY: e.screenY,
    button: e.button,
    buttons: e.buttons,
    detail: e.detail,
  };
  if (typeof PointerEvent !== 'undefined' && e instanceof PointerEvent) {
    const init: Init = { ...mouse, pointerId: e.pointerId, pointerType: e.pointerType, isPrimary: e.isPrimary, pressure: e.pressure };
    const list = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
    const coalesced =
      list.length > 1
        ? list.map((c) => ({ ...init, clientX: c.clientX, clientY: c.clientY, screenX: c.screenX, screenY: c.screenY }))
        : undefined;
    return { type: e.type, at: e.timeStamp, kind: 'pointer', init, coalesced };
  }
  if (typeof WheelEvent !== 'undefined' && e instanceof WheelEvent) {
    return { type: e.type, at: e.timeStamp, kind: 'wheel', init: { ...mouse, deltaX: e.deltaX, deltaY: e.deltaY, deltaZ: e.deltaZ, deltaMode: e.deltaMode } };
  }
  return { type: e.type, at: e.timeStamp, kind: 'mouse', init: mouse };
}

function rebuild(h: Held): Event {
  const view = { ...h.init, view: window };
  switch (h.kind) {
    case 'key':
      return new KeyboardEvent(h.type, view);
    case 'pointer': {
      if (typeof PointerEvent === 'undefined') return new MouseEvent(h.type, view);
      const e = new PointerEvent(h.type, view);
      // A made event has no coalesced moves of its own: it keeps those it stands for.
      if (h.coalesced) {
        const list = h.coalesced.map((c) => new PointerEvent(h.type, { ...c, view: window }));
        Object.defineProperty(e, 'getCoalescedEvents', { value: () => list });
      }
      return e;
    }
    case 'wheel':
      return new WheelEvent(h.type, view);
    default:
      return new MouseEvent(h.type, view);
  }
}

/** Where an event given again goes: what is under its point now, or the focus. */
function targetOf(h: Held): EventTarget {
  if (h.kind !== 'key') {
    const x = h.init.clientX ?? 0;
    const y = h.init.clientY ?? 0;
    const at = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
    if (at) return at;
  }
  return document.activeElement ?? document.body;
}

/** One turn of the event loop: state changes of the last event are rendered by then. */
function settle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'undefined') {
      setTimeout(resolve, 0);
      return;
    }
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      resolve();
    };
    ch.port2.postMessage(null);
  });
}

/**
 * A key whose point is the engine's own action, which a key given again cannot
 * have: typing into a text field, moving the focus, pressing a focused button.
 */
function enginesKey(e: Event): boolean {
  const t = e.target;
  if (typeof HTMLElement === 'undefined' || !(t instanceof HTMLElement)) return false;
  if (t.isContentEditable || t instanceof HTMLTextAreaElement || t instanceof HTMLInputElement || t instanceof HTMLSelectElement) {
    return true;
  }
  const key = (e as KeyboardEvent).key;
  return key === 'Tab' || (key === ' ' && t instanceof HTMLButtonElement);
}

/** How long a key waits for the shell's marker before it goes anyway. */
const MARKER_WAIT_MS = 1000;

export class InputHold {
  /**
   * `roundTrip` asks the shell for a marker: a pointer move where the pointer is,
   * sent behind every pointer event the engine was given, time-stamped a
   * millisecond past the newest input. It answers true when one is on its way; once it arrives, every
   * pointer event older than a key has too. Any other answer is a plain round
   * trip: a key goes once one has passed with no pointer event arriving.
   */
  constructor(private readonly roundTrip?: () => Promise<unknown>) {}

  private held: Held[] = [];
  private holding = false;
  private replaying = false;
  /** Bumped by drop(): a replay of dropped input stops. */
  private epoch = 0;
  private given = new WeakSet<Event>();
  /** The last pointer event went straight through: so do the mouse events made from it. */
  private pointerPassed = true;
  /** A button is down (as far as the page has been told). */
  private pressOpen = false;
  /** Pointer events that have come, and the time stamp of the newest. */
  private pointerCount = 0;
  private newestPointer = -Infinity;
  /** Called at each pointer event that comes. */
  private onPointer: (() => void) | null = null;

  /**
   * Listens before every other handler of the window; answers the removal. While
   * holding (or giving held input again), input is kept and stops here.
   */
  install(target: Window = window): () => void {
    const on = (e: Event) => this.onEvent(e);
    for (const type of HELD_TYPES) target.addEventListener(type, on, { capture: true });
    return () => {
      for (const type of HELD_TYPES) target.removeEventListener(type, on, { capture: true });
    };
  }

  get active(): boolean {
    return this.holding || this.replaying || this.held.length > 0;
  }

  /** How many events wait. */
  get size(): number {
    return this.held.length;
  }

  /** Keeps input from now on. */
  hold(): void {
    this.holding = true;
  }

  /**
   * Gives the kept input again, in order, each event once the page has settled
   * after the one before; input that arrives meanwhile queues behind it. Resolves
   * when everything kept has been given.
   */
  async release(): Promise<void> {
    this.holding = false;
    return this.drain();
  }

  /** Gives what is kept, in order, as far as nothing holds it back. */
  private async drain(): Promise<void> {
    if (this.replaying) return;
    const epoch = this.epoch;
    this.replaying = true;
    try {
      let last: Held | null = null;
      while (this.held.length > 0 && epoch === this.epoch) {
        const next = this.held[0];
        // The mouse events made from a pointer event go with it, whatever it started.
        const same = last?.kind === 'pointer' && next.kind === 'mouse' && next.at === last.at;
        if (this.holding && !same) break;
        // A key waits for the release of an open press; the release gives it.
        if (next.kind === 'key' && this.pressOpen) break;
        // Pointer events come in order: once one newer than the key has come, the
        // older ones are in (one of its own millisecond proves nothing: others of
        // it may still be on their way). Until then each round trip lets the next
        // come; the key goes once one has passed with none.
        if (next.kind === 'key' && !next.clear && this.newestPointer <= next.at && this.roundTrip) {
          const count = this.pointerCount;
          const marked = await this.roundTrip().then(
            (v) => v === true,
            () => false,
          );
          if (marked) await this.pointerSince(next.at);
          if (marked || this.pointerCount === count) next.clear = true;
          continue;
        }
        const h = this.held.shift()!;
        last = h;
        const e = rebuild(h);
        this.given.add(e);
        targetOf(h).dispatchEvent(e);
        if (SETTLING.has(h.type)) await settle();
      }
    } finally {
      if (epoch === this.epoch) this.replaying = false;
    }
  }

  /** Resolves once a pointer event stamped later than `at` has come, or at the wait's end. */
  private pointerSince(at: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.onPointer = null;
        resolve();
      };
      const timer = setTimeout(done, MARKER_WAIT_MS);
      this.onPointer = () => {
        if (this.newestPointer > at) done();
      };
      this.onPointer();
    });
  }

  /** Forgets the kept input and stops holding (a new session, a reset). */
  drop(): void {
    this.epoch++;
    this.pressOpen = false;
    this.held = [];
    this.holding = false;
    this.replaying = false;
  }

  private onEvent(e: Event): void {
    if (this.given.has(e)) return;
    const h = record(e);
    if (!h) return;
    const wasActive = this.active;
    // A key may have overtaken pointer events the user gave before it: it waits
    // for them, unless the engine itself must act on it.
    const keyWaits = h.kind === 'key' && (this.pressOpen || (!!this.roundTrip && !enginesKey(e)));
    const keep = wasActive || keyWaits;
    let closed = false;
    if (h.kind === 'pointer') {
      this.pointerCount++;
      this.newestPointer = Math.max(this.newestPointer, h.at);
      this.pointerPassed = !keep;
      if (h.type === 'pointerdown') this.pressOpen = true;
      // A move without buttons tells that a release went elsewhere.
      else if (h.type !== 'pointermove' || h.init.buttons === 0) closed = this.pressOpen;
      if (closed) this.pressOpen = false;
      this.onPointer?.();
    } else if (h.kind === 'mouse' && this.pointerPassed) return;
    if (keep) {
      e.stopImmediatePropagation();
      // The menu of a kept right click cannot be taken back later.
      if (e.type === 'contextmenu') e.preventDefault();
      this.insert(h);
    }
    // Keys waited for this release: they follow once it (and the mouse events
    // made from it) has been handled.
    if (closed && this.held.length > 0) {
      void settle().then(() => {
        if (!this.holding) void this.drain();
      });
    }
    if (keep && !wasActive) void this.drain();
  }

  /**
   * Into the queue by time stamp, after everything given at the same time or
   * earlier; but ahead of keys of its own millisecond, which may only have
   * overtaken it (a release and the key right after it share one).
   */
  private insert(h: Held): void {
    let i = this.held.length;
    const before = (o: Held) => o.at > h.at || (o.at === h.at && o.kind === 'key' && h.kind !== 'key');
    while (i > 0 && before(this.held[i - 1])) i--;
    this.held.splice(i, 0, h);
  }
}
