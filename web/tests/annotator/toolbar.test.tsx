// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { annotationColors, AnnotationToolbar, type AnnotationToolbarProps } from '../../src/annotator';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function render(over: Partial<AnnotationToolbarProps> = {}) {
  const calls: [string, unknown][] = [];
  const cb = (name: string) => (v?: unknown) => calls.push([name, v]);
  const props: AnnotationToolbarProps = {
    floating: false,
    tool: 'arrow',
    color: '#ff3b30',
    strokeLevel: 3,
    zoom: 1,
    canUndo: true,
    canRedo: false,
    hasSelection: false,
    busy: false,
    onTool: cb('tool'),
    onColor: cb('color'),
    onStroke: cb('stroke'),
    onUndo: cb('undo'),
    onRedo: cb('redo'),
    onDelete: cb('delete'),
    onZoom: cb('zoom'),
    onFit: cb('fit'),
    onCopy: cb('copy'),
    onSave: cb('save'),
    onSaveAs: cb('saveAs'),
    onClose: cb('close'),
    ...over,
  };
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  act(() => root.render(<AnnotationToolbar {...props} />));
  const byTitle = (t: string) => el.querySelector<HTMLElement>(`[title="${t}"]`);
  const click = (t: string) => act(() => byTitle(t)!.click());
  return { el, calls, byTitle, click, unmount: () => act(() => root.unmount()) };
}

const toolTitles = [
  'Select / move (V)',
  'Rectangle (R)',
  'Ellipse (E)',
  'Arrow (A)',
  'Line (L)',
  'Pen (P)',
  'Text (T)',
  'Highlight (H)',
  'Numbered marker (N)',
  'Pixelate (B)',
];
const actionTitles = {
  edit: 'Open in the editor window (Ctrl/⌘+E)',
  save: 'Save to screenshots folder (Ctrl/⌘+S)',
  saveAs: 'Save as… (Ctrl/⌘+Shift+S)',
  copyFloating: 'Copy to clipboard and finish (Enter, Ctrl/⌘+C)',
  copyDocked: 'Copy to clipboard (Ctrl/⌘+C)',
  close: 'Close (Esc)',
};

describe('annotation toolbar layouts', () => {
  it.each([
    // layout, tool, rows, colours shown, zoom shown
    ['docked', 'arrow', 0, true, true],
    ['docked', 'select', 0, true, true],
    ['floating', 'arrow', 2, true, false],
    ['floating', 'select', 1, false, false],
    ['floating', null, 1, false, false],
  ] as const)('%s with tool %s', (layout, tool, rows, colours, zoom) => {
    const t = render({ floating: layout === 'floating', tool, onEdit: layout === 'floating' ? vi.fn() : undefined });
    const bar = t.el.firstElementChild as HTMLElement;
    expect(bar.className).toBe(layout === 'floating' ? 'toolbar floating' : 'toolbar');
    expect(bar.querySelectorAll('.toolbar-row')).toHaveLength(rows);
    expect(!!t.el.querySelector('.swatches')).toBe(colours);
    expect(!!t.el.querySelector('.sizes')).toBe(colours);
    expect(!!t.byTitle('Zoom in')).toBe(zoom);
    expect(!!t.el.querySelector('.zoom-label')).toBe(zoom);
    // tools in order, the current one active
    const tools = [...bar.querySelectorAll('button.tool-btn')].slice(0, 10);
    expect(tools.map((b) => b.getAttribute('title'))).toEqual(toolTitles);
    const activeTitle = { arrow: 'Arrow (A)', select: 'Select / move (V)' };
    expect(tools.filter((b) => b.classList.contains('active')).map((b) => b.getAttribute('title'))).toEqual(
      tool ? [activeTitle[tool]] : [],
    );
    expect(!!t.byTitle(actionTitles.edit)).toBe(layout === 'floating');
    expect(!!t.byTitle(layout === 'floating' ? actionTitles.copyFloating : actionTitles.copyDocked)).toBe(true);
    t.unmount();
  });

  it('docked order: tools, colours, sizes, history, zoom, spacer, actions', () => {
    const t = render();
    const kids = [...(t.el.firstElementChild as HTMLElement).children].map((c) =>
      c.classList.contains('tool-btn') ? c.getAttribute('title') : c.className,
    );
    expect(kids).toEqual([
      ...toolTitles,
      'sep',
      'swatches',
      'sep',
      'sizes',
      'sep',
      'Undo (Ctrl/⌘+Z)',
      'Redo (Ctrl/⌘+Shift+Z)',
      'Delete selected (Del)',
      'sep',
      'Zoom out',
      'zoom-label',
      'Zoom in',
      'Fit to window',
      'spacer',
      actionTitles.save,
      actionTitles.saveAs,
      actionTitles.copyDocked,
      actionTitles.close,
    ]);
    t.unmount();
  });
});

