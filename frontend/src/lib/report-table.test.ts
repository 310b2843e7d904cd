import { afterEach, describe, expect, it, vi } from "vitest";
import {
  cellText,
  columnHeader,
  columnTotals,
  exportFileName,
  exportSheet,
  isAmountColumn,
  periodTotals,
  tableColumns,
  tableRows,
  totalsRowTexts,
  type ReportRow,
} from "./report-table";

const accounts: ReportRow[] = [
  { account_name: "Capital", credit: 150000, debit: 0 },
  { account_name: "Cash", credit: 0, debit: 100000.5 },
  { account_name: "Sales", credit: 25000, debit: 74999.5 },
];

// bills start with their amount, a numeric first column
const bills: ReportRow[] = [
  { amount: 1000, date: "1-Apr-2025", overdue_days: 3, party: "=HYPERLINK(\"x\")" },
  { amount: 2500.25, date: null, overdue_days: 0, party: "Beta" },
];

function screenTable(rows: ReportRow[], given = {}) {
  const columns = tableColumns(rows);
  return { headers: columns.map((c) => c.header), totals: totalsRowTexts(columns, columnTotals(rows, columns, given)) };
}

// a profit and loss side: each group line, then its ledgers, whose amounts the group's already holds
const income: ReportRow[] = [
  { credit: 500000, debit: 0, is_group: true, is_ledger: false, name: "Sales Accounts" },
  { credit: 300000, debit: 0, is_group: false, is_ledger: true, name: "Sales", parent: "Sales Accounts" },
  { credit: 200000, debit: 0, is_group: false, is_ledger: true, name: "Exports", parent: "Sales Accounts" },
  { credit: 40000, debit: 0, is_group: true, is_ledger: false, name: "Indirect Incomes" },
  { credit: 40000, debit: 0, is_group: false, is_ledger: true, name: "Interest", parent: "Indirect Incomes" },
];

describe("columns and headers", () => {
  it.each([
    ["account_name", "ACCOUNT NAME"],
    ["overdue_days", "OVERDUE DAYS"],
    ["is_group", "IS GROUP"],
    ["netFlow", "NET FLOW"],
    ["total*amount", "TOTAL AMOUNT"],
    ["_odd__key_", "ODD KEY"],
    ["period", "PERIOD"],
  ])("%s reads %s", (key, header) => {
    expect(columnHeader(key)).toBe(header);
  });

  it("takes the columns of every row, in the order their keys first appear", () => {
    expect(screenTable([{ period: "Apr", inflow: 1, net_flow: 0, outflow: 1 }, { zzz: 1 }]).headers).toEqual([
      "PERIOD",
      "INFLOW",
      "NET FLOW",
      "OUTFLOW",
      "ZZZ",
    ]);
    // group lines carry no parent: the ledgers' PARENT column must not depend on which row comes first
    expect(screenTable(income).headers).toEqual(["CREDIT", "DEBIT", "IS GROUP", "IS LEDGER", "NAME", "PARENT"]);
    expect(exportSheet(income).rows[0]).toEqual([500000, 0, true, false, "Sales Accounts", ""]);
  });

  it.each([[undefined], [null], [{}], ["rows"], [[]]])("has no rows for %j", (data) => {
    expect(tableRows(data)).toBeNull();
  });
});

describe("cell text on screen", () => {
  const bigint = { n: 1n };
  const cycle: Record<string, unknown> = {};
  cycle.self = cycle;
  it.each<{ key: string; value: unknown; text: string }>([
    { key: "party", value: null, text: "-" },
    { key: "party", value: undefined, text: "-" },
    { key: "credit", value: 123456.789, text: "₹1,23,456.79" },
    { key: "total_debit", value: -2500, text: "-₹2,500" },
    { key: "amount", value: 0, text: "₹0" },
    { key: "closing_balance", value: 100000, text: "₹1,00,000" },
    { key: "unit_price", value: 12.5, text: "₹12.5" },
    // the money words match as written
    { key: "totalAmount", value: 2500000, text: "25,00,000" },
    { key: "net_flow", value: 2500000.1234, text: "25,00,000.123" },
    { key: "overdue_days", value: 12, text: "12" },
    { key: "is_group", value: true, text: "Yes" },
    { key: "is_group", value: false, text: "No" },
    { key: "parent", value: { name: "Assets", ids: [1, 2] }, text: '{"name":"Assets","ids":[1,2]}' },
    { key: "parent", value: [1, "a"], text: '[1,"a"]' },
    { key: "parent", value: cycle, text: "[Object]" },
    { key: "parent", value: bigint, text: "[Object]" },
    { key: "party", value: "Acme & Sons", text: "Acme & Sons" },
  ])("$key shows $text", ({ key, value, text }) => {
    expect(cellText(key, value)).toBe(text);
  });

  it("shows a date as the locale's date text", () => {
    const date = new Date(2025, 3, 1);
    expect(cellText("date", date)).toBe(date.toLocaleDateString());
  });
});

