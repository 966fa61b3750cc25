export {
  ACCELERATOR_KEYS,
  BARE_KEYS,
  acceleratorFromKeyEvent,
  codeFromKey,
  formatAccelerator,
  type KeyEventLike,
} from './accelerator';
export { COMPLAINT_MS, HotkeyField, MODIFIER_COMPLAINT, type HotkeyFieldProps } from './HotkeyField';