describe('annotation toolbar states', () => {
  it('a click on the current tool releases it only in the floating layout', () => {
    const docked = render({ tool: 'rect' });
    docked.click('Rectangle (R)');
    docked.click('Pen (P)');
    expect(docked.calls).toEqual([
      ['tool', 'rect'],
      ['tool', 'pen'],
    ]);
    docked.unmount();
    const floating = render({ floating: true, tool: 'rect' });
    floating.click('Rectangle (R)');
    floating.click('Pen (P)');
    expect(floating.calls).toEqual([
      ['tool', null],
      ['tool', 'pen'],
    ]);
    floating.unmount();
  });

  it('while busy only Close stays enabled among the actions', () => {
    const t = render({ floating: true, busy: true, onEdit: vi.fn() });
    const disabled = (title: string) => (t.byTitle(title) as HTMLButtonElement).disabled;
    expect(disabled(actionTitles.edit)).toBe(true);
    expect(disabled(actionTitles.save)).toBe(true);
    expect(disabled(actionTitles.saveAs)).toBe(true);
    expect(disabled(actionTitles.copyFloating)).toBe(true);
    expect(disabled(actionTitles.close)).toBe(false);
    expect(t.byTitle(actionTitles.copyFloating)!.className).toBe('tool-btn wide primary');
    expect(t.byTitle(actionTitles.copyFloating)!.textContent).toBe('Copy');
    expect(t.byTitle(actionTitles.edit)!.className).toBe('tool-btn');
    expect(t.byTitle(actionTitles.edit)!.textContent).toBe('');
    t.unmount();
  });

  it('history buttons follow canUndo, canRedo and the selection', () => {
    const t = render({ canUndo: false, canRedo: true, hasSelection: true });
    expect((t.byTitle('Undo (Ctrl/⌘+Z)') as HTMLButtonElement).disabled).toBe(true);
    expect((t.byTitle('Redo (Ctrl/⌘+Shift+Z)') as HTMLButtonElement).disabled).toBe(false);
    expect((t.byTitle('Delete selected (Del)') as HTMLButtonElement).disabled).toBe(false);
    t.click('Redo (Ctrl/⌘+Shift+Z)');
    t.click('Delete selected (Del)');
    t.click('Zoom out');
    t.click('Fit to window');
    expect(t.calls).toEqual([
      ['redo', undefined],
      ['delete', undefined],
      ['zoom', -1],
      ['fit', undefined],
    ]);
    t.unmount();
  });

  it('swatches: palette titles, the active one, and a custom colour marking only the custom swatch', () => {
    const t = render();
    const swatches = [...t.el.querySelectorAll('.swatch')];
    expect(swatches.map((s) => s.getAttribute('title'))).toEqual([...annotationColors, 'Custom colour']);
    expect(swatches.filter((s) => s.classList.contains('active')).map((s) => s.getAttribute('title'))).toEqual(['#ff3b30']);
    t.click('#34c759');
    expect(t.calls).toEqual([['color', '#34c759']]);
    t.unmount();
    const c = render({ color: '#123456' });
    const active = [...c.el.querySelectorAll('.swatch.active')];
    expect(active.map((s) => s.className)).toEqual(['swatch custom active']);
    expect(c.el.querySelector<HTMLInputElement>('.swatch.custom input[type="color"]')!.value).toBe('#123456');
    c.unmount();
  });

  it('size buttons: titles by base width, dots growing with the level, the zoom label rounded', () => {
    const t = render({ strokeLevel: 3, zoom: 0.286 });
    const sizes = [...t.el.querySelectorAll<HTMLElement>('.size-btn')];
    expect(sizes.map((b) => b.title)).toEqual([
      'Stroke 1 (2px) — key 1',
      'Stroke 2 (3px) — key 2',
      'Stroke 3 (4px) — key 3',
      'Stroke 4 (6px) — key 4',
      'Stroke 5 (8px) — key 5',
    ]);
    expect(sizes.map((b) => b.classList.contains('active'))).toEqual([false, false, true, false, false]);
    expect(sizes.map((b) => b.querySelector('i')!.style.width)).toEqual(['8px', '10px', '12px', '14px', '16px']);
    expect(t.el.querySelector('.zoom-label')!.textContent).toBe('29%');
    act(() => sizes[4].click());
    expect(t.calls).toEqual([['stroke', 5]]);
    t.unmount();
    const noZoom = render({ zoom: undefined });
    expect(noZoom.el.querySelector('.zoom-label')!.textContent).toBe('100%');
    noZoom.unmount();
  });

  it('a press on the toolbar keeps the keyboard focus where it is', () => {
    const t = render();
    const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    act(() => {
      t.byTitle(actionTitles.save)!.dispatchEvent(e);
    });
    expect(e.defaultPrevented).toBe(true);
    t.unmount();
  });
});
