import { describe, expect, it } from "vitest";
import { APP_FILTERS, filterCards, shownCatalogue, type AppFilter } from "./catalogue";

const titles = (filter: AppFilter, permitted: boolean) =>
  filterCards(shownCatalogue(permitted), filter).map((card) => card.title);
const positions = (filter: AppFilter) => {
  const all = shownCatalogue(false);
  return filterCards(all, filter).map((card) => all.indexOf(card) + 1);
};

describe("the apps catalogue", () => {
  it.each([
    ["Popular", [1, 2, 8, 10]],
    ["Featured", [3]],
    ["New", [4, 7, 9]],
    ["Beta", [5]],
    ["all", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
  ] as const)("the %s chip shows the catalogue's positions %j", (filter, shown) => {
    expect(positions(filter)).toEqual(shown);
  });

  it("shows the SQL editor sixth under All Apps to a permitted user, and under no other chip", () => {
    const all = titles("all", true);
    expect(all).toHaveLength(11);
    expect(all[5]).toBe("SQL Editor");
    expect(all.filter((title) => title !== "SQL Editor")).toEqual(titles("all", false));
    for (const { value } of APP_FILTERS.slice(1)) expect(titles(value, true)).toEqual(titles(value, false));
  });

  it("leaves the SQL editor out for everyone else", () => {
    expect(titles("all", false)).not.toContain("SQL Editor");
    expect(shownCatalogue(true).find((card) => card.title === "SQL Editor")).toMatchObject({
      href: "/apps/sql-editor",
      status: null,
      state: "Online",
    });
  });
});
