// Fixed values of the page bundle.

/** The product's download page, opened by the update popover. */
export const downloadPageUrl = 'https://brenvik.dev/download';
