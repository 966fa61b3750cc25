// The ten tools in toolbar order, with their keys and icons.
import type { LucideIcon } from 'lucide-react';
import { ArrowUpRight, Circle, EyeOff, Hash, Highlighter, Minus, MousePointer2, Pencil, Square, Type } from 'lucide-react';
import type { ToolId } from './model';

export interface AnnotationTool {
  id: ToolId;
  label: string;
  key: string;
  Icon: LucideIcon;
}

export const annotationTools: readonly AnnotationTool[] = [
  { id: 'select', label: 'Select / move', key: 'V', Icon: MousePointer2 },
  { id: 'rect', label: 'Rectangle', key: 'R', Icon: Square },
  { id: 'ellipse', label: 'Ellipse', key: 'E', Icon: Circle },
  { id: 'arrow', label: 'Arrow', key: 'A', Icon: ArrowUpRight },
  { id: 'line', label: 'Line', key: 'L', Icon: Minus },
  { id: 'pen', label: 'Pen', key: 'P', Icon: Pencil },
  { id: 'text', label: 'Text', key: 'T', Icon: Type },
  { id: 'highlight', label: 'Highlight', key: 'H', Icon: Highlighter },
  { id: 'number', label: 'Numbered marker', key: 'N', Icon: Hash },
  { id: 'blur', label: 'Pixelate', key: 'B', Icon: EyeOff },
];
