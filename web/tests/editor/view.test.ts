import { describe, expect, it } from 'vitest';
import { fitZoom, saveAsDefaultPath, trimSaveDir, zoomIn, zoomOut } from '../../src/pages/editor/view';
import { editorKeyAction } from '../../src/pages/editor/keys';
import { inPlaceKeyAction } from '../../src/pages/inplace/keys';

describe('fit', () => {
  it.each([
    // 1100 / 3840 = 0.286…, 668 / 2160 = 0.309…: the smaller, rounded down
    [{ width: 3840, height: 2160 }, { width: 1132, height: 700 }, 0.28],
    [{ width: 400, height: 300 }, { width: 1132, height: 700 }, 1],
    [{ width: 400, height: 300 }, { width: 32, height: 700 }, 0.05],
    [{ width: 400, height: 300 }, { width: 20, height: 20 }, 0.05],
    // exactly whole hundredths stay (0.29 is not taken for 0.28999…)
    [{ width: 1000, height: 100 }, { width: 322, height: 700 }, 0.29],
    [null, { width: 1132, height: 700 }, 1],
    [{ width: 3840, height: 2160 }, { width: 0, height: 700 }, 1],
  ])('%j in %j fits at %f', (picture, viewport, want) => {
    expect(fitZoom(picture, viewport)).toBe(want);
  });
});

describe('zoom steps', () => {
  it.each([
    [1, 1.25, 0.75],
    [0.6, 0.75, 0.5],
    [0.05, 0.15, 0.1],
    [0.28, 0.5, 0.25],
    [4, 4, 3],
    [0.1, 0.15, 0.1],
    [0.6699, 0.75, 0.5],
    [5, 4, 4],
  ])('from %f: in %f, out %f', (from, up, down) => {
    expect(zoomIn(from)).toBe(up);
    expect(zoomOut(from)).toBe(down);
  });
});

describe('save-as default path', () => {
  const at = new Date(2026, 2, 7, 0, 0, 1);
  it.each([
    [{ saveDir: '/home/u/Shots/', filePrefix: 'Shot' }, '/home/u/Shots/Shot_2026-03-07_00-00-01.png'],
    [{ saveDir: '/home/u/Shots', filePrefix: '' }, '/home/u/Shots/Brenvik_2026-03-07_00-00-01.png'],
    [{ saveDir: '  /srv/a b//\t', filePrefix: 'x' }, '/srv/a b/x_2026-03-07_00-00-01.png'],
    [{ saveDir: '///', filePrefix: 'x' }, 'x_2026-03-07_00-00-01.png'],
    [{ saveDir: ' \u3000 ', filePrefix: 'x' }, 'x_2026-03-07_00-00-01.png'],
    [null, 'Brenvik_2026-03-07_00-00-01.png'],
  ])('%j gives %s', (settings, want) => {
    expect(saveAsDefaultPath(settings, at)).toBe(want);
  });

  it('trims what the backend trims, and nothing else', () => {
    expect(trimSaveDir('\u0085\u00a0/p\u2028')).toBe('/p');
    // a byte-order mark is no white space to the backend
    expect(trimSaveDir('\ufeff/p')).toBe('\ufeff/p');
  });
});

describe('page keys', () => {
  const k = (key: string, ctrlKey = false, shiftKey = false, code?: string) => ({ key, code, ctrlKey, shiftKey });
  it.each([
    [k('Enter'), 'copy', null],
    [k('Enter', true, true), 'copy', null],
    [k('c', true), 'copy', 'copy'],
    [k('s', true), 'save', 'save'],
    [k('S', true, true), 'saveAs', 'saveAs'],
    [k('e', true), 'edit', null],
    [k('Escape', false, true), 'close', 'close'],
    [k('=', true), null, 'zoomIn'],
    [k('+', true, true), null, 'zoomIn'],
    [k('-', true), null, 'zoomOut'],
    [k('0', true), null, 'fit'],
    [k('s'), null, null],
    [k('e'), null, null],
    [k('='), null, null],
    // Russian layout: the letters go by the physical key
    [k('с', true, false, 'KeyC'), 'copy', 'copy'],
    [k('ы', true, false, 'KeyS'), 'save', 'save'],
    [k('Ы', true, true, 'KeyS'), 'saveAs', 'saveAs'],
    [k('у', true, false, 'KeyE'), 'edit', null],
    [k('ы', false, false, 'KeyS'), null, null],
    // German layout: the signs go by the character, wherever their key sits
    [k('+', true, false, 'BracketRight'), null, 'zoomIn'],
    [k('-', true, false, 'Slash'), null, 'zoomOut'],
    [k('ß', true, false, 'Minus'), null, null],
  ])('%j: in place %s, editor %s', (e, inPlace, inEditor) => {
    expect(inPlaceKeyAction(e)).toBe(inPlace);
    expect(editorKeyAction(e)).toBe(inEditor);
  });
});
