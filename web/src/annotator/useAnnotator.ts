// The annotation model shared by the in-place annotator and the editor: shapes
// with their history, the tool, colour and stroke, selection, text editing,
// pointer handling, keys and the export.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useLatest, useRefState } from '../refs';
import type Konva from 'konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import { exportRegion } from './exportRecipe';
import { finishDraft, toImagePoint } from './geometry';
import { useUndoHistory, type UndoHistory } from './history';
import { decideKey, suppressesDefault, type KeyLike } from './keys';
import {
  DEFAULT_COLOR,
  DEFAULT_STROKE_LEVEL,
  isBoxType,
  markerRadiusFor,
  newShapeId,
  nextMarkerNumber,
  normalizeStrokeLevel,
  strokeWidthFor,
  textSizeFor,
  type Shape,
  type TextShape,
  type ToolId,
} from './model';
import { useSettingsSaver } from './settingsSaver';
import { annotationTools } from './tools';

export interface AnnotatorOptions {
  /** Image size in image pixels. */
  width: number;
  height: number;
  /** Display scale: CSS pixels per image pixel. */
  scale: number;
  /** Image pixels per CSS pixel; new widths, text sizes and marker radii grow with it. */
  pixelRatio?: number;
  /** Default "arrow"; null means no tool. */
  initialTool?: ToolId | null;
  initialColor?: string | null;
  initialStrokeLevel?: number | null;
}

export type KeyEventLike = KeyLike & { preventDefault(): void };

export interface Annotator {
  history: UndoHistory<Shape[]>;
  shapes: Shape[];
  draft: Shape | null;
  tool: ToolId | null;
  setTool(tool: ToolId | null): void;
  color: string;
  setColor(color: string): void;
  strokeLevel: number;
  setStrokeLevel(level: number): void;
  strokeWidth: number;
  selectedId: string | null;
  setSelectedId(id: string | null): void;
  editingId: string | null;
  editingShape: TextShape | undefined;
  startEditText(id: string): void;
  commitText(text: string): void;
  stageRef: RefObject<Konva.Stage | null>;
  layerRef: RefObject<Konva.Layer | null>;
  trRef: RefObject<Konva.Transformer | null>;
  reset(): void;
  updateShape(shape: Shape): void;
  deleteSelected(): void;
  onMouseDown(e: KonvaEventObject<MouseEvent>): void;
  onMouseMove(e: KonvaEventObject<MouseEvent>): void;
  /** Pointer moves: the pen takes every position the engine coalesced into one. */
  onPointerMove(e: KonvaEventObject<PointerEvent>): void;
  onMouseUp(e?: KonvaEventObject<MouseEvent>): void;
  /** The annotated image as PNG bytes at exactly the image's size. */
  renderPng(): Promise<Uint8Array>;
  /** True when the annotator consumed the key. */
  handleKey(e: KeyEventLike): boolean;
}

/** The id of the annotation shape a canvas node belongs to, when it is one. */
function shapeIdOf(node: Konva.Node | null, shapes: readonly Shape[]): string | null {
  for (let n: Konva.Node | null = node; n && n.getType() !== 'Stage'; n = n.getParent()) {
    const id = n.id();
    if (id && shapes.some((s) => s.id === id)) return id;
  }
  return null;
}

const isTransformerPart = (node: Konva.Node): boolean =>
  node.getClassName() === 'Transformer' || !!node.findAncestor('Transformer');

