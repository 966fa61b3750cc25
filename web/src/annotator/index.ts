// The annotator module: the model hook, its canvas and its toolbar.
export { useAnnotator } from './useAnnotator';
export type { Annotator, AnnotatorOptions, KeyEventLike } from './useAnnotator';
export { AnnotationCanvas } from './AnnotationCanvas';
export type { AnnotationCanvasProps } from './AnnotationCanvas';
export { AnnotationToolbar, annotatorToolbarState } from './AnnotationToolbar';
export type { AnnotationToolbarProps } from './AnnotationToolbar';
export { annotationTools } from './tools';
export type { AnnotationTool } from './tools';
export { useUndoHistory } from './history';
export type { UndoHistory } from './history';
export {
  annotationColors,
  strokeWidths,
  DEFAULT_COLOR,
  DEFAULT_STROKE_LEVEL,
  normalizeStrokeLevel,
  nextMarkerNumber,
} from './model';
export type { Shape, ShapeType, ToolId, BoxShape, LineShape, TextShape, NumberShape } from './model';
