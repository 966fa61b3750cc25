// One annotation shape as canvas nodes, with the areas that pick it.
import { useMemo } from 'react';
import type { Context } from 'konva/lib/Context';
import type { KonvaEventObject } from 'konva/lib/Node';
import type { Shape as KShape } from 'konva/lib/Shape';
import { Ellipse, Image as KImage, Rect, Shape as KonvaShape, Text } from 'react-konva';
import { arrowHead, penPath, pickBand, pixelBlockSize, pixelCrop, pixelRasterSize, tracePath } from './geometry';
import { TEXT_FONT_FAMILY, type BoxShape, type LineShape, type NumberShape, type Shape } from './model';
import { pixelateRGBA } from './pixelate';

export interface ShapeNodeProps {
  shape: Shape;
  image: CanvasImageSource | null;
  imageWidth: number;
  imageHeight: number;
  /** Hidden shapes (the text being edited) are neither drawn nor picked. */
  hidden?: boolean;
  draggable?: boolean;
  onDragEnd?(shape: Shape, e: KonvaEventObject<DragEvent>): void;
  onTransformEnd?(shape: Shape, e: KonvaEventObject<Event>): void;
  onDblClick?(shape: Shape): void;
}

type Ctx2D = CanvasRenderingContext2D;
const native = (c: Context): Ctx2D => c._context as Ctx2D;

/** Fills a traced area and strokes a band along it, both in the shape's hit colour. */
function hitArea(c: Context, shape: KShape, trace: () => void, fill: boolean, band: number): void {
  c.beginPath();
  trace();
  if (fill) {
    c.setAttr('fillStyle', shape.colorKey);
    c.fill();
  }
  if (band > 0) {
    c.setAttr('strokeStyle', shape.colorKey);
    c.setAttr('lineWidth', band);
    c.setAttr('lineCap', 'round');
    c.setAttr('lineJoin', 'round');
    c.stroke();
  }
}

function strokeStyle(ctx: Ctx2D, color: string, width: number): void {
  ctx.strokeStyle = color;
  ctx.lineWidth = width;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
}

function drawLineShape(c: Context, s: LineShape): void {
  const ctx = native(c);
  strokeStyle(ctx, s.color, s.strokeWidth);
  ctx.beginPath();
  if (s.type === 'pen') tracePath(ctx, penPath(s.points));
  else {
    ctx.moveTo(s.points[0], s.points[1]);
    ctx.lineTo(s.points[2], s.points[3]);
  }
  ctx.stroke();
  if (s.type !== 'arrow') return;
  const head = arrowHead(s.points, s.strokeWidth);
  if (!head) return;
  ctx.beginPath();
  ctx.moveTo(head[0].x, head[0].y);
  ctx.lineTo(head[1].x, head[1].y);
  ctx.lineTo(head[2].x, head[2].y);
  ctx.closePath();
  ctx.fillStyle = s.color;
  ctx.fill();
  ctx.stroke();
}

function hitLineShape(c: Context, shape: KShape, s: LineShape): void {
  hitArea(
    c,
    shape,
    () => {
      if (s.type === 'pen') tracePath(c, penPath(s.points));
      else {
        c.moveTo(s.points[0], s.points[1]);
        c.lineTo(s.points[2], s.points[3]);
      }
    },
    false,
    pickBand(s),
  );
  const head = s.type === 'arrow' ? arrowHead(s.points, s.strokeWidth) : null;
  if (head) {
    hitArea(
      c,
      shape,
      () => {
        c.moveTo(head[0].x, head[0].y);
        c.lineTo(head[1].x, head[1].y);
        c.lineTo(head[2].x, head[2].y);
        c.closePath();
      },
      true,
      0,
    );
  }
}

function drawMarker(c: Context, s: NumberShape): void {
  const ctx = native(c);
  const r = s.radius;
  // shadow blur is in device pixels: follow the current transform
  const m = ctx.getTransform();
  const k = Math.hypot(m.a, m.b) || 1;
  ctx.beginPath();
  ctx.arc(0, 0, r, 0, 2 * Math.PI);
  ctx.fillStyle = s.color;
  ctx.shadowColor = 'rgba(0,0,0,0.5)';
  ctx.shadowBlur = (r / 4) * k;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 0;
  ctx.fill();
  ctx.shadowColor = 'transparent';
  ctx.shadowBlur = 0;
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = Math.max(1.5, r / 8);
  ctx.stroke();
  ctx.fillStyle = '#ffffff';
  ctx.font = `bold ${1.2 * r}px Arial`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(String(s.n), 0, 0);
}

