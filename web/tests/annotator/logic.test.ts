import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bitmapSide, exportRegion } from '../../src/annotator/exportRecipe';
import { HISTORY_LIMIT, historyRedo, historySet, historyUndo, initHistory } from '../../src/annotator/history';
import { decideKey, shortcutChar, suppressesDefault } from '../../src/annotator/keys';
import { pixelateRGBA, roundMeanHalfEven } from '../../src/annotator/pixelate';
import { SettingsSaver } from '../../src/annotator/settingsSaver';
import { annotationTools } from '../../src/annotator/tools';

describe('pixelation means', () => {
  it.each([
    [10, 4, 2], // 2.5 → 2
    [14, 4, 4], // 3.5 → 4
    [11, 4, 3], // 2.75
    [9, 4, 2], // 2.25
    [7, 2, 4], // 3.5 → 4
    [765, 3, 255],
  ])('%i / %i rounds to %i', (sum, n, mean) => {
    expect(roundMeanHalfEven(sum, n)).toBe(mean);
  });

  it('each block takes its own means, the last column and row being narrower', () => {
    // 5 x 3 raster, block 2: blocks of 2x2, 1x2 (right), 2x1 (bottom), 1x1 (corner)
    const w = 5;
    const h = 3;
    const data = new Uint8ClampedArray(w * h * 4);
    for (let i = 0; i < w * h; i++) data.set([i * 10, 255 - i * 10, i % 2 ? 1 : 2, 255 - i], i * 4);
    const src = data.slice();
    pixelateRGBA(data, w, h, 2);
    const px = (x: number, y: number) => Array.from(data.slice((y * w + x) * 4, (y * w + x) * 4 + 4));
    const mean = (cells: [number, number][], c: number) =>
      roundMeanHalfEven(
        cells.reduce((s, [x, y]) => s + src[(y * w + x) * 4 + c], 0),
        cells.length,
      );
    const blocks: [number, number][][] = [
      [[0, 0], [1, 0], [0, 1], [1, 1]],
      [[4, 0], [4, 1]],
      [[2, 2], [3, 2]],
      [[4, 2]],
    ];
    for (const cells of blocks) {
      const want = [0, 1, 2, 3].map((c) => mean(cells, c));
      for (const [x, y] of cells) expect(px(x, y)).toEqual(want);
    }
    // (0,0),(1,0),(0,1),(1,1): red 0,10,50,60 → 30; blue 2,1,1,2 → 1.5 → 2
    expect(px(0, 0).slice(0, 3)).toEqual([30, 225, 2]);
  });
});

describe('export size at image resolution', () => {
  const scales = [1, 0.67, 1 / 1.5, 1 / 1.75, 0.5, 0.33, 0.15, 0.1, 1.25, 2, 3];
  const sizes = [1, 7, 99, 100, 333, 1000, 1366, 1920, 2160, 3840];

  it('the bitmap is exactly the image size for every scale', () => {
    for (const s of scales) {
      for (const w of sizes) {
        const r = exportRegion(w, w + 1, s);
        expect(bitmapSide(r.width, r.pixelRatio), `width ${w} at ${s}`).toBe(w);
        expect(bitmapSide(r.height, r.pixelRatio), `height ${w + 1} at ${s}`).toBe(w + 1);
        // what lands on the bitmap starts at the image's origin and maps 1:1
        expect(r.x).toBe(0);
        expect(r.y).toBe(0);
        expect(s * r.pixelRatio).toBeCloseTo(1, 12);
      }
    }
  });

  it('the plain recipe would lose a pixel, which is why the region is padded', () => {
    const lost = sizes.some((w) => scales.some((s) => bitmapSide(w * s, 1 / s) !== w));
    expect(lost).toBe(true);
  });
});

describe('undo history', () => {
  it('keeps at most 100 earlier lists: after 101 shapes the first one stays', () => {
    let h = initHistory<number[]>([]);
    for (let i = 1; i <= 101; i++) h = historySet(h, (l) => [...l, i]);
    let undos = 0;
    while (h.past.length > 0) {
      h = historyUndo(h);
      undos++;
    }
    expect(undos).toBe(HISTORY_LIMIT);
    expect(h.present).toEqual([1]);
    expect(h.future).toHaveLength(100);
  });

  it('setting the very same list is no step; a new list after an undo empties the future', () => {
    const a = [1];
    let h = historySet(initHistory<number[]>([]), a);
    expect(historySet(h, a)).toBe(h);
    expect(historySet(h, (l) => l)).toBe(h);
    h = historyUndo(h);
    expect(h.future).toEqual([a]);
    h = historySet(h, [2]);
    expect(h.future).toEqual([]);
    expect(historyRedo(h)).toBe(h);
  });

  it('undo and redo walk the lists in order', () => {
    let h = initHistory<string>('a');
    h = historySet(h, 'b');
    h = historySet(h, 'c');
    h = historyUndo(historyUndo(h));
    expect(h).toEqual({ past: [], present: 'a', future: ['b', 'c'] });
    h = historyRedo(h);
    expect(h).toEqual({ past: ['a'], present: 'b', future: ['c'] });
    expect(historyUndo(initHistory('x')).present).toBe('x');
  });
});

