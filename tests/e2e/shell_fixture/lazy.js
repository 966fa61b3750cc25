export const lazyValue = 'lazy module loaded';
