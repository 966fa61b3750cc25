// The picture with its shapes at a display scale; pointer input goes to the hook.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import type { KonvaEventObject } from 'konva/lib/Node';
import { Image as KImage, Layer, Stage, Transformer } from 'react-konva';
import { applyDrag, applyTransform, boundResize, hasTransformer, normalizeBox } from './geometry';
import { isLineType, type Shape, type TextShape } from './model';
import { ShapeNode } from './ShapeNode';
import type { Annotator } from './useAnnotator';

export interface AnnotationCanvasProps {
  a: Annotator;
  image: CanvasImageSource | null;
  width: number;
  height: number;
  scale: number;
}

const BOX_ANCHORS = [
  'top-left',
  'top-center',
  'top-right',
  'middle-left',
  'middle-right',
  'bottom-left',
  'bottom-center',
  'bottom-right',
];
const TEXT_ANCHORS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'];

function holderClass(tool: Annotator['tool']): string {
  if (tool === null) return 'canvas-holder';
  if (tool === 'select') return 'canvas-holder tool-select';
  if (tool === 'text') return 'canvas-holder tool-text';
  return 'canvas-holder tool-draw';
}

function TextEditor({ a, shape, scale }: { a: Annotator; shape: TextShape; scale: number }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const fit = (el: HTMLTextAreaElement) => {
    el.style.height = '0px';
    el.style.height = `${el.scrollHeight}px`;
    el.style.width = '0px';
    el.style.width = `${Math.max(40, el.scrollWidth + 8)}px`;
  };
  useEffect(() => {
    const t = setTimeout(() => {
      const el = ref.current;
      if (!el) return;
      el.focus();
      el.select();
    }, 0);
    if (ref.current) fit(ref.current);
    return () => clearTimeout(t);
  }, [shape.id]);
  return (
    <textarea
      ref={ref}
      className="text-editor"
      rows={1}
      wrap="off"
      spellCheck={false}
      defaultValue={shape.text}
      style={{
        left: shape.x * scale,
        top: shape.y * scale,
        fontSize: shape.fontSize * scale,
        color: shape.color,
        minHeight: 1.2 * shape.fontSize * scale,
      }}
      onInput={(e) => fit(e.currentTarget)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if ((e.key === 'Enter' && !e.shiftKey) || e.key === 'Escape') {
          e.preventDefault();
          a.commitText(e.currentTarget.value);
        }
      }}
      onBlur={(e) => a.commitText(e.currentTarget.value)}
    />
  );
}

export function AnnotationCanvas({ a, image, width, height, scale }: AnnotationCanvasProps) {
  const interactive = a.tool === 'select' && !a.editingId;
  const { trRef, layerRef, stageRef, selectedId, shapes, tool, updateShape } = a;

  // The transformer follows the selection: boxes and texts only, with the select tool.
  useEffect(() => {
    const tr = trRef.current;
    const layer = layerRef.current;
    if (!tr || !layer) return;
    const sel = tool === 'select' && selectedId ? shapes.find((s) => s.id === selectedId) : undefined;
    const node = sel && hasTransformer(sel) ? layer.findOne((n: { id(): string }) => n.id() === sel.id) : undefined;
    if (sel && node) {
      const isText = sel.type === 'text';
      tr.enabledAnchors(isText ? TEXT_ANCHORS : BOX_ANCHORS);
      tr.keepRatio(isText);
      tr.nodes([node]);
    } else {
      tr.nodes([]);
    }
    layer.batchDraw();
  }, [trRef, layerRef, selectedId, shapes, tool, a.editingId]);

  // The hit graph of a layer that just started taking input is drawn at once,
  // so a press right after switching to the select tool already finds its shape.
  useLayoutEffect(() => {
    if (interactive) layerRef.current?.drawHit();
  }, [interactive, layerRef]);

  const onDragEnd = useCallback(
    (s: Shape, e: KonvaEventObject<DragEvent>) => {
      const node = e.target;
      const x = node.x();
      const y = node.y();
      // lines are drawn from their points, so their node goes back to the origin
      if (isLineType(s.type)) node.position({ x: 0, y: 0 });
      updateShape(applyDrag(s, x, y));
    },
    [updateShape],
  );

  const onTransformEnd = useCallback(
    (s: Shape, e: KonvaEventObject<Event>) => {
      const node = e.target;
      const sx = node.scaleX();
      const sy = node.scaleY();
      node.scale({ x: 1, y: 1 });
      updateShape(applyTransform(s, node.x(), node.y(), sx, sy));
    },
    [updateShape],
  );

  const w = width * scale;
  const h = height * scale;
  return (
    <div className={holderClass(tool)} style={{ width: w, height: h }}>
      <Stage
        ref={stageRef}
        width={w}
        height={h}
        scaleX={scale}
        scaleY={scale}
        onMouseDown={a.onMouseDown}
        onMouseMove={a.onMouseMove}
        onPointerMove={a.onPointerMove}
        onMouseUp={a.onMouseUp}
        onMouseLeave={a.onMouseUp}
      >
        <Layer listening={false}>{image && <KImage image={image} x={0} y={0} width={width} height={height} />}</Layer>
        <Layer ref={layerRef} listening={interactive}>
          {shapes.map((s) => (
            <ShapeNode
              key={s.id}
              shape={s}
              image={image}
              imageWidth={width}
              imageHeight={height}
              hidden={s.id === a.editingId}
              draggable={interactive}
              onDragEnd={onDragEnd}
              onTransformEnd={onTransformEnd}
              onDblClick={(t) => {
                if (a.tool === 'select') a.startEditText(t.id);
              }}
            />
          ))}
          <Transformer
            ref={trRef}
            rotateEnabled={false}
            flipEnabled={false}
            ignoreStroke
            anchorSize={8}
            anchorCornerRadius={0}
            anchorStroke="#0a84ff"
            anchorFill="#ffffff"
            borderStroke="#0a84ff"
            boundBoxFunc={boundResize}
          />
        </Layer>
        <Layer listening={false}>
          {a.draft && <ShapeNode shape={normalizeBox(a.draft)} image={image} imageWidth={width} imageHeight={height} />}
        </Layer>
      </Stage>
      {a.editingShape && <TextEditor key={a.editingShape.id} a={a} shape={a.editingShape} scale={scale} />}
    </div>
  );
}
