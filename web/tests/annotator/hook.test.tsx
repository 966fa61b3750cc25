// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAnnotator, type Annotator, type AnnotatorOptions } from '../../src/annotator';
import { installFakeBridge, type FakeBridge } from '../fake-bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Nodes as the canvas library hands them to the pointer handlers.
const stageNode = { getType: () => 'Stage', id: () => '', getParent: () => null, getClassName: () => 'Stage', findAncestor: () => null };
const shapeNode = (id: string) => ({
  getType: () => 'Shape',
  id: () => id,
  getParent: () => stageNode,
  getClassName: () => 'Rect',
  findAncestor: () => null,
});

function mount(initial: AnnotatorOptions) {
  let current: Annotator | null = null;
  let opts = initial;
  function Probe({ o }: { o: AnnotatorOptions }) {
    current = useAnnotator(o);
    return null;
  }
  const root: Root = createRoot(document.createElement('div'));
  act(() => root.render(<Probe o={opts} />));
  const pos = { x: 0, y: 0 };
  // Events with a client position are placed against the content's box at (5, 5).
  const fakeStage = { getPointerPosition: () => ({ ...pos }), content: { getBoundingClientRect: () => ({ left: 5, top: 5 }) } };
  const a = () => {
    (current!.stageRef as { current: unknown }).current = fakeStage;
    return current!;
  };
  const ev = (target: object = stageNode, button = 0) =>
    ({ target, evt: { button, preventDefault: vi.fn() } }) as unknown as Parameters<Annotator['onMouseDown']>[0];
  return {
    a,
    rerender(o: Partial<AnnotatorOptions>) {
      opts = { ...opts, ...o };
      act(() => root.render(<Probe o={opts} />));
    },
    run(fn: (a: Annotator) => void) {
      act(() => fn(a()));
    },
    drag(x1: number, y1: number, x2: number, y2: number) {
      Object.assign(pos, { x: x1, y: y1 });
      act(() => a().onMouseDown(ev()));
      Object.assign(pos, { x: x2, y: y2 });
      act(() => a().onMouseMove(ev()));
      act(() => a().onMouseUp(ev()));
    },
    click(x: number, y: number, target: object = stageNode, button = 0) {
      Object.assign(pos, { x, y });
      act(() => a().onMouseDown(ev(target, button)));
      act(() => a().onMouseUp(ev(target, button)));
    },
    key(key: string, mods: Partial<Record<'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey', boolean>> = {}) {
      const e = { key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods, preventDefault: vi.fn() };
      let consumed = false;
      act(() => {
        consumed = a().handleKey(e);
      });
      return { consumed, prevented: e.preventDefault.mock.calls.length > 0 };
    },
    unmount: () => act(() => root.unmount()),
  };
}

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge({ answers: { update_settings: {} } });
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe('drawing through the pointer handlers', () => {
  it('gives the pen every position of a coalesced pointer move, and each once', () => {
    const h = mount({ width: 400, height: 300, scale: 1, pixelRatio: 1, initialTool: 'pen' });
    const at = (x: number, y: number) => ({ clientX: x + 5, clientY: y + 5 });
    const move = (points: [number, number][], coalesced: boolean) => {
      const last = at(...points[points.length - 1]);
      const evt = { ...last, button: 0, getCoalescedEvents: () => (coalesced ? points.map((p) => at(...p)) : []) };
      h.run((a) => a.onPointerMove({ target: stageNode, evt } as never));
      // the mouse event the engine sends after the pointer event, for the last position only
      h.run((a) => a.onMouseMove({ target: stageNode, evt: { ...last, button: 0 } } as never));
    };
    h.run((a) => a.onMouseDown({ target: stageNode, evt: { ...at(10, 10), button: 0, preventDefault: vi.fn() } } as never));
    move([[20, 40], [30, 10], [40, 40]], true);
    // an engine without the list, or a replayed event with an empty one: the event itself
    move([[50, 10]], false);
    expect(h.a().draft).toMatchObject({ type: 'pen', points: [10, 10, 20, 40, 30, 10, 40, 40, 50, 10] });
    h.run((a) => a.onMouseUp());
    expect(h.a().shapes).toEqual([expect.objectContaining({ type: 'pen', points: [10, 10, 20, 40, 30, 10, 40, 40, 50, 10] })]);
    h.unmount();
  });

  it('takes pen moves from mouse events where no pointer event comes', () => {
    const h = mount({ width: 400, height: 300, scale: 1, pixelRatio: 1, initialTool: 'pen' });
    h.drag(10, 10, 60, 30);
    expect(h.a().shapes).toEqual([expect.objectContaining({ type: 'pen', points: [10, 10, 60, 30] })]);
    h.unmount();
  });

  it('works in image pixels: pointer ÷ scale, widths × pixel ratio', () => {
    const h = mount({ width: 400, height: 300, scale: 0.5, pixelRatio: 2, initialTool: 'rect' });
    h.drag(60, 40, 10, 10);
    expect(h.a().shapes).toEqual([
      expect.objectContaining({ type: 'rect', x: 20, y: 20, width: 100, height: 60, strokeWidth: 8, color: '#ff3b30' }),
    ]);
    expect(h.a().draft).toBeNull();
    // a box 2 image pixels high is dropped, and so is a pen click
    h.drag(10, 10, 100, 11);
    h.run((a) => a.setTool('pen'));
    h.click(50, 50);
    expect(h.a().shapes).toHaveLength(1);
    expect(h.a().history.canUndo).toBe(true);
    h.unmount();
  });

  it('only the primary button draws; no tool ignores the pointer', () => {
    const h = mount({ width: 100, height: 100, scale: 1, initialTool: null });
    h.drag(10, 10, 50, 50);
    h.run((a) => a.setTool('ellipse'));
    h.click(10, 10, stageNode, 2);
    h.drag(10, 10, 50, 50);
    expect(h.a().shapes.map((s) => s.type)).toEqual(['ellipse']);
    h.unmount();
  });

  it('markers count the markers present and are never renumbered', () => {
    const h = mount({ width: 200, height: 200, scale: 1, initialTool: 'number' });
    h.click(10, 10);
    h.click(20, 20);
    h.click(30, 30);
    const second = h.a().shapes[1].id;
    h.run((a) => a.setTool('select'));
    h.click(20, 20, shapeNode(second));
    expect(h.a().selectedId).toBe(second);
    h.run((a) => a.deleteSelected());
    h.run((a) => a.setTool('number'));
    h.click(40, 40);
    expect(h.a().shapes.map((s) => (s.type === 'number' ? s.n : 0))).toEqual([1, 3, 3]);
    expect(h.a().shapes[2]).toMatchObject({ radius: 14 });
    h.unmount();
  });

  it('a press on empty canvas clears the selection with any button', () => {
    const h = mount({ width: 200, height: 200, scale: 1, initialTool: 'rect' });
    h.drag(10, 10, 60, 60);
    const id = h.a().shapes[0].id;
    h.run((a) => a.setTool('select'));
    h.click(30, 30, shapeNode(id));
    expect(h.a().selectedId).toBe(id);
    h.click(150, 150, stageNode, 2);
    expect(h.a().selectedId).toBeNull();
    h.click(30, 30, shapeNode(id));
    h.run((a) => a.setTool('arrow'));
    expect(h.a().selectedId).toBeNull();
    h.unmount();
  });
});

