// What a key press means to the annotator, in the order the keys are tried.
import type { ToolId } from './model';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** What a page's own key handling reads, after the annotator declined a key. */
export type PageKey = Pick<KeyLike, 'key' | 'ctrlKey' | 'shiftKey'>;

export type KeyAction =
  | { kind: 'none' }
  | { kind: 'swallow' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'deselect' }
  | { kind: 'delete' }
  | { kind: 'tool'; tool: ToolId }
  | { kind: 'stroke'; level: number };

/** Whether the action also suppresses the key's default action. */
export const suppressesDefault = (a: KeyAction): boolean =>
  a.kind === 'undo' || a.kind === 'redo' || a.kind === 'deselect' || a.kind === 'delete';

export function decideKey(
  e: KeyLike,
  state: { editing: boolean; hasSelection: boolean },
  toolKeys: readonly { id: ToolId; key: string }[],
): KeyAction {
  if (state.editing) return { kind: 'swallow' };
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.ctrlKey && k === 'z') return e.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
  if (e.ctrlKey && k === 'y') return { kind: 'redo' };
  if (e.key === 'Escape' && state.hasSelection) return { kind: 'deselect' };
  if ((e.key === 'Delete' || e.key === 'Backspace') && state.hasSelection) return { kind: 'delete' };
  if (!e.ctrlKey && !e.altKey && !e.metaKey && e.key.length === 1) {
    const tool = toolKeys.find((t) => t.key.toLowerCase() === k);
    if (tool) return { kind: 'tool', tool: tool.id };
    if (k >= '1' && k <= '5') return { kind: 'stroke', level: Number(k) };
  }
  return { kind: 'none' };
}
