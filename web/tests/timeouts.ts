// One factor from the environment stretches every deadline of the page suite, as
// BRENVIK_TEST_TIMEOUT_SCALE does for the end-to-end and unit suites.
import type { Page } from 'playwright-core';

const factor = Number(process.env.BRENVIK_TEST_TIMEOUT_SCALE);
export const timeoutScale = Number.isFinite(factor) && factor > 1 ? factor : 1;

/** `ms` stretched by the suite's factor. */
export const scaled = (ms: number) => Math.round(ms * timeoutScale);

/** Resolves once the page has drawn two frames and run the tasks queued before it:
 * whatever an input or event set off has happened by then. */
export const pageSettled = (page: Page) =>
  page.evaluate(
    () => new Promise<void>((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 0)))),
  );
