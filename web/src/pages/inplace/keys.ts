// The in-place annotator's own keys, read after the annotator declined a key.
import { shortcutChar, type PageKey } from '../../annotator/keys';

export type InPlaceAction = 'copy' | 'save' | 'saveAs' | 'edit' | 'close';

export function inPlaceKeyAction(e: PageKey): InPlaceAction | null {
  if (e.key === 'Enter') return 'copy';
  if (e.key === 'Escape') return 'close';
  if (!e.ctrlKey) return null;
  switch (shortcutChar(e)) {
    case 'c':
      return 'copy';
    case 's':
      return e.shiftKey ? 'saveAs' : 'save';
    case 'e':
      return 'edit';
    default:
      return null;
  }
}