describe("totals", () => {
  it("puts TOTAL under a text first column and rupee totals under the money columns", () => {
    expect(screenTable(accounts).totals).toEqual(["TOTAL", "₹1,75,000", "₹1,75,000"]);
  });

  it("shows the first column's own total when it is a number", () => {
    expect(screenTable(bills).totals).toEqual(["₹3,500.25", "", "", ""]);
  });

  it("counts each rupee once: group lines alone where the rows list groups and their ledgers", () => {
    expect(screenTable(income).totals).toEqual(["₹5,40,000", "₹0", "", "", "", ""]);
    expect(exportSheet(income).rows.at(-1)).toEqual(["TOTAL", 0, "", "", "", ""]);
    const ledgers = income.filter((row) => row.is_group === false);
    expect(screenTable(ledgers).totals?.[0]).toBe("₹5,40,000");
  });

  it.each([
    ["amount", true],
    ["total_amount", true],
    ["debit", true],
    ["Credit", true],
    ["inflow", true],
    ["outflow", true],
    ["net_flow", true],
    ["netFlow", true],
    ["closing_balance", true],
    ["opening", true],
    ["overdue_days", false],
    ["numeric_value", false],
    ["days", false],
    ["bill_count", false],
  ])("totals the column %s: %s", (key, totalled) => {
    expect(isAmountColumn(key)).toBe(totalled);
    const rows = [{ name: "a", [key]: 12 }, { name: "b", [key]: 30 }];
    expect(columnTotals(rows, tableColumns(rows)).has(key)).toBe(totalled);
  });

  it("gives a register's net flow its report's closing, not the sum of the periods' running balances", () => {
    const register = {
      periods: [
        { period: "Apr", inflow: 100000, net_flow: 100000, outflow: 0 },
        { period: "May", inflow: 50000, net_flow: 130000, outflow: 20000 },
        { period: "Jun", inflow: 70000, net_flow: 200000, outflow: 0 },
      ],
      summary: { total_inflow: 220000, total_outflow: 20000, total_net_flow: 200000 },
    };
    const given = periodTotals(register);
    expect(screenTable(register.periods, given).totals).toEqual(["TOTAL", "2,20,000", "2,00,000", "20,000"]);
    expect(exportSheet(register.periods, given).rows.at(-1)).toEqual(["TOTAL", 220000, 200000, 20000]);
    // a report without a summary figure falls back to the sum
    expect(screenTable(register.periods, { net_flow: undefined }).totals?.[2]).toBe("4,30,000");
  });

  it("totals a column by its first value: later texts count 0, a text first value gives no total", () => {
    const rows = [
      { a_amount: 10, b_count: "n/a", flag: true },
      { a_amount: "oops", b_count: 5, flag: false },
      { a_amount: 5, b_count: 7, flag: true },
    ];
    const columns = tableColumns(rows);
    expect([...columnTotals(rows, columns)]).toEqual([["a_amount", 15]]);
    expect(screenTable(rows).totals).toEqual(["₹15", "", ""]);
  });

  it("has no totals row without a numeric column", () => {
    expect(screenTable([{ name: "x", ok: true }]).totals).toBeNull();
  });
});

describe("export sheet", () => {
  it("keeps numbers and booleans, blanks missing values and ends with a TOTAL row", () => {
    const sheet = exportSheet([
      { amount: 1000, is_group: true, parent: null, tags: ["a"] },
      { amount: 250.5, is_group: false, tags: { k: 1 } },
    ]);
    expect(sheet).toEqual({
      headers: ["AMOUNT", "IS GROUP", "PARENT", "TAGS"],
      rows: [
        [1000, true, "", '["a"]'],
        [250.5, false, "", '{"k":1}'],
        // the first column says TOTAL in the files even where the screen shows its total
        ["TOTAL", "", "", ""],
      ],
    });
  });

  it("writes the totals as numbers under their columns", () => {
    expect(exportSheet(accounts).rows.at(-1)).toEqual(["TOTAL", 175000, 175000]);
  });

  it("has no TOTAL row without a numeric column", () => {
    expect(exportSheet([{ name: "x" }]).rows).toEqual([["x"]]);
  });
});

describe("export file name", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("carries the UTC date: 02:00 in India on 1 April is still 31 March", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-04-01T02:00:00+05:30"));
    expect(exportFileName("Trial Balance", "xlsx")).toBe("Trial Balance-2026-03-31.xlsx");
    expect(exportFileName("Trial Balance", "csv")).toBe("Trial Balance-2026-03-31.csv");
  });
});
