import { describe, expect, it } from 'vitest';
import { updateLine } from '../../src/pages/settings/updateLine';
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