describe('text', () => {
  it('is placed empty, edited, trimmed at its end, and undone in two steps', () => {
    const h = mount({ width: 300, height: 200, scale: 1, pixelRatio: 2, initialTool: 'text' });
    h.click(15, 25);
    const t = h.a().shapes[0];
    expect(t).toMatchObject({ type: 'text', text: '', x: 15, y: 25, fontSize: 48, strokeWidth: 8 });
    expect(h.a().editingId).toBe(t.id);
    expect(h.a().editingShape?.id).toBe(t.id);
    expect(h.key('r').consumed).toBe(true);
    expect(h.a().tool).toBe('text');
    h.run((a) => a.commitText('two words  \n '));
    expect(h.a().shapes[0]).toMatchObject({ text: 'two words' });
    expect(h.a().editingId).toBeNull();
    h.run((a) => a.history.undo());
    expect(h.a().shapes[0]).toMatchObject({ text: '' });
    h.run((a) => a.history.undo());
    expect(h.a().shapes).toEqual([]);
    h.unmount();
  });

  it('only blanks and line breaks remove the text', () => {
    const h = mount({ width: 300, height: 200, scale: 1, initialTool: 'text' });
    h.click(15, 25);
    h.run((a) => a.commitText(' \n\t \n'));
    expect(h.a().shapes).toEqual([]);
    expect(h.a().history.canUndo).toBe(true);
    h.unmount();
  });

  it('an undo that removes the edited text ends the editing and its late commit changes nothing', () => {
    const h = mount({ width: 300, height: 200, scale: 1, initialTool: 'text' });
    h.click(15, 25);
    h.run((a) => a.history.undo());
    expect(h.a().editingId).toBeNull();
    expect(h.a().history.canRedo).toBe(true);
    // the field reports its text as it goes away: the redo list must survive
    h.run((a) => a.commitText('late'));
    expect(h.a().history.canRedo).toBe(true);
    expect(h.a().shapes).toEqual([]);
    h.unmount();
  });
});

