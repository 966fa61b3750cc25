import { describe, expect, it } from 'vitest';
import { checkFailureText, updateLine } from '../../src/pages/settings/updateLine';
import type { UpdateStatus } from '../../src/types';

const status = (over: Partial<UpdateStatus>): UpdateStatus => ({
  currentVersion: '1.0.2',
  available: '',
  checkedAt: 0,
  phase: { phase: 'idle' },
  justUpdated: false,
  ...over,
});

// 2026-03-07 09:05:00 UTC, which is 10:05 in Berlin and 04:05 in New York.
const at = Date.UTC(2026, 2, 7, 9, 5) / 1000;
const now = new Date(Date.UTC(2026, 2, 7, 20, 0));

describe('update line', () => {
  it.each([
    ['unknown status', null, {}, 'Brenvik'],
    ['never checked', status({}), {}, 'Brenvik 1.0.2. Not checked yet.'],
    ['newer version', status({ available: '1.1.0', checkedAt: at }), {}, 'Brenvik 1.0.2. Version 1.1.0 is available.'],
    ['today, en-GB', status({ checkedAt: at }), { locale: 'en-GB', timeZone: 'UTC' }, 'Brenvik 1.0.2. Up to date, last checked today 09:05.'],
    ['today, local zone', status({ checkedAt: at }), { locale: 'de-DE', timeZone: 'Europe/Berlin' }, 'Brenvik 1.0.2. Up to date, last checked today 10:05.'],
    ['today, 12-hour locale', status({ checkedAt: at }), { locale: 'en-US', timeZone: 'UTC' }, 'Brenvik 1.0.2. Up to date, last checked today 09:05 AM.'],
    ['earlier day', status({ checkedAt: at - 86400 }), { locale: 'en-GB', timeZone: 'UTC' }, 'Brenvik 1.0.2. Up to date, last checked 6 Mar 2026.'],
    ['earlier day, en-US', status({ checkedAt: at - 86400 }), { locale: 'en-US', timeZone: 'UTC' }, 'Brenvik 1.0.2. Up to date, last checked Mar 6, 2026.'],
    // 20:00 UTC is already 8 March in Tokyo, so the 7th there is yesterday.
    ['other day in the local zone', status({ checkedAt: at }), { locale: 'en-GB', timeZone: 'Asia/Tokyo' }, 'Brenvik 1.0.2. Up to date, last checked 7 Mar 2026.'],
  ])('%s', (_name, s, fmt, want) => {
    expect(updateLine(s, now, fmt)).toBe(want);
  });
});

describe('a failed check', () => {
  const url = 'https://updates.example/version.json';
  it.each([
    [
      `Cannot reach ${url}: error sending request for url (${url})`,
      'The update server cannot be reached. Check the internet connection, then try again.',
    ],
    [`${url} answered 503 Service Unavailable`, 'The update server answered 503 Service Unavailable. Try again later.'],
    [`${url} answered 599 <unknown status code>`, 'The update server answered 599 <unknown status code>. Try again later.'],
    [
      `${url} is not a version manifest: error decoding response body for url (${url})`,
      'The update server sent an answer that is no version information. Try again later.',
    ],
    ['bad version latest: unexpected character', 'The update server sent an answer that is no version information. Try again later.'],
    ['An update is being installed.', 'An update is being installed.'],
    ['cannot write settings.json: No space left on device', 'cannot write settings.json: No space left on device'],
  ])('%s', (message, want) => {
    expect(checkFailureText(message)).toBe(want);
    expect(checkFailureText(message)).not.toContain(url);
  });

  it('the line says the check failed, whatever the last recorded check said', () => {
    const why = 'The update server cannot be reached. Check the internet connection, then try again.';
    expect(updateLine(status({}), now, {}, why)).toBe(`Brenvik 1.0.2. Check failed: ${why}`);
    expect(updateLine(status({ checkedAt: at }), now, {}, why)).toBe(`Brenvik 1.0.2. Check failed: ${why}`);
  });
});
