// What a key press means to the annotator, in the order the keys are tried.
import type { ToolId } from './model';

export interface KeyLike {
  key: string;
  /** The physical key; absent only on synthetic events. */
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** What a page's own key handling reads, after the annotator declined a key. */
export type PageKey = Pick<KeyLike, 'key' | 'code' | 'ctrlKey' | 'shiftKey'>;

/**
 * The character a shortcut key is matched by, lower case, or '' for a key that
 * types none. A key that types a plain (ASCII) character is matched by that
 * character, so a QWERTZ user's Ctrl+Z is the key printed Z. Any other layout
 * (Cyrillic, Greek, …) would leave every letter shortcut dead, so its letters and
 * digits are matched by the physical key instead, as they sit on a US keyboard.
 */
export function shortcutChar(e: Pick<KeyLike, 'key' | 'code'>): string {
  if (e.key.length === 1 && e.key >= ' ' && e.key <= '~') return e.key.toLowerCase();
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code ?? '');
  if (m) return (m[1] ?? m[2]).toLowerCase();
  return '';
}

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
  const k = shortcutChar(e);
  if (e.ctrlKey && k === 'z') return e.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
  if (e.ctrlKey && k === 'y') return { kind: 'redo' };
  if (e.key === 'Escape' && state.hasSelection) return { kind: 'deselect' };
  if ((e.key === 'Delete' || e.key === 'Backspace') && state.hasSelection) return { kind: 'delete' };
  if (!e.ctrlKey && !e.altKey && !e.metaKey && k) {
    const tool = toolKeys.find((t) => t.key.toLowerCase() === k);
    if (tool) return { kind: 'tool', tool: tool.id };
    if (k >= '1' && k <= '5') return { kind: 'stroke', level: Number(k) };
  }
  return { kind: 'none' };
}
