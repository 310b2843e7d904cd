import { describe, expect, it } from "vitest";
import { filterClients, nextPage, pageCount, pageRows, pageSummary, previousPage } from "./list";

const named = (...names: string[]) => names.map((name) => ({ name }));
const numbered = (count: number) => Array.from({ length: count }, (_, i) => ({ name: `Client ${i + 1}` }));

describe("filterClients", () => {
  const rows = named("Acme Traders", "Bharat Textiles", "Coastal Foods", "ACME Exports");
  it.each([
    ["", ["Acme Traders", "Bharat Textiles", "Coastal Foods", "ACME Exports"]],
    ["acme", ["Acme Traders", "ACME Exports"]],
    ["TEXT", ["Bharat Textiles"]],
    ["al fo", ["Coastal Foods"]],
    ["zzz", []],
  ])("%j keeps %j", (search, expected) => {
    expect(filterClients(rows, search).map((row) => row.name)).toEqual(expected);
  });
});

describe("paging", () => {
  it.each([
    // filtered count, page, from, to, pages shown, footer, back, on
    [0, 1, 0, 0, 1, false, false, false],
    [10, 1, 1, 10, 1, false, false, false],
    [11, 1, 1, 10, 2, true, false, true],
    [11, 2, 11, 11, 2, true, true, false],
    [25, 3, 21, 25, 3, true, true, false],
  ])("%i clients on page %i: %i to %i, %i pages", (count, page, from, to, pages, hasFooter, canGoBack, canGoOn) => {
    expect(pageSummary(count, page)).toEqual({ from, to, of: count, pages, hasFooter, canGoBack, canGoOn });
  });

  it("shows at most ten rows of the page, in order", () => {
    const rows = numbered(25);
    expect(pageCount(rows.length)).toBe(3);
    expect(pageRows(rows, 1)).toHaveLength(10);
    expect(pageRows(rows, 3).map((row) => row.name)).toEqual(["Client 21", "Client 22", "Client 23", "Client 24", "Client 25"]);
    expect(pageRows(rows, 4)).toEqual([]);
  });

  it("keeps the page buttons within the pages", () => {
    expect([previousPage(1), previousPage(3)]).toEqual([1, 2]);
    expect([nextPage(3, 3), nextPage(2, 3)]).toEqual([3, 3]);
  });
});
