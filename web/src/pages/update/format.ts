/** Sizes in the update popover, decimal units. */
export function formatBytes(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)} MB`;
  if (n >= 1_000) return `${Math.round(n / 1_000)} KB`;
  return `${n} B`;
}

/** Whole percent of an install, or null while the total is unknown. */
export function progressPercent(received: number, total: number): number | null {
  return total > 0 ? Math.min(100, Math.round((received / total) * 100)) : null;
}

/** The line under the progress bar. */
export function progressText(received: number, total: number): string {
  const pct = progressPercent(received, total);
  return pct === null
    ? `${formatBytes(received)} downloaded`
    : `${pct}% – ${formatBytes(received)} of ${formatBytes(total)}`;
}