describe('keys through the hook', () => {
  it('Escape first clears the selection, then reaches the page', () => {
    const h = mount({ width: 200, height: 200, scale: 1, initialTool: 'rect' });
    h.drag(10, 10, 60, 60);
    h.run((a) => a.setTool('select'));
    h.click(30, 30, shapeNode(h.a().shapes[0].id));
    expect(h.key('Escape')).toEqual({ consumed: true, prevented: true });
    expect(h.a().selectedId).toBeNull();
    expect(h.key('Escape')).toEqual({ consumed: false, prevented: false });
    h.unmount();
  });

  it('Delete removes the selection in one step; Ctrl+Z brings it back; digits set the level', () => {
    // The level change leaves a save pending: on the fake clock it ends with this test
    // instead of reaching a later test's bridge whenever the real 400 ms run out.
    vi.useFakeTimers();
    const h = mount({ width: 200, height: 200, scale: 1, initialTool: 'line' });
    h.drag(10, 10, 60, 60);
    h.run((a) => a.setTool('select'));
    h.click(30, 30, shapeNode(h.a().shapes[0].id));
    h.key('Delete');
    expect(h.a().shapes).toEqual([]);
    h.key('z', { ctrlKey: true });
    expect(h.a().shapes).toHaveLength(1);
    expect(h.key('5')).toEqual({ consumed: true, prevented: false });
    expect(h.a().strokeLevel).toBe(5);
    expect(h.a().strokeWidth).toBe(8);
    expect(h.a().shapes[0].strokeWidth).toBe(4);
    h.unmount();
  });
});

describe('colour and stroke reach the settings', () => {
  it('three colours within 400 ms send one update with the last; colour and level share a patch', async () => {
    vi.useFakeTimers();
    const h = mount({ width: 100, height: 100, scale: 1 });
    h.run((a) => a.setColor('#ff9500'));
    h.run((a) => a.setColor('#34c759'));
    h.run((a) => a.setColor('#0a84ff'));
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.callsOf('update_settings').map((c) => c.args)).toEqual([{ patch: { annotationColor: '#0a84ff' } }]);
    h.run((a) => a.setStrokeLevel(4.5));
    h.run((a) => a.setColor('#123abc'));
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.callsOf('update_settings')[1].args).toEqual({ patch: { annotationStroke: 5, annotationColor: '#123abc' } });
    h.unmount();
  });

  it('initial values that arrive later are taken without saving', async () => {
    vi.useFakeTimers();
    const h = mount({ width: 100, height: 100, scale: 1 });
    expect([h.a().color, h.a().strokeLevel, h.a().tool]).toEqual(['#ff3b30', 3, 'arrow']);
    h.rerender({ initialColor: '#bf5af2', initialStrokeLevel: 1 });
    expect([h.a().color, h.a().strokeLevel]).toEqual(['#bf5af2', 1]);
    h.rerender({ initialColor: '', initialStrokeLevel: 0 });
    expect([h.a().color, h.a().strokeLevel]).toEqual(['#bf5af2', 1]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('update_settings')).toEqual([]);
    h.unmount();
  });
});

describe('reset and export', () => {
  it('reset empties shapes and history but keeps tool, colour and level', () => {
    const h = mount({ width: 100, height: 100, scale: 1, initialTool: 'rect', initialColor: '#34c759' });
    h.drag(10, 10, 60, 60);
    h.run((a) => a.reset());
    expect(h.a().shapes).toEqual([]);
    expect(h.a().history.canUndo).toBe(false);
    expect([h.a().tool, h.a().color]).toEqual(['rect', '#34c759']);
    h.unmount();
  });

  it('an encoder that yields nothing fails with "toBlob failed" and the transformer comes back', async () => {
    const h = mount({ width: 300, height: 200, scale: 0.67 });
    const a = h.a();
    const asked: unknown[] = [];
    const shown: boolean[] = [];
    let visible = true;
    (a.stageRef as { current: unknown }).current = {
      scaleX: () => 0.67,
      toCanvas: (cfg: unknown) => {
        asked.push({ cfg, transformerVisible: visible });
        return { toBlob: (cb: (b: Blob | null) => void) => setTimeout(() => cb(null), 0) };
      },
    };
    (a.trRef as { current: unknown }).current = {
      visible: (v?: boolean) => {
        if (v === undefined) return visible;
        visible = v;
        shown.push(v);
        return undefined;
      },
      getLayer: () => ({ batchDraw: () => {} }),
    };
    const done = a.renderPng();
    expect(visible).toBe(false);
    await expect(done).rejects.toThrow('toBlob failed');
    expect(shown).toEqual([false, true]);
    expect(asked).toEqual([
      { cfg: { x: 0, y: 0, width: 300.5 * 0.67, height: 200.5 * 0.67, pixelRatio: 1 / 0.67 }, transformerVisible: false },
    ]);
    h.unmount();
  });

  it('without a canvas the export fails with "nothing to export"', async () => {
    const h = mount({ width: 100, height: 100, scale: 1 });
    const a = h.a();
    (a.stageRef as { current: unknown }).current = null;
    await expect(a.renderPng()).rejects.toThrow('nothing to export');
    h.unmount();
  });
});
