import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { HeldLogoKeys, acceleratorFromKeyEvent, formatAccelerator, isLogoKey } from './accelerator';

export const MODIFIER_COMPLAINT = 'Add a modifier: Ctrl, Alt, Shift or Win';
export const COMPLAINT_MS = 2500;

// Pressing one of these alone is the start of a combination, not a mistake
// (the logo key too, whatever the engine calls it).
const SILENT_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'CapsLock']);

export interface HotkeyFieldProps {
  value: string;
  onChange: (accelerator: string) => void;
  placeholder: string;
}

/** Records a key combination while focused; shows the formatted accelerator otherwise. */
export function HotkeyField({ value, onChange, placeholder }: HotkeyFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [recording, setRecording] = useState(false);
  const [complaint, setComplaint] = useState<string | null>(null);
  const logo = useRef(new HeldLogoKeys());

  const dropComplaint = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    setComplaint(null);
  };

  useEffect(() => () => clearTimeout(timer.current), []);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    logo.current.keyDown(e);
    if (!recording) return;
    e.preventDefault();
    if (e.key === 'Escape') {
      input.current?.blur();
      return;
    }
    if (e.key === 'Backspace' || e.key === 'Delete') {
      dropComplaint();
      onChange('');
      return;
    }
    const accelerator = acceleratorFromKeyEvent(logo.current.complete(e));
    if (accelerator !== null) {
      dropComplaint();
      onChange(accelerator);
      input.current?.blur();
      return;
    }
    if (SILENT_KEYS.has(e.key) || isLogoKey(e)) return;
    clearTimeout(timer.current);
    setComplaint(MODIFIER_COMPLAINT);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      setComplaint(null);
    }, COMPLAINT_MS);
  };

  const classes = ['hotkey-field', recording && 'recording', recording && complaint && 'invalid'].filter(Boolean).join(' ');

  return (
    <div className={classes}>
      <input
        ref={input}
        type="text"
        readOnly
        value={recording ? '' : formatAccelerator(value)}
        placeholder={recording ? (complaint ?? 'Press keys…') : placeholder}
        onFocus={() => setRecording(true)}
        onBlur={() => {
          logo.current.clear();
          setRecording(false);
          dropComplaint();
        }}
        onKeyDown={onKeyDown}
        onKeyUp={(e) => logo.current.keyUp(e)}
      />
      {value !== '' && !recording && (
        <button type="button" className="ghost" title="Clear" onClick={() => onChange('')}>
          ✕
        </button>
      )}
    </div>
  );
}
