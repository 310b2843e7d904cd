/** A row of the hosted table financials_client, as the client management page reads it. */
export interface ClientRow {
  id: string;
  name: string;
  firm_id: string;
  created_at: string;
}

export const CLIENTS_PER_PAGE = 10;

/** The rows whose name contains the search text, case-insensitively and anywhere in the name. */
export function filterClients<T extends { name: string }>(rows: readonly T[], search: string): T[] {
  const wanted = search.toLowerCase();
  return rows.filter((row) => row.name.toLowerCase().includes(wanted));
}

export function pageCount(filteredCount: number): number {
  return Math.ceil(filteredCount / CLIENTS_PER_PAGE);
}

/** The rows of one page (counted from 1); none when the page lies past the end. */
export function pageRows<T>(filtered: readonly T[], page: number): T[] {
  const first = (page - 1) * CLIENTS_PER_PAGE;
  return filtered.slice(first, first + CLIENTS_PER_PAGE);
}

/** What the footer says of a page: the first and last positions shown and the page indicator. */
export function pageSummary(filteredCount: number, page: number) {
  const pages = pageCount(filteredCount);
  return {
    from: Math.min(filteredCount, (page - 1) * CLIENTS_PER_PAGE + 1),
    to: Math.min(filteredCount, page * CLIENTS_PER_PAGE),
    of: filteredCount,
    pages: pages || 1,
    hasFooter: filteredCount > CLIENTS_PER_PAGE,
    canGoBack: page > 1,
    canGoOn: pages > 0 && page < pages,
  };
}

export const previousPage = (page: number) => Math.max(1, page - 1);
export const nextPage = (page: number, pages: number) => Math.min(pages, page + 1);
