import { describe, expect, it } from "vitest";
import { sqlEditorPermitted } from "./access";
import { exportStamp, resultCsv, resultJson, resultMarkdown } from "./exports";
import { formatSql } from "./format";
import { addToHistory, HISTORY_LIMIT } from "./history";
import { describeRun, parseQueryAnswer, type QueryResult } from "./result";

describe("the server's tab-separated answer", () => {
  const cases: [string, string, string[], string[][]][] = [
    ["header and rows", "id\tname\n1\tA\n2\tB\n", ["id", "name"], [["1", "A"], ["2", "B"]]],
    ["empty cells at the end of the last row stay", "a\tb\tc\n1\t\t\n", ["a", "b", "c"], [["1", "", ""]]],
    ["a last row of one empty cell stays", "a\n1\n\n", ["a"], [["1"], [""]]],
    ["no final line break", "a\tb\n1\t2", ["a", "b"], [["1", "2"]]],
    ["blanks inside and around cells stay", " a \n x\t\n", [" a "], [[" x", ""]]],
    ["a header line and no rows", "count()\n", ["count()"], []],
    ["nothing at all", "", [], []],
    ["escapes stay as the server wrote them", "s\na\\tb\\N\n\\N\n", ["s"], [["a\\tb\\N"], ["\\N"]]],
  ];
  it.each(cases)("%s", (_name, text, headers, rows) => {
    expect(parseQueryAnswer(text, 0.5)).toEqual({ headers, rows, rowCount: rows.length, executionTime: 0.5 });
  });

  it.each([
    [0, 0.1234, "0 rows • 0.123s"],
    [1, 2, "1 row • 2.000s"],
    [250, 1.5, "250 rows • 1.500s"],
  ])("describes %i rows in %fs", (rows, seconds, text) => {
    expect(describeRun(rows, seconds)).toBe(text);
  });
});

describe("who may use the SQL editor", () => {
  const allowed = ["owner@acme.test", " Clerk@Acme.Test "];
  it.each([
    ["an address on the list", "owner@acme.test", true],
    ["letter case and blanks do not matter", "  OWNER@acme.test ", true],
    ["a listed address written with blanks", "clerk@acme.test", true],
    ["an address not on the list", "guest@acme.test", false],
    ["a longer address ending like a listed one", "xowner@acme.test", false],
    ["no address", undefined, false],
    ["an empty address", " ", false],
  ] as const)("%s", (_name, email, permitted) => {
    expect(sqlEditorPermitted(email, allowed)).toBe(permitted);
  });

  it("lets nobody in while the list is empty", () => {
    expect(sqlEditorPermitted("owner@acme.test", [])).toBe(false);
    expect(sqlEditorPermitted("", [""])).toBe(false);
  });
});

describe("the history of the visit", () => {
  const result = (rowCount: number): QueryResult => ({ headers: [], rows: [], rowCount, executionTime: 0.25 });

  it("puts the newest run first and lets the oldest go after twenty", () => {
    let history = addToHistory([], "SELECT 0", result(0), new Date(1000));
    expect(history).toEqual([
      { id: "1000", sql: "SELECT 0", timestamp: new Date(1000), rowCount: 0, executionTime: 0.25 },
    ]);
    for (let run = 1; run <= HISTORY_LIMIT; run++) {
      history = addToHistory(history, `SELECT ${run}`, result(run), new Date(1000 + run));
    }
    expect(history).toHaveLength(20);
    expect(history[0].sql).toBe("SELECT 20");
    expect(history.at(-1)!.sql).toBe("SELECT 1");
  });
});

describe("exports of a result", () => {
  const result: QueryResult = {
    headers: ["name", "note|x", "amount"],
    rows: [
      ["Lee, Ng", "=HYPERLINK(\"x\")", "-1250.5"],
      ["a|b", "two\nlines", "007"],
      ["short"],
    ],
    rowCount: 3,
    executionTime: 0.1,
  };

  it("writes CSV with separators quoted, formula-like texts as text and numbers as numbers", () => {
    expect(resultCsv(result)).toBe(
      "name,note|x,amount\r\n" +
        "\"Lee, Ng\",\"'=HYPERLINK(\"\"x\"\")\",-1250.5\r\n" +
        "a|b,\"two\nlines\",007\r\n" +
        "short\r\n",
    );
  });

  it.each([
    ["a negative number", "-5", "-5"],
    ["a negative number not in its shortest form", "-0.10", "'-0.10"],
    ["an infinity", "-inf", "'-inf"],
    ["a sum", "-2+3", "'-2+3"],
  ])("keeps %s safe", (_name, cell, written) => {
    expect(resultCsv({ headers: ["x"], rows: [[cell]], rowCount: 1, executionTime: 0 })).toBe(`x\r\n${written}\r\n`);
  });

  it("writes JSON objects keyed by column, leaving out missing cells", () => {
    expect(JSON.parse(resultJson(result))).toEqual([
      { name: "Lee, Ng", "note|x": "=HYPERLINK(\"x\")", amount: "-1250.5" },
      { name: "a|b", "note|x": "two\nlines", amount: "007" },
      { name: "short" },
    ]);
    expect(resultJson({ headers: ["a"], rows: [["1"]], rowCount: 1, executionTime: 0 })).toBe(
      '[\n  {\n    "a": "1"\n  }\n]',
    );
  });

  it("lets a later column of the same name win and keeps a column named like a built-in property", () => {
    const twice: QueryResult = { headers: ["k", "__proto__", "k"], rows: [["1", "p", "2"]], rowCount: 1, executionTime: 0 };
    expect(resultJson(twice)).toBe('[\n  {\n    "k": "2",\n    "__proto__": "p"\n  }\n]');
  });

  it("writes a Markdown table with bars and line feeds escaped", () => {
    expect(resultMarkdown(result)).toBe(
      [
        "| name | note\\|x | amount |",
        "| --- | --- | --- |",
        '| Lee, Ng | =HYPERLINK("x") | -1250.5 |',
        "| a\\|b | two<br>lines | 007 |",
        "| short |",
      ].join("\n"),
    );
  });

  it("stamps file names with the UTC time", () => {
    expect(exportStamp(new Date(Date.UTC(2025, 2, 5, 14, 7, 9, 123)))).toBe("2025-03-05T14-07-09");
  });
});

describe("Format SQL", () => {
  it.each([
    [
      "the clauses of a simple query",
      "select a,b from ledger where x=1 and y>2 limit 10",
      "SELECT\n  a, b\nFROM\n  ledger\nWHERE\n  x = 1\n  AND y > 2\nLIMIT 10",
    ],
    [
      "grouping, having and ordering",
      "SELECT  parent ,\n count(*) FROM t GROUP   BY parent HAVING count(*)<5 OR parent = 'x' order by parent",
      "SELECT\n  parent, count(*)\nFROM\n  t\nGROUP BY\n  parent\nHAVING\n  count(*) < 5\n  OR parent = 'x'\nORDER BY\n  parent",
    ],
    [
      "names that end in a keyword's letters and compound signs",
      "select brand, order_id from t where a>=1 and b<>2 and c!=3 and d<=4",
      "SELECT\n  brand, order_id\nFROM\n  t\nWHERE\n  a >= 1\n  AND b <> 2\n  AND c != 3\n  AND d <= 4",
    ],
    ["a lambda arrow", "select arrayMap(x -> x, [1])", "SELECT\n  arrayMap(x -> x, [1])"],
  ])("lays out %s", (_name, sql, formatted) => {
    expect(formatSql(sql)).toBe(formatted);
  });
});
