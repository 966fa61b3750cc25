export {
  ACCELERATOR_KEYS,
  BARE_KEYS,
  HeldLogoKeys,
  acceleratorFromKeyEvent,
  codeFromKey,
  isLogoKey,
  formatAccelerator,
  type KeyEventLike,
} from './accelerator';
export { COMPLAINT_MS, HotkeyField, MODIFIER_COMPLAINT, type HotkeyFieldProps } from './HotkeyField';
