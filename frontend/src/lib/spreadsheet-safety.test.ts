import { describe, expect, it } from "vitest";
import { csvField, toCsv } from "./spreadsheet-safety";

describe("CSV fields", () => {
  const cases: [string, unknown, string][] = [
    ["a plain text", "Sundry Debtors", "Sundry Debtors"],
    ["a formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""],
    ["a text starting with plus", "+91 98", "'+91 98"],
    ["a text starting with minus", "-5", "'-5"],
    ["a text starting with at", "@SUM(A1)", "'@SUM(A1)"],
    ["a text starting with a tab", "\tx", "'\tx"],
    ["a text starting with a carriage return", "\rx", "\"'\rx\""],
    ["a negative number stays a number", -1250.5, "-1250.5"],
    ["a comma", "Lee, Ng", "\"Lee, Ng\""],
    ["a line break", "a\nb", "\"a\nb\""],
    ["a boolean", true, "true"],
    ["null", null, ""],
  ];
  it.each(cases)("%s", (_name, value, expected) => {
    expect(csvField(value)).toBe(expected);
  });

  it("writes a header line and rows with CRLF line ends", () => {
    expect(toCsv(["NAME", "AMOUNT"], [["A", 1], ["=B", -2]])).toBe("NAME,AMOUNT\r\nA,1\r\n'=B,-2\r\n");
  });
});