/** The image under a pixelation box, pixelated on a raster at the device pixel ratio. */
function usePixelRaster(s: BoxShape, image: CanvasImageSource | null, W: number, H: number): HTMLCanvasElement | null {
  const dpr = typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const crop = pixelCrop(s, W, H);
  const raster = pixelRasterSize(s.width, s.height, dpr);
  const block = pixelBlockSize(s.width, s.height);
  return useMemo(() => {
    if (!image || raster.width < 1 || raster.height < 1) return null;
    const canvas = document.createElement('canvas');
    canvas.width = raster.width;
    canvas.height = raster.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return null;
    ctx.drawImage(image, crop.x, crop.y, crop.width, crop.height, 0, 0, raster.width, raster.height);
    const data = ctx.getImageData(0, 0, raster.width, raster.height);
    pixelateRGBA(data.data, raster.width, raster.height, block);
    ctx.putImageData(data, 0, 0);
    return canvas;
    // the raster depends on these inputs only, not on the box's position
  }, [image, crop.x, crop.y, crop.width, crop.height, raster.width, raster.height, block]);
}

function PixelateNode(props: ShapeNodeProps & { shape: BoxShape; common: Record<string, unknown> }) {
  const { shape: s, image, imageWidth, imageHeight, common } = props;
  const raster = usePixelRaster(s, image, imageWidth, imageHeight);
  if (raster) return <KImage {...common} image={raster} x={s.x} y={s.y} width={s.width} height={s.height} />;
  return <Rect {...common} x={s.x} y={s.y} width={s.width} height={s.height} />;
}

export function ShapeNode(props: ShapeNodeProps) {
  const { shape: s, hidden, draggable, onDragEnd, onTransformEnd, onDblClick } = props;
  const common: Record<string, unknown> = {
    id: s.id,
    visible: !hidden,
    draggable: !!draggable,
    onDragEnd: onDragEnd ? (e: KonvaEventObject<DragEvent>) => onDragEnd(s, e) : undefined,
    onTransformEnd: onTransformEnd ? (e: KonvaEventObject<Event>) => onTransformEnd(s, e) : undefined,
  };
  switch (s.type) {
    case 'rect':
      return (
        <Rect
          {...common}
          x={s.x}
          y={s.y}
          width={s.width}
          height={s.height}
          stroke={s.color}
          strokeWidth={s.strokeWidth}
          cornerRadius={2}
          hitFunc={(c, node) => hitArea(c, node, () => c.rect(0, 0, node.width(), node.height()), true, pickBand(s))}
        />
      );
    case 'ellipse':
      return (
        <Ellipse
          {...common}
          x={s.x + s.width / 2}
          y={s.y + s.height / 2}
          radiusX={s.width / 2}
          radiusY={s.height / 2}
          stroke={s.color}
          strokeWidth={s.strokeWidth}
          hitFunc={(c, node) => {
            const e = node as unknown as { radiusX(): number; radiusY(): number };
            hitArea(c, node, () => c.ellipse(0, 0, e.radiusX(), e.radiusY(), 0, 0, 2 * Math.PI), true, pickBand(s));
          }}
        />
      );
    case 'highlight':
      return <Rect {...common} x={s.x} y={s.y} width={s.width} height={s.height} fill={s.color} opacity={0.35} />;
    case 'blur':
      return <PixelateNode {...props} shape={s} common={common} />;
    case 'arrow':
    case 'line':
    case 'pen':
      return (
        <KonvaShape
          {...common}
          x={0}
          y={0}
          sceneFunc={(c) => drawLineShape(c, s)}
          hitFunc={(c, node) => hitLineShape(c, node, s)}
        />
      );
    case 'text':
      return (
        <Text
          {...common}
          x={s.x}
          y={s.y}
          text={s.text}
          fontSize={s.fontSize}
          fontFamily={TEXT_FONT_FAMILY}
          fontStyle="bold"
          lineHeight={1}
          fill={s.color}
          shadowColor="rgba(0,0,0,0.6)"
          shadowBlur={3}
          shadowOffsetX={1}
          shadowOffsetY={1}
          onDblClick={onDblClick ? () => onDblClick(s) : undefined}
          onDblTap={onDblClick ? () => onDblClick(s) : undefined}
        />
      );
    case 'number':
      return (
        <KonvaShape
          {...common}
          x={s.x}
          y={s.y}
          sceneFunc={(c) => drawMarker(c, s)}
          hitFunc={(c, node) => hitArea(c, node, () => c.rect(-s.radius, -s.radius, 2 * s.radius, 2 * s.radius), true, 0)}
        />
      );
  }
}
