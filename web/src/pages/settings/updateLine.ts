import type { UpdateStatus } from '../../types';

/** Locale and time zone of the formatted times; the user's own when left out. */
export interface TimeFormat {
  locale?: string;
  timeZone?: string;
}

function dayKey(d: Date, timeZone?: string): string {
  return new Intl.DateTimeFormat('en-US', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(d);
}

/** When the last check ran: "today 09:05" on the same local day, else the date alone. */
export function formatCheckedAt(checkedAt: number, now: Date, fmt: TimeFormat = {}): string {
  const when = new Date(checkedAt * 1000);
  const { locale, timeZone } = fmt;
  if (dayKey(when, timeZone) === dayKey(now, timeZone)) {
    return `today ${when.toLocaleTimeString(locale, { timeZone, hour: '2-digit', minute: '2-digit' })}`;
  }
  return when.toLocaleDateString(locale, { timeZone, day: 'numeric', month: 'short', year: 'numeric' });
}

/** The line beside the update buttons, from the latest update status. */
export function updateLine(status: UpdateStatus | null, now: Date, fmt: TimeFormat = {}): string {
  // Until the status arrives there is no version to name yet.
  if (!status) return 'Brenvik';
  const head = `Brenvik ${status.currentVersion}. `;
  if (status.available) return `${head}Version ${status.available} is available.`;
  if (status.checkedAt !== 0) return `${head}Up to date, last checked ${formatCheckedAt(status.checkedAt, now, fmt)}.`;
  return `${head}Not checked yet.`;
}
