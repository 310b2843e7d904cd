import { reportsRound } from "./changes";
import { fetchReportData } from "./fetch";
import type { SectionData, SectionKey } from "./sections";

/**
 * The section reads of this visit, kept per client, firm and section so that a switch back shows its section at
 * once instead of reading it again. A finished extraction or import may have stored newer reports: from then on
 * every answer kept before it is outdated, still shown at once but read again.
 */

/** A kept answer remembers how many extractions and imports had finished when its read began. */
type Kept = { data: unknown; round: number };
const kept = new Map<string, Kept>();
/** The read of a section under way, shared by whoever asks for the same section meanwhile. */
const reading = new Map<string, { round: number; answer: Promise<unknown> }>();

const idOf = (clientId: string, firmId: string, key: SectionKey) => JSON.stringify([clientId, firmId, key]);

export type KeptReport<K extends SectionKey> = {
  data: SectionData[K];
  /** false once an extraction or import has finished after its read began */
  current: boolean;
};

/** The answer kept for a client's section, if any. */
export function keptReport<K extends SectionKey>(clientId: string, firmId: string, key: K): KeptReport<K> | undefined {
  const entry = kept.get(idOf(clientId, firmId, key));
  return entry && { data: entry.data as SectionData[K], current: entry.round === reportsRound() };
}

/**
 * Reads a client's section and keeps what it finds; an answer without a report is not kept, so that the next
 * visit asks again. A read that began before the latest extraction or import is not shared with a later caller.
 */
export function readReport<K extends SectionKey>(clientId: string, firmId: string, key: K): Promise<SectionData[K] | null> {
  const id = idOf(clientId, firmId, key);
  const under = reading.get(id);
  if (under && under.round === reportsRound()) return under.answer as Promise<SectionData[K] | null>;
  const began = reportsRound();
  const answer = fetchReportData(clientId, firmId, key).then((data) => {
    if (reading.get(id)?.answer === answer) reading.delete(id);
    // an older read finishing late never replaces what a newer one kept
    const previous = kept.get(id);
    if (!previous || previous.round <= began) {
      if (data) kept.set(id, { data, round: began });
      else kept.delete(id);
    }
    return data;
  });
  reading.set(id, { round: began, answer });
  return answer;
}
