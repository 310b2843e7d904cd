/** The shown progress of a run that reports none: a start, then small random steps that stop short of the end. */
export const PROGRESS_START = 5;
export const PROGRESS_CEILING = 85;
export const PROGRESS_TICK_MS = 2000;

/** The next value, `random` in [0, 1). */
export function nextProgress(current: number, random: number): number {
  return Math.min(PROGRESS_CEILING, current + random * 5);
}
