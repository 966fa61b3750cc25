const two = (n: number) => String(n).padStart(2, '0');

/** Timer text of the recording bar: [h:]mm:ss, hours without a leading zero. */
export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000)) || 0;
  const h = Math.floor(s / 3600);
  const mmss = `${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return h !== 0 ? `${h}:${mmss}` : mmss;
}
