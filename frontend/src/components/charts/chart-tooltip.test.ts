import { describe, expect, it } from "vitest";
import { tooltipValue } from "./chart-tooltip";

describe("tooltip values", () => {
  it.each([
    ["an amount in rupees", 150000, "₹1,50,000"],
    ["a status word as it is", "good", "good"],
    ["a value the report lacks", null, "—"],
    ["a missing value", undefined, "—"],
    ["a value that is not a number", Number.NaN, "—"],
  ])("%s", (_name, value, expected) => {
    expect(tooltipValue(value)).toBe(expected);
  });
});
