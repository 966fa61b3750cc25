// The annotator's buttons, docked above the editor or floating by a selection.
// It keeps no state: it shows its properties and reports clicks.
import type { MouseEvent, ReactNode } from 'react';
import { AppWindow, Copy, FolderDown, Maximize2, Redo2, Save, Trash, Undo2, X, ZoomIn, ZoomOut } from 'lucide-react';
import { annotationColors, strokeWidths, type ToolId } from './model';
import { annotationTools } from './tools';
import type { Annotator } from './useAnnotator';

export interface AnnotationToolbarProps {
  floating?: boolean;
  tool: ToolId | null;
  color: string;
  strokeLevel: number;
  zoom?: number;
  canUndo: boolean;
  canRedo: boolean;
  hasSelection: boolean;
  busy: boolean;
  onTool(tool: ToolId | null): void;
  onColor(color: string): void;
  onStroke(level: number): void;
  onUndo(): void;
  onRedo(): void;
  onDelete(): void;
  onZoom(step: 1 | -1): void;
  onFit(): void;
  onEdit?(): void;
  onCopy(): void;
  onSave(): void;
  onSaveAs(): void;
  onClose(): void;
}

/** The toolbar props that follow the annotator's own state. */
export function annotatorToolbarState(a: Annotator) {
  return {
    tool: a.tool,
    color: a.color,
    strokeLevel: a.strokeLevel,
    canUndo: a.history.canUndo,
    canRedo: a.history.canRedo,
    hasSelection: !!a.selectedId,
    onTool: a.setTool,
    onColor: a.setColor,
    onStroke: a.setStrokeLevel,
    onUndo: a.history.undo,
    onRedo: a.history.redo,
    onDelete: a.deleteSelected,
  } satisfies Partial<AnnotationToolbarProps>;
}

const cls = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(' ');

export const strokeTitle = (level: number): string =>
  `Stroke ${level} (${strokeWidths[level - 1]}px) — key ${level}`;

export function AnnotationToolbar(p: AnnotationToolbarProps) {
  const floating = !!p.floating;
  const palette: readonly string[] = annotationColors;
  const custom = !palette.includes(p.color);

  const tools = annotationTools.map(({ id, label, key, Icon }) => (
    <button
      key={id}
      type="button"
      className={cls('tool-btn', p.tool === id && 'active')}
      title={`${label} (${key})`}
      onClick={() => p.onTool(floating && p.tool === id ? null : id)}
    >
      <Icon size={17} />
    </button>
  ));

  const colors = (
    <div className="swatches">
      {palette.map((c) => (
        <button
          key={c}
          type="button"
          className={cls('swatch', p.color === c && 'active')}
          title={c}
          style={{ background: c }}
          onClick={() => p.onColor(c)}
        />
      ))}
      <label className={cls('swatch', 'custom', custom && 'active')} title="Custom colour">
        <input type="color" value={p.color} onChange={(e) => p.onColor(e.currentTarget.value)} />
      </label>
    </div>
  );

  const sizes = (
    <div className="sizes">
      {[1, 2, 3, 4, 5].map((level) => (
        <button
          key={level}
          type="button"
          className={cls('size-btn', p.strokeLevel === level && 'active')}
          title={strokeTitle(level)}
          onClick={() => p.onStroke(level)}
        >
          <i style={{ width: 6 + 2 * level, height: 6 + 2 * level }} />
        </button>
      ))}
    </div>
  );

  const history: ReactNode[] = [
    <button key="undo" type="button" className="tool-btn" title="Undo (Ctrl/⌘+Z)" disabled={!p.canUndo} onClick={() => p.onUndo()}>
      <Undo2 size={17} />
    </button>,
    <button
      key="redo"
      type="button"
      className="tool-btn"
      title="Redo (Ctrl/⌘+Shift+Z)"
      disabled={!p.canRedo}
      onClick={() => p.onRedo()}
    >
      <Redo2 size={17} />
    </button>,
    <button
      key="delete"
      type="button"
      className="tool-btn"
      title="Delete selected (Del)"
      disabled={!p.hasSelection}
      onClick={() => p.onDelete()}
    >
      <Trash size={17} />
    </button>,
  ];

  const zoom: ReactNode[] = [
    <button key="out" type="button" className="tool-btn" title="Zoom out" onClick={() => p.onZoom(-1)}>
      <ZoomOut size={17} />
    </button>,
    <span key="label" className="zoom-label">
      {Math.round((p.zoom ?? 1) * 100)}%
    </span>,
    <button key="in" type="button" className="tool-btn" title="Zoom in" onClick={() => p.onZoom(1)}>
      <ZoomIn size={17} />
    </button>,
    <button key="fit" type="button" className="tool-btn" title="Fit to window" onClick={() => p.onFit()}>
      <Maximize2 size={17} />
    </button>,
  ];

  const actions: ReactNode[] = [
    p.onEdit && (
      <button
        key="edit"
        type="button"
        className="tool-btn"
        title="Open in the editor window (Ctrl/⌘+E)"
        disabled={p.busy}
        onClick={() => p.onEdit?.()}
      >
        <AppWindow size={17} />
      </button>
    ),
    <button
      key="save"
      type="button"
      className="tool-btn wide"
      title="Save to screenshots folder (Ctrl/⌘+S)"
      disabled={p.busy}
      onClick={() => p.onSave()}
    >
      <Save size={16} />
      <span className="word">Save</span>
    </button>,
    <button
      key="saveas"
      type="button"
      className="tool-btn wide"
      title="Save as… (Ctrl/⌘+Shift+S)"
      disabled={p.busy}
      onClick={() => p.onSaveAs()}
    >
      <FolderDown size={16} />
      <span className="word optional">Save as</span>
    </button>,
    <button
      key="copy"
      type="button"
      className="tool-btn wide primary"
      title={floating ? 'Copy to clipboard and finish (Enter, Ctrl/⌘+C)' : 'Copy to clipboard (Ctrl/⌘+C)'}
      disabled={p.busy}
      onClick={() => p.onCopy()}
    >
      <Copy size={16} />
      <span className="word">Copy</span>
    </button>,
    <button key="close" type="button" className="tool-btn wide" title="Close (Esc)" onClick={() => p.onClose()}>
      <X size={16} />
      <span className="word optional">Close</span>
    </button>,
  ];

  // a press on the toolbar must not move the keyboard focus (a text being edited keeps it)
  const keepFocus = (e: MouseEvent) => e.preventDefault();

  if (!floating) {
    return (
      <div className="toolbar" onMouseDown={keepFocus}>
        {tools}
        <div className="sep" />
        {colors}
        <div className="sep" />
        {sizes}
        <div className="sep" />
        {history}
        <div className="sep" />
        {zoom}
        <div className="spacer" />
        {actions}
      </div>
    );
  }
  const drawing = p.tool !== null && p.tool !== 'select';
  return (
    <div className="toolbar floating" onMouseDown={keepFocus}>
      <div className="toolbar-row">
        {tools}
        <div className="sep" />
        {history}
        <div className="spacer" />
        {actions}
      </div>
      {drawing && (
        <div className="toolbar-row">
          {colors}
          <div className="sep" />
          {sizes}
        </div>
      )}
    </div>
  );
}
