import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatElapsed } from '../../src/pages/recorder/format';
import { formatBytes, progressPercent, progressText } from '../../src/pages/update/format';
import { fileTimestamp } from '../../src/time';

describe('fileTimestamp', () => {
  let savedTz: string | undefined;
  beforeAll(() => {
    savedTz = process.env.TZ;
    process.env.TZ = 'Europe/Berlin';
  });
  afterAll(() => {
    if (savedTz === undefined) delete process.env.TZ;
    else process.env.TZ = savedTz;
  });

  it.each([
    ['one second past local midnight', '2026-03-06T23:00:01Z', '2026-03-07_00-00-01'],
    ['single-digit fields', '2026-03-07T08:05:02Z', '2026-03-07_09-05-02'],
    ['24-hour clock, summer time', '2026-07-31T21:59:59Z', '2026-07-31_23-59-59'],
    ['new year locally, old year in UTC', '2026-12-31T23:30:00Z', '2027-01-01_00-30-00'],
  ])('%s', (_name, instant, expected) => {
    expect(fileTimestamp(new Date(instant))).toBe(expected);
  });

  it('defaults to now', () => {
    expect(fileTimestamp()).toMatch(/^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$/);
  });
});

describe('formatElapsed', () => {
  it.each([
    [0, '00:00'],
    [999, '00:00'],
    [61_500, '01:01'],
    [65_000, '01:05'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [36_061_000, '10:01:01'],
    [-5_000, '00:00'],
    [Number.NaN, '00:00'],
  ])('%d ms → %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe('formatBytes and the install progress', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1_000, '1 KB'],
    [1_499, '1 KB'],
    [1_500, '2 KB'],
    [340_000, '340 KB'],
    [1_000_000, '1.0 MB'],
    [12_345_678, '12.3 MB'],
  ])('%d bytes → %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    [340_000, 0, null, '340 KB downloaded'],
    [5_200_000, 12_300_000, 42, '42% – 5.2 MB of 12.3 MB'],
    [2_000_000, 2_000_000, 100, '100% – 2.0 MB of 2.0 MB'],
    [3_000_000, 2_000_000, 100, '100% – 3.0 MB of 2.0 MB'],
    [0, 2_000_000, 0, '0% – 0 B of 2.0 MB'],
  ])('received %d of %d', (received, total, pct, text) => {
    expect(progressPercent(received, total)).toBe(pct);
    expect(progressText(received, total)).toBe(text);
  });
});
