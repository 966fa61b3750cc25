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

/**
 * What a failed check tells the user. The backend's message names the URL and the
 * HTTP client's error, itself ending in the URL again: of use in the log, not to
 * someone deciding what to do next.
 */
export function checkFailureText(message: string): string {
  if (/^Cannot reach /.test(message)) {
    return 'The update server cannot be reached. Check the internet connection, then try again.';
  }
  const answered = / answered (\d{3}\b.*)$/.exec(message);
  if (answered) return `The update server answered ${answered[1]}. Try again later.`;
  if (/ is not a version manifest: |^bad version /.test(message)) {
    return 'The update server sent an answer that is no version information. Try again later.';
  }
  return message;
}

/** The line beside the update buttons; `failure` is the last check's failure, if it failed. */
export function updateLine(status: UpdateStatus | null, now: Date, fmt: TimeFormat = {}, failure?: string): string {
  // Until the status arrives there is no version to name yet.
  if (!status) return failure ? `Brenvik. Check failed: ${failure}` : 'Brenvik';
  const head = `Brenvik ${status.currentVersion}. `;
  if (failure) return `${head}Check failed: ${failure}`;
  if (status.available) return `${head}Version ${status.available} is available.`;
  if (status.checkedAt !== 0) return `${head}Up to date, last checked ${formatCheckedAt(status.checkedAt, now, fmt)}.`;
  return `${head}Not checked yet.`;
}