describe('annotator keys', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey', boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });
  const idle = { editing: false, hasSelection: false };
  const selected = { editing: false, hasSelection: true };

  it.each([
    ['r', {}, idle, { kind: 'tool', tool: 'rect' }],
    ['R', { shiftKey: true }, idle, { kind: 'tool', tool: 'rect' }],
    ['r', { ctrlKey: true }, idle, { kind: 'none' }],
    ['r', { altKey: true }, idle, { kind: 'none' }],
    ['r', { metaKey: true }, idle, { kind: 'none' }],
    ['b', {}, idle, { kind: 'tool', tool: 'blur' }],
    ['v', {}, idle, { kind: 'tool', tool: 'select' }],
    ['3', {}, idle, { kind: 'stroke', level: 3 }],
    ['#', { shiftKey: true }, idle, { kind: 'none' }],
    ['6', {}, idle, { kind: 'none' }],
    ['z', { ctrlKey: true }, idle, { kind: 'undo' }],
    ['Z', { ctrlKey: true, shiftKey: true }, idle, { kind: 'redo' }],
    ['y', { ctrlKey: true }, idle, { kind: 'redo' }],
    ['Escape', {}, selected, { kind: 'deselect' }],
    ['Escape', {}, idle, { kind: 'none' }],
    ['Delete', {}, selected, { kind: 'delete' }],
    ['Backspace', {}, selected, { kind: 'delete' }],
    ['Delete', {}, idle, { kind: 'none' }],
    ['Enter', {}, idle, { kind: 'none' }],
    ['c', { ctrlKey: true }, idle, { kind: 'none' }],
    ['Enter', {}, { editing: true, hasSelection: false }, { kind: 'swallow' }],
    ['z', { ctrlKey: true }, { editing: true, hasSelection: false }, { kind: 'swallow' }],
  ])('%s %o with %o', (k, mods, state, action) => {
    expect(decideKey(key(k, mods), state, annotationTools)).toEqual(action);
  });

  // what the engine reports under other layouts: the typed character and the physical key
  it.each([
    ['ru: Ctrl+я is undo', 'я', 'KeyZ', { ctrlKey: true }, { kind: 'undo' }],
    ['ru: Ctrl+Shift+Я is redo', 'Я', 'KeyZ', { ctrlKey: true, shiftKey: true }, { kind: 'redo' }],
    ['ru: Ctrl+н is redo', 'н', 'KeyY', { ctrlKey: true }, { kind: 'redo' }],
    ['ru: к is the rectangle', 'к', 'KeyR', {}, { kind: 'tool', tool: 'rect' }],
    ['ru: ф is the arrow', 'ф', 'KeyA', {}, { kind: 'tool', tool: 'arrow' }],
    ['de: the key printed Z undoes', 'z', 'KeyY', { ctrlKey: true }, { kind: 'undo' }],
    ['de: the key printed Y redoes', 'y', 'KeyZ', { ctrlKey: true }, { kind: 'redo' }],
    ['de: ö is no tool', 'ö', 'Semicolon', {}, { kind: 'none' }],
    ['a dead key types nothing', 'Dead', 'Backquote', {}, { kind: 'none' }],
  ])('%s', (_what, k, code, mods, action) => {
    expect(decideKey({ ...key(k, mods), code }, idle, annotationTools)).toEqual(action);
  });

  it('history, deselect and delete suppress the default action; tool keys do not', () => {
    expect(suppressesDefault({ kind: 'undo' })).toBe(true);
    expect(suppressesDefault({ kind: 'delete' })).toBe(true);
    expect(suppressesDefault({ kind: 'tool', tool: 'rect' })).toBe(false);
    expect(suppressesDefault({ kind: 'stroke', level: 2 })).toBe(false);
  });
});

describe('shortcut character', () => {
  it.each([
    // a plain character is taken as typed, wherever its key sits
    ['s', 'KeyS', 's'],
    ['S', 'KeyS', 's'],
    ['z', 'KeyY', 'z'],
    ['+', 'BracketRight', '+'],
    ['-', 'Slash', '-'],
    ['=', 'Equal', '='],
    ['0', 'Digit0', '0'],
    ['&', 'Digit1', '&'],
    ['s', undefined, 's'],
    // any other character falls back to the physical letter or digit
    ['ы', 'KeyS', 's'],
    ['Я', 'KeyZ', 'z'],
    ['ς', 'KeyW', 'w'],
    ['à', 'Digit0', '0'],
    ['Unidentified', 'KeyE', 'e'],
    // and to nothing off the letters and digits
    ['ß', 'Minus', ''],
    ['ö', 'Semicolon', ''],
    ['я', undefined, ''],
    ['Escape', 'Escape', ''],
    ['Enter', 'Enter', ''],
    ['Shift', 'ShiftLeft', ''],
  ])('%s at %s is %j', (k, code, want) => {
    expect(shortcutChar({ key: k, code })).toBe(want);
  });
});

describe('remembering colour and stroke', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('changes within 400 ms go out as one patch holding the last value of each key', async () => {
    const sent: unknown[] = [];
    const saver = new SettingsSaver(async (p) => sent.push(p));
    saver.schedule({ annotationColor: '#ff9500' });
    vi.advanceTimersByTime(300);
    saver.schedule({ annotationColor: '#34c759' });
    saver.schedule({ annotationStroke: 5 });
    vi.advanceTimersByTime(399);
    expect(sent).toEqual([]);
    saver.schedule({ annotationColor: '#0a84ff' });
    vi.advanceTimersByTime(400);
    expect(sent).toEqual([{ annotationColor: '#0a84ff', annotationStroke: 5 }]);
    vi.advanceTimersByTime(5000);
    expect(sent).toHaveLength(1);
  });

  it('a failed save is only logged', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const saver = new SettingsSaver(() => Promise.reject('cannot write settings'));
    saver.schedule({ annotationStroke: 2 });
    vi.advanceTimersByTime(400);
    await vi.runAllTimersAsync();
    expect(log).toHaveBeenCalled();
    expect(String(log.mock.calls[0].join(' '))).toContain('cannot write settings');
    log.mockRestore();
  });
});
