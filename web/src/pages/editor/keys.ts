// The editor window's own keys, read after the annotator declined a key.
import { shortcutChar, type PageKey } from '../../annotator/keys';

export type EditorAction = 'copy' | 'save' | 'saveAs' | 'zoomIn' | 'zoomOut' | 'fit' | 'close';

export function editorKeyAction(e: PageKey): EditorAction | null {
  if (e.key === 'Escape') return 'close';
  if (!e.ctrlKey) return null;
  switch (shortcutChar(e)) {
    case 'c':
      return 'copy';
    case 's':
      return e.shiftKey ? 'saveAs' : 'save';
    case '=':
    case '+':
      return 'zoomIn';
    case '-':
      return 'zoomOut';
    case '0':
      return 'fit';
    default:
      return null;
  }
}
