import { describe, expect, it } from 'vitest';
import table from '../../../tests/data/accelerators.json';
import {
  ACCELERATOR_KEYS,
  BARE_KEYS,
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
