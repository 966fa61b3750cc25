// The overlay's two layers. The frozen image is put into its own canvas once per
// session at image resolution and scaled to the window by the engine. Above it,
// the selection layer is a handful of positioned elements (dimming, outline,
// handles, crosshair, labels): moving one repaints only the strips it leaves and
// enters, where a full-window canvas would repaint the whole 4K window each frame.
import {
  coordLabelPos,
  coordLabelText,
  HANDLES,
  handleBox,
  handlePoints,
  sizeLabelPos,
  sizeLabelText,
  type Point,
  type Rect,
  type Scale,
  type Size,
} from './geometry';
import {
  DIM_COLOR,
  HANDLE_FILL,
  HANDLE_OUTLINE,
  LABEL_BG,
  LABEL_FONT,
  LABEL_HEIGHT,
  LABEL_PADDING,
  LABEL_RADIUS,
  LABEL_TEXT,
  OUTLINE,
} from './look';

export type Phase = 'idle' | 'select' | 'annotate';

const CROSSHAIR = 'rgba(255,255,255,0.6)';
// Above the in-place annotator's picture: the size label, the handles over it
// (they meet at the corner of a selection at the window's top); the toolbar
// (.floating-toolbar) stands higher still.
const LABEL_LEVEL = '2';
const HANDLE_LEVEL = '3';

/**
 * Puts RGBA bytes into the image layer. The canvas becomes the frozen image
 * itself (the in-place annotator reads its crop from it).
 */
export function putFrozenImage(canvas: HTMLCanvasElement, pixels: ArrayBuffer, width: number, height: number): void {
  const image = new FrozenImageBands(canvas, width, height);
  const expected = width * height * 4;
  if (pixels.byteLength !== expected) {
    throw `the frozen image has ${pixels.byteLength} bytes, expected ${expected} for ${width} x ${height}`;
  }
  image.sink(0, new Uint8Array(pixels));
}

/**
 * Takes the frozen image into the image layer band by band, as the shell hands
 * the bands over: no buffer of the whole image is made on the way. `done` checks
 * that every row came.
 */
export class FrozenImageBands {
  /** The band size asked for: whole rows, about 2 MiB. */
  readonly bytes: number;
  private readonly row: number;
  private ctx: CanvasRenderingContext2D | null = null;
  private received = 0;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly width: number,
    private readonly height: number,
  ) {
    if (width <= 0 || height <= 0) throw `the frozen image is empty (${width} x ${height})`;
    this.row = width * 4;
    this.bytes = Math.max(1, Math.floor((2 << 20) / this.row)) * this.row;
  }

  readonly sink = (offset: number, bytes: Uint8Array<ArrayBuffer>): void => {
    const rows = bytes.length / this.row;
    const y = offset / this.row;
    if (offset !== this.received || !Number.isInteger(rows) || y + rows > this.height) {
      throw `a band of the frozen image does not fit: ${bytes.length} bytes at ${offset} for ${this.width} x ${this.height}`;
    }
    if (!this.ctx) {
      if (this.canvas.width !== this.width) this.canvas.width = this.width;
      if (this.canvas.height !== this.height) this.canvas.height = this.height;
      this.ctx = this.canvas.getContext('2d');
      if (!this.ctx) throw 'cannot draw the frozen image: no 2D canvas';
    }
    const band = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.length);
    this.ctx.putImageData(new ImageData(band, this.width, rows), 0, y);
    this.received += bytes.length;
  };

  /** Throws unless the whole image came. */
  done(): void {
    const expected = this.row * this.height;
    if (this.received !== expected) {
      throw `the frozen image has ${this.received} bytes, expected ${expected} for ${this.width} x ${this.height}`;
    }
  }
}

/** Drops a canvas's backing store; a hidden overlay keeps no image memory. */
export function releaseCanvas(canvas: HTMLCanvasElement | null): void {
  if (!canvas) return;
  canvas.width = 0;
  canvas.height = 0;
}

/**
 * Makes the page paint one more frame without a visible change: a single pixel
 * in a corner alternates between two all but transparent shades. The window
 * uncovers the page once frames of it have arrived after `overlay_ready`.
 */
export function nudgeFrame(root: HTMLElement): void {
  let dot = root.querySelector<HTMLElement>(':scope > [data-layer="nudge"]');
  if (!dot) {
    dot = document.createElement('div');
    dot.dataset.layer = 'nudge';
    Object.assign(dot.style, { position: 'absolute', left: '0', top: '0', width: '1px', height: '1px', pointerEvents: 'none' });
    root.appendChild(dot);
  }
  dot.style.background = dot.style.background === 'rgba(0, 0, 0, 0.01)' ? 'rgba(0, 0, 0, 0.02)' : 'rgba(0, 0, 0, 0.01)';
}

export interface SelectionState {
  win: Size;
  phase: Phase;
  scale: Scale;
  /** The annotate phase's selection. */
  selection: Rect | null;
  /** The normalised rectangle of a running drag (select phase). */
  drag: Rect | null;
  cursor: Point | null;
  locked: boolean;
  /** Handles are hidden while the annotator holds the selection. */
  handles: boolean;
}

type Box = { x: number; y: number; w: number; h: number } | null;

/** One positioned element whose geometry is written only when it changes. */
class Piece {
  readonly el: HTMLDivElement;
  private last = '';

