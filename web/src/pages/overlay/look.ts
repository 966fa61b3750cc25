// The selection's look: dim, outline, handles and size label. Its one definition is
// look.json, from which the build also makes the native cover's header, so the
// cover that paints the selection before the page is in looks the same.
import look from './look.json';

const css = (rgb: readonly number[], alpha = 1) => `rgba(${rgb.join(', ')}, ${alpha})`;

export const DIM_COLOR = css(look.dim.rgb, look.dim.alpha);
export const OUTLINE = css(look.outline.rgb, look.outline.alpha);
/** Side of a handle square, and the hit distance around its centre. */
export const HANDLE_SIZE = look.handle.size;
export const HANDLE_FILL = css(look.handle.rgb);
export const HANDLE_OUTLINE = css(look.handle.outlineRgb, look.handle.outlineAlpha);
/** Height of a label box, and its padding around the text. */
export const LABEL_HEIGHT = look.label.height;
export const LABEL_PADDING = look.label.padding;
export const LABEL_RADIUS = look.label.radius;
export const LABEL_BG = css(look.label.rgb, look.label.alpha);
export const LABEL_TEXT = css(look.label.textRgb);
export const LABEL_FONT = `${look.label.fontSize}px -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif`;
