import { describe, expect, it } from 'vitest';
import table from '../../../tests/data/accelerators.json';
import {
  ACCELERATOR_KEYS,
  BARE_KEYS,
  HeldLogoKeys,
  acceleratorFromKeyEvent,
  formatAccelerator,
} from '../../src/accelerator';

interface ParserCase {
  text: string;
  accelerator?: string;
  error?: string;
}

// The grammar the table states, written out so the table cannot contradict itself;
// the backend's parser is tested against the same cases.
function parse(text: string): { accelerator: string } | { error: string } {
  if (text.trim() === '') return { error: 'empty shortcut' };
  const parts = text.split('+').map((p) => p.trim());
  if (parts.some((p) => p === '')) return { error: 'empty part in shortcut' };
  const modifierOf = (part: string) =>
    table.modifiers.find((m) => m.aliases.some((a) => a.toLowerCase() === part.toLowerCase()))?.name;
  const held = new Set<string>();
  for (const part of parts.slice(0, -1)) {
    const m = modifierOf(part);
    if (!m) return { error: `unknown modifier "${part}"` };
    if (held.has(m)) return { error: `modifier "${part}" given twice` };
    held.add(m);
  }
  const last = parts[parts.length - 1];
  if (modifierOf(last)) return { error: 'no key after the modifiers' };
  const key = table.keys.find((k) => k.toLowerCase() === last.toLowerCase());
  if (!key) return { error: `unknown key "${last}"` };
  if (held.size === 0 && !table.bareKeys.includes(key))
    return { error: `"${last}" needs a modifier: only F1 to F24 and PrintScreen work alone` };
  const ordered = table.modifiers.map((m) => m.name).filter((n) => held.has(n));
  return { accelerator: [...ordered, key].join('+') };
}

describe('shared accelerator table', () => {
  it('turns key events into accelerators, or refuses them', () => {
    for (const c of table.recorder) {
      const name = c.note ?? JSON.stringify(c.event);
      expect(acceleratorFromKeyEvent(c.event), name).toBe(c.accelerator);
      if (c.accelerator !== null) {
        expect(formatAccelerator(c.accelerator), name).toBe(c.display);
        expect(parse(c.accelerator), name).toEqual({ accelerator: c.accelerator });
      }
    }
  });

  it('states a parser grammar that agrees with every parser case', () => {
    for (const c of table.parser as ParserCase[]) {
      const want = c.error !== undefined ? { error: c.error } : { accelerator: c.accelerator };
      expect(parse(c.text), JSON.stringify(c.text)).toEqual(want);
    }
  });

  it('formats accelerators for display', () => {
    for (const c of table.display) expect(formatAccelerator(c.accelerator), c.accelerator).toBe(c.display);
  });

  it('records exactly the keys the parser registers', () => {
    expect([...ACCELERATOR_KEYS].sort()).toEqual([...table.keys].sort());
    expect([...BARE_KEYS].sort()).toEqual([...table.bareKeys].sort());
    for (const key of table.keys) {
      const code = /^[A-Z]$/.test(key) ? `Key${key}` : /^[0-9]$/.test(key) ? `Digit${key}` : key;
      expect(acceleratorFromKeyEvent({ code, key, ctrlKey: true }), key).toBe(`CmdOrCtrl+${key}`);
      expect(acceleratorFromKeyEvent({ code, key }), key).toBe(table.bareKeys.includes(key) ? key : null);
    }
  });
});

// Key sequences as the engines deliver them: [down or up, the event]; the
// accelerator recorded at the last press.
type Step = ['down' | 'up', { code: string; key: string; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean; shiftKey?: boolean }];
const superAltLeftWebKit: Step[] = [
  ['down', { code: 'OSLeft', key: 'Super' }],
  ['down', { code: 'AltLeft', key: 'Alt', altKey: true }],
  ['down', { code: 'ArrowLeft', key: 'ArrowLeft', altKey: true }],
];

describe('the logo key followed through its own presses', () => {
  const cases: [string, Step[], string | null][] = [
    ['WebKitGTK: Super+Alt+Left without metaKey', superAltLeftWebKit, 'Super+Alt+ArrowLeft'],
    [
      'Chromium: Super+Alt+Left with metaKey',
      [
        ['down', { code: 'MetaLeft', key: 'Meta', metaKey: true }],
        ['down', { code: 'AltLeft', key: 'Alt', metaKey: true, altKey: true }],
        ['down', { code: 'ArrowLeft', key: 'ArrowLeft', metaKey: true, altKey: true }],
      ],
      'Super+Alt+ArrowLeft',
    ],
    [
      'the right logo key with Ctrl and Shift',
      [
        ['down', { code: 'OSRight', key: 'Super' }],
        ['down', { code: 'KeyS', key: 'S', ctrlKey: true, shiftKey: true }],
      ],
      'CmdOrCtrl+Super+Shift+S',
    ],
    [
      'released before the key: no Super',
      [...superAltLeftWebKit.slice(0, 2), ['up', { code: 'OSLeft', key: 'Super' }], superAltLeftWebKit[2]],
      'Alt+ArrowLeft',
    ],
    [
      'one of two logo keys still held',
      [
        ['down', { code: 'OSLeft', key: 'Super' }],
        ['down', { code: 'OSRight', key: 'Super' }],
        ['up', { code: 'OSLeft', key: 'Super' }],
        ['down', { code: 'F5', key: 'F5' }],
      ],
      'Super+F5',
    ],
    ['the logo key alone is no shortcut', [['down', { code: 'OSLeft', key: 'Super' }]], null],
  ];
  it.each(cases)('%s', (_name, steps, want) => {
    const held = new HeldLogoKeys();
    let last: string | null = null;
    for (const [kind, e] of steps) {
      if (kind === 'up') held.keyUp(e);
      else {
        held.keyDown(e);
        last = acceleratorFromKeyEvent(held.complete(e));
      }
    }
    expect(last).toBe(want);
  });

  it('forgets the logo key when the focus leaves', () => {
    const held = new HeldLogoKeys();
    held.keyDown({ code: 'OSLeft', key: 'Super' });
    held.clear();
    expect(acceleratorFromKeyEvent(held.complete({ code: 'KeyA', key: 'a', altKey: true }))).toBe('Alt+A');
  });
});