export function useAnnotator(opts: AnnotatorOptions): Annotator {
  const pixelRatio = opts.pixelRatio ?? 1;
  const history = useUndoHistory<Shape[]>([]);
  const shapes = history.value;
  const [draft, setDraft, draftRef] = useRefState<Shape | null>(null);
  const [tool, setToolState] = useState<ToolId | null>(opts.initialTool === undefined ? 'arrow' : opts.initialTool);
  const [color, setColorState] = useState<string>(opts.initialColor || DEFAULT_COLOR);
  const [strokeLevel, setLevelState] = useState<number>(
    opts.initialStrokeLevel ? normalizeStrokeLevel(opts.initialStrokeLevel) : DEFAULT_STROKE_LEVEL,
  );
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editingId, setEditing, editingRef] = useRefState<string | null>(null);
  const stageRef = useRef<Konva.Stage | null>(null);
  const layerRef = useRef<Konva.Layer | null>(null);
  const trRef = useRef<Konva.Transformer | null>(null);
  const drawing = useRef(false);
  // The pen stroke follows pointer events once one came; the mouse events after them are the same moves.
  const penByPointer = useRef(false);
  const saver = useSettingsSaver();
  const strokeWidth = strokeWidthFor(strokeLevel, pixelRatio);

  // What the handlers read: always the latest render's values.
  const live = useLatest({ shapes, tool, color, strokeWidth, pixelRatio, selectedId, history, ...opts });

  useEffect(() => {
    if (opts.initialColor) setColorState(opts.initialColor);
  }, [opts.initialColor]);
  useEffect(() => {
    if (opts.initialStrokeLevel) setLevelState(normalizeStrokeLevel(opts.initialStrokeLevel));
  }, [opts.initialStrokeLevel]);

  // A text that left the shapes (an undo from the toolbar) is no longer edited,
  // and a selection of a shape that is gone is dropped.
  useEffect(() => {
    if (editingId && !shapes.some((s) => s.id === editingId)) setEditing(null);
    if (selectedId && !shapes.some((s) => s.id === selectedId)) setSelectedId(null);
  }, [shapes, editingId, selectedId, setEditing]);

  const setTool = useCallback((t: ToolId | null) => {
    setToolState(t);
    if (t !== 'select') setSelectedId(null);
  }, []);

  const setColor = useCallback(
    (c: string) => {
      setColorState(c);
      saver.schedule({ annotationColor: c });
    },
    [saver],
  );

  const setStrokeLevel = useCallback(
    (level: number) => {
      const n = normalizeStrokeLevel(level);
      setLevelState(n);
      saver.schedule({ annotationStroke: n });
    },
    [saver],
  );

  const startEditText = useCallback(
    (id: string) => {
      setSelectedId(null);
      setEditing(id);
    },
    [setEditing],
  );

  const commitText = useCallback(
    (text: string) => {
      const id = editingRef.current;
      if (!id) return;
      setEditing(null);
      // the field may report its text after the shape was undone away
      if (!live.current.shapes.some((s) => s.id === id)) return;
      const kept = text.replace(/\s+$/u, '');
      live.current.history.set((list) => {
        if (!list.some((s) => s.id === id)) return list;
        return kept
          ? list.map((s) => (s.id === id && s.type === 'text' ? { ...s, text: kept } : s))
          : list.filter((s) => s.id !== id);
      });
    },
    [setEditing],
  );

  const updateShape = useCallback((shape: Shape) => {
    live.current.history.set((list) => list.map((s) => (s.id === shape.id ? shape : s)));
  }, []);

  const deleteSelected = useCallback(() => {
    const id = live.current.selectedId;
    if (!id) return;
    setSelectedId(null);
    if (!live.current.shapes.some((s) => s.id === id)) return;
    live.current.history.set((list) => list.filter((s) => s.id !== id));
  }, []);

  const reset = useCallback(() => {
    live.current.history.reset([]);
    drawing.current = false;
    setDraft(null);
    setSelectedId(null);
    setEditing(null);
  }, [setDraft, setEditing]);

  // Pointer position in image pixels; reads only refs, so handlers may keep it.
  // Taken from the event where it can be: the library divides by the ratio of
  // the canvas's fractional CSS width to its rounded client width, which shifts
  // positions by up to half a pixel at any scale that is not a whole fraction.
  const pointer = (evt?: MouseEvent) => {
    const stage = stageRef.current;
    if (!stage) return null;
    let pos = null;
    if (evt && typeof evt.clientX === 'number' && stage.content) {
      const r = stage.content.getBoundingClientRect();
      pos = { x: evt.clientX - r.left, y: evt.clientY - r.top };
    } else pos = stage.getPointerPosition();
    if (!pos) return null;
    const L = live.current;
    return toImagePoint(pos, L.scale, L.width, L.height);
  };

  const onMouseDown = useCallback(
    (e: KonvaEventObject<MouseEvent>) => {
      const L = live.current;
      if (editingRef.current || L.tool === null) return;
      if (L.tool === 'select') {
        const id = shapeIdOf(e.target, L.shapes);
        if (id) setSelectedId(id);
        else if (!isTransformerPart(e.target)) setSelectedId(null);
        return;
      }
      if (e.evt.button !== 0) return;
      const p = pointer(e.evt);
      if (!p) return;
      const base = { id: newShapeId(), color: L.color, strokeWidth: L.strokeWidth };
      const t = L.tool;
      if (t === 'text') {
        e.evt.preventDefault();
        const shape: Shape = { ...base, type: 'text', x: p.x, y: p.y, text: '', fontSize: textSizeFor(L.strokeWidth, L.pixelRatio) };
        L.history.set((list) => [...list, shape]);
        startEditText(shape.id);
        return;
      }
      if (t === 'number') {
        const radius = markerRadiusFor(L.strokeWidth, L.pixelRatio);
        L.history.set((list) => [...list, { ...base, type: 'number', x: p.x, y: p.y, n: nextMarkerNumber(list), radius }]);
        return;
      }
      drawing.current = true;
      penByPointer.current = false;
      if (isBoxType(t)) setDraft({ ...base, type: t, x: p.x, y: p.y, width: 0, height: 0 });
      else if (t === 'pen') setDraft({ ...base, type: 'pen', points: [p.x, p.y] });
      else setDraft({ ...base, type: t, points: [p.x, p.y, p.x, p.y] });
    },
    [setDraft, startEditText],
  );

  const onMouseMove = useCallback(
    (e: KonvaEventObject<MouseEvent>) => {
      const d = draftRef.current;
      if (!drawing.current || !d) return;
      const p = pointer(e?.evt);
      if (!p) return;
      if (isBoxType(d.type) && 'width' in d) setDraft({ ...d, width: p.x - d.x, height: p.y - d.y });
      else if (d.type === 'pen') {
        if (!penByPointer.current) setDraft({ ...d, points: [...d.points, p.x, p.y] });
      } else if (d.type === 'arrow' || d.type === 'line') setDraft({ ...d, points: [d.points[0], d.points[1], p.x, p.y] });
    },
    [setDraft],
  );

  // A quick stroke moves faster than the page draws: the engine then hands several
  // moves over as one event, and a pen that took only that one would cut corners.
  const onPointerMove = useCallback(
    (e: KonvaEventObject<PointerEvent>) => {
      const d = draftRef.current;
      if (!drawing.current || !d || d.type !== 'pen' || !e?.evt) return;
      const coalesced = typeof e.evt.getCoalescedEvents === 'function' ? e.evt.getCoalescedEvents() : [];
      const points: number[] = [];
      for (const m of coalesced.length > 0 ? coalesced : [e.evt]) {
        const p = pointer(m);
        if (p) points.push(p.x, p.y);
      }
      if (points.length === 0) return;
      penByPointer.current = true;
      setDraft({ ...d, points: [...d.points, ...points] });
    },
    [setDraft],
  );

  const onMouseUp = useCallback(() => {
    if (!drawing.current) return;
    drawing.current = false;
    const d = draftRef.current;
    setDraft(null);
    const done = d ? finishDraft(d) : null;
    if (done) live.current.history.set((list) => [...list, done]);
  }, [setDraft]);

  const renderPng = useCallback((): Promise<Uint8Array> => {
    const stage = stageRef.current;
    if (!stage) return Promise.reject(new Error('nothing to export'));
    const tr = trRef.current;
    const wasVisible = tr ? tr.visible() : false;
    const restore = () => {
      if (tr && wasVisible) {
        tr.visible(true);
        tr.getLayer()?.batchDraw();
      }
    };
    tr?.visible(false);
    const { width, height } = live.current;
    let canvas: HTMLCanvasElement;
    try {
      canvas = stage.toCanvas(exportRegion(width, height, stage.scaleX() || 1));
    } catch (err) {
      restore();
      return Promise.reject(err instanceof Error ? err : new Error(String(err)));
    }
    return new Promise<Uint8Array>((resolve, reject) => {
      canvas.toBlob((blob) => {
        restore();
        if (!blob) {
          reject(new Error('toBlob failed'));
          return;
        }
        blob.arrayBuffer().then((buf) => resolve(new Uint8Array(buf)), reject);
      }, 'image/png');
    });
  }, []);

  const handleKey = useCallback(
    (e: KeyEventLike): boolean => {
      const L = live.current;
      const action = decideKey(e, { editing: !!editingRef.current, hasSelection: !!L.selectedId }, annotationTools);
      if (suppressesDefault(action)) e.preventDefault();
      switch (action.kind) {
        case 'none':
          return false;
        case 'undo':
          L.history.undo();
          break;
        case 'redo':
          L.history.redo();
          break;
        case 'deselect':
          setSelectedId(null);
          break;
        case 'delete':
          deleteSelected();
          break;
        case 'tool':
          setTool(action.tool);
          break;
        case 'stroke':
          setStrokeLevel(action.level);
          break;
        case 'swallow':
          break;
      }
      return true;
    },
    [deleteSelected, setTool, setStrokeLevel],
  );

  const editingShape = useMemo(
    () => shapes.find((s): s is TextShape => s.id === editingId && s.type === 'text'),
    [shapes, editingId],
  );

  return {
    history,
    shapes,
    draft,
    tool,
    setTool,
    color,
    setColor,
    strokeLevel,
    setStrokeLevel,
    strokeWidth,
    selectedId,
    setSelectedId,
    editingId,
    editingShape,
    startEditText,
    commitText,
    stageRef,
    layerRef,
    trRef,
    reset,
    updateShape,
    deleteSelected,
    onMouseDown,
    onMouseMove,
    onPointerMove,
    onMouseUp,
    renderPng,
    handleKey,
  };
}
