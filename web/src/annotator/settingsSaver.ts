// Remembers the annotator's colour and stroke level: changes gather in one
// pending patch that is sent 400 ms after the last of them.
import { useRef } from 'react';
import { api } from '../api';
import type { SettingsPatch } from '../types';

export const SAVE_DELAY_MS = 400;

export class SettingsSaver {
  private pending: SettingsPatch = {};
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly send: (patch: SettingsPatch) => Promise<unknown>,
    private readonly delayMs = SAVE_DELAY_MS,
  ) {}

  schedule(patch: SettingsPatch): void {
    this.pending = { ...this.pending, ...patch };
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.delayMs);
  }

  private flush(): void {
    this.timer = null;
    const patch = this.pending;
    this.pending = {};
    if (Object.keys(patch).length === 0) return;
    this.send(patch).catch((err: unknown) => console.error('cannot save the annotation settings:', err));
  }
}

/** One saver per hook instance; a pending save still runs after the page stops showing it. */
export function useSettingsSaver(): SettingsSaver {
  const ref = useRef<SettingsSaver | null>(null);
  if (ref.current === null) ref.current = new SettingsSaver((patch) => api.updateSettings(patch));
  return ref.current;
}
