/**
 * Counts the extractions and imports finished in this visit. Either may store newer reports, so a report read
 * before the count last moved may be out of date.
 */
let finished = 0;

/** Called when an extraction or import has finished, whatever its outcome (a failed run may have stored some). */
export function reportsChanged(): void {
  finished += 1;
}

/** How many extractions and imports have finished so far. */
export function reportsRound(): number {
  return finished;
}