  constructor(parent: HTMLElement, style: Partial<CSSStyleDeclaration>) {
    this.el = document.createElement('div');
    Object.assign(this.el.style, { position: 'absolute', display: 'none', boxSizing: 'border-box' }, style);
    parent.appendChild(this.el);
  }

  place(b: Box): void {
    const key = b ? `${b.x},${b.y},${b.w},${b.h}` : '';
    if (key === this.last) return;
    this.last = key;
    const st = this.el.style;
    if (!b || b.w <= 0 || b.h <= 0) {
      st.display = 'none';
      return;
    }
    st.left = `${b.x}px`;
    st.top = `${b.y}px`;
    st.width = `${b.w}px`;
    st.height = `${b.h}px`;
    st.display = 'block';
  }
}

class Label {
  readonly el: HTMLDivElement;
  private last = '';

  constructor(parent: HTMLElement) {
    this.el = document.createElement('div');
    Object.assign(this.el.style, {
      position: 'absolute',
      display: 'none',
      height: `${LABEL_HEIGHT}px`,
      lineHeight: `${LABEL_HEIGHT}px`,
      padding: `0 ${LABEL_PADDING}px`,
      borderRadius: `${LABEL_RADIUS}px`,
      background: LABEL_BG,
      color: LABEL_TEXT,
      font: LABEL_FONT,
      whiteSpace: 'nowrap',
    });
    parent.appendChild(this.el);
  }

  show(text: string | null, at?: Point): void {
    const key = text === null ? '' : `${text}@${at!.x},${at!.y}`;
    if (key === this.last) return;
    this.last = key;
    const st = this.el.style;
    if (text === null) {
      st.display = 'none';
      return;
    }
    if (this.el.textContent !== text) this.el.textContent = text;
    st.left = `${at!.x}px`;
    st.top = `${at!.y}px`;
    st.display = 'block';
  }
}

/** The selection layer: built once into its container, then only re-positioned. */
export class SelectionLayer {
  private readonly dim: Piece[];
  private readonly frame: Piece;
  private readonly handles: Piece[];
  private readonly lineV: Piece;
  private readonly lineH: Piece;
  private readonly size: Label;
  private readonly coords: Label;

  constructor(container: HTMLElement) {
    container.replaceChildren();
    this.dim = [0, 1, 2, 3].map(() => new Piece(container, { background: DIM_COLOR }));
    this.lineV = new Piece(container, { background: CROSSHAIR });
    this.lineH = new Piece(container, { background: CROSSHAIR });
    this.frame = new Piece(container, { border: `1px solid ${OUTLINE}` });
    // The handles and the size label stand above the in-place annotator's picture
    // (below its toolbar), so they show where the selection covers them.
    this.handles = HANDLES.map(
      () => new Piece(container, { background: HANDLE_FILL, border: `1px solid ${HANDLE_OUTLINE}`, zIndex: HANDLE_LEVEL }),
    );
    this.size = new Label(container);
    this.size.el.style.zIndex = LABEL_LEVEL;
    this.coords = new Label(container);
  }

  paint(st: SelectionState): void {
    const { win } = st;
    let hole: Rect | null = null;
    let frame: Box = null;
    let size: [string, Point] | null = null;
    let handles = false;
    let cross: Point | null = null;

    if (st.phase === 'annotate' && st.selection) {
      const r = st.selection;
      hole = r;
      frame = { x: r.x - 1, y: r.y - 1, w: r.w + 2, h: r.h + 2 };
      size = [sizeLabelText(r, st.scale), sizeLabelPos(r, 'annotate', win)];
      handles = st.handles;
    } else if (st.phase === 'select' && st.drag && st.drag.w > 0 && st.drag.h > 0) {
      const r = st.drag;
      hole = r;
      frame = { x: r.x, y: r.y, w: r.w, h: r.h };
      size = [sizeLabelText(r, st.scale), sizeLabelPos(r, 'select', win)];
    } else if (st.cursor && !st.locked) {
      cross = st.cursor;
    }

    if (hole) {
      const { x, y, w, h } = hole;
      this.dim[0].place({ x: 0, y: 0, w: win.width, h: y });
      this.dim[1].place({ x: 0, y: y + h, w: win.width, h: win.height - y - h });
      this.dim[2].place({ x: 0, y, w: x, h });
      this.dim[3].place({ x: x + w, y, w: win.width - x - w, h });
    } else {
      this.dim[0].place({ x: 0, y: 0, w: win.width, h: win.height });
      for (const d of this.dim.slice(1)) d.place(null);
    }
    this.frame.place(frame);
    const points = hole && handles ? handlePoints(hole) : null;
    this.handles.forEach((p, i) => {
      const c = points?.[i][1];
      p.place(c ? handleBox(c, win) : null);
    });
    if (size) this.size.show(size[0], size[1]);
    else this.size.show(null);
    if (cross) {
      const x = Math.floor(cross.x);
      const y = Math.floor(cross.y);
      this.lineV.place({ x, y: 0, w: 1, h: win.height });
      this.lineH.place({ x: 0, y, w: win.width, h: 1 });
      this.coords.show(coordLabelText(cross, st.scale), coordLabelPos(cross, win));
    } else {
      this.lineV.place(null);
      this.lineH.place(null);
      this.coords.show(null);
    }
  }

  /** Hides everything (a reset): nothing of the last session stays on screen. */
  clear(): void {
    for (const p of [...this.dim, this.frame, ...this.handles, this.lineV, this.lineH]) p.place(null);
    this.size.show(null);
    this.coords.show(null);
  }
}
