// Mounting pages in jsdom without a testing library: createRoot under act().
import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  root: HTMLElement;
  unmount(): void;
}

/** Renders and lets the mount's promises settle. */
export async function mount(el: ReactElement): Promise<Mounted> {
  const host = document.createElement('div');
  document.body.appendChild(host);
  let root!: Root;
  await act(async () => {
    root = createRoot(host);
    root.render(el);
  });
  await settle();
  return {
    root: host,
    unmount() {
      act(() => root.unmount());
      host.remove();
    },
  };
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await act(async () => {});
}

export async function click(el: Element | null): Promise<void> {
  if (!el) throw new Error('nothing to click');
  await act(async () => {
    (el as HTMLElement).click();
  });
  await settle();
}

/** Types a new value into a controlled input the way React notices it. */
export async function type(input: Element | null, value: string): Promise<void> {
  if (!(input instanceof HTMLInputElement)) throw new Error('not an input');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function button(root: HTMLElement, text: string): HTMLButtonElement {
  const b = [...root.querySelectorAll('button')].find((x) => x.textContent === text);
  if (!b) throw new Error(`no button "${text}"`);
  return b;
}

/** The control inside the label whose caption is `caption`. */
export function control(root: HTMLElement, caption: string): HTMLInputElement {
  const label = [...root.querySelectorAll('label')].find(
    (l) => l.querySelector('span')?.textContent === caption,
  );
  const input = label?.querySelector('input');
  if (!input) throw new Error(`no control "${caption}"`);
  return input;
}

export async function focusWindow(): Promise<void> {
  await act(async () => {
    window.dispatchEvent(new FocusEvent('focus'));
  });
  await settle();
}
