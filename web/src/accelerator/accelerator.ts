// Accelerator strings: modifiers in the order CmdOrCtrl, Super, Alt, Shift, then one
// key, joined by "+". The recorder only produces keys that the backend's hotkey
// parser registers; tests/data/accelerators.json holds the cases both sides share.

export interface KeyEventLike {
  code?: string;
  key?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

/** A modifier alone is no shortcut. */
const MODIFIER_CODES = new Set([
  'ShiftLeft',
  'ShiftRight',
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
  'CapsLock',
  'Fn',
  'FnLock',
]);

// Keys whose code and key value are the same name.
const SAME_NAME_KEYS = [
  'Enter',
  'Escape',
  'Backspace',
  'Delete',
  'Tab',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'Insert',
  'PrintScreen',
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
];

// Codes whose key value is the character they type.
const CHARACTER_KEYS: Record<string, string> = {
  Space: ' ',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  Backquote: '`',
};

const NAMED_KEYS = [...SAME_NAME_KEYS, 'ScrollLock', 'Pause', ...Object.keys(CHARACTER_KEYS)];

// The keypad keys that have a key symbol of their own on the desktop; rarer
// keypad codes (memory keys, parentheses ...) could be recorded but never registered.
const NUMPAD_KEYS = [
  ...Array.from({ length: 10 }, (_, i) => `Numpad${i}`),
  'NumpadAdd',
  'NumpadSubtract',
  'NumpadMultiply',
  'NumpadDivide',
  'NumpadDecimal',
  'NumpadEnter',
  'NumpadEqual',
  'NumpadComma',
];

const FUNCTION_KEYS = Array.from({ length: 24 }, (_, i) => `F${i + 1}`);
const LETTERS = Array.from({ length: 26 }, (_, i) => String.fromCharCode(65 + i));
const DIGITS = Array.from({ length: 10 }, (_, i) => String(i));

/** Every key part an accelerator may end with, in a stable order. */
export const ACCELERATOR_KEYS: readonly string[] = [
  ...LETTERS,
  ...DIGITS,
  ...FUNCTION_KEYS,
  ...NUMPAD_KEYS,
  ...NAMED_KEYS,
];

/** Keys that make a shortcut without any modifier. */
export const BARE_KEYS: readonly string[] = [...FUNCTION_KEYS, 'PrintScreen'];

const PASS_THROUGH = new Set([...FUNCTION_KEYS, ...NUMPAD_KEYS, ...NAMED_KEYS]);
const BARE = new Set(BARE_KEYS);

const KEY_VALUE_CODES: Record<string, string> = Object.fromEntries(
  Object.entries(CHARACTER_KEYS).map(([code, value]) => [value, code]),
);

const KEY_VALUES_KEPT = new Set([...SAME_NAME_KEYS, ...FUNCTION_KEYS]);

/** The physical key code for an event that carries only a key value. */
export function codeFromKey(key: string | undefined): string | null {
  if (!key) return null;
  if (/^[a-z]$/i.test(key)) return `Key${key.toUpperCase()}`;
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  if (KEY_VALUES_KEPT.has(key)) return key;
  return KEY_VALUE_CODES[key] ?? null;
}

function keyPart(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return PASS_THROUGH.has(code) ? code : null;
}

/** The accelerator a key event stands for, or null when it is no valid shortcut. */
export function acceleratorFromKeyEvent(e: KeyEventLike): string | null {
  const code = e.code ? e.code : codeFromKey(e.key);
  if (!code || MODIFIER_CODES.has(code)) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('CmdOrCtrl');
  if (e.metaKey) parts.push('Super');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  const key = keyPart(code);
  if (key === null) return null;
  if (parts.length === 0 && !BARE.has(key)) return null;
  parts.push(key);
  return parts.join('+');
}

// The logo key under the names engines give it: WebKitGTK reports it as "Super"
// with the code "OSLeft" and never sets `metaKey` for the keys pressed with it.
const LOGO_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);
const LOGO_VALUES = new Set(['Meta', 'OS', 'Super', 'Hyper']);

/** Whether the event is a press or release of the logo (Super) key itself. */
export function isLogoKey(e: KeyEventLike): boolean {
  return (e.code !== undefined && LOGO_CODES.has(e.code)) || (e.key !== undefined && LOGO_VALUES.has(e.key));
}

/**
 * The logo keys held down, followed through their own presses and releases, so
 * that a combination counts the Super key whether or not the engine reports it
 * in the event's modifier states. Forget everything when the keyboard focus
 * leaves: a release elsewhere is never seen.
 */
export class HeldLogoKeys {
  private readonly held = new Set<string>();

  keyDown(e: KeyEventLike): void {
    if (isLogoKey(e)) this.held.add(e.code || e.key || '');
  }

  keyUp(e: KeyEventLike): void {
    if (isLogoKey(e)) this.held.delete(e.code || e.key || '');
  }

  clear(): void {
    this.held.clear();
  }

  /** The event with the Super state the keyboard is known to be in. */
  complete<E extends KeyEventLike>(e: E): KeyEventLike {
    return {
      code: e.code,
      key: e.key,
      ctrlKey: e.ctrlKey,
      metaKey: e.metaKey || this.held.size > 0,
      altKey: e.altKey,
      shiftKey: e.shiftKey,
    };
  }
}

const DISPLAY_NAMES: Record<string, string> = {
  CmdOrCtrl: 'Ctrl',
  Super: 'Win',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Escape: 'Esc',
  PrintScreen: 'PrtSc',
};

/** The text a user sees for an accelerator ("Ctrl + Shift + A"); empty for none. */
export function formatAccelerator(accelerator: string): string {
  return accelerator
    .split('+')
    .filter((p) => p !== '')
    .map((p) => DISPLAY_NAMES[p] ?? p)
    .join(' + ');
}
