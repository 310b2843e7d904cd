import { describe, expect, it } from "vitest";
import { cn, toTitleCase } from "./utils";

describe("cn", () => {
  it.each([
    { inputs: ["px-2", false, null, "px-4"], expected: "px-4" },
    { inputs: ["bg-gray-900", "bg-transparent"], expected: "bg-transparent" },
    { inputs: ["p-6", "pt-0"], expected: "p-6 pt-0" },
    // a later shorthand wipes the earlier side padding, a later side padding only refines it
    { inputs: ["pt-0", "p-6"], expected: "p-6" },
    // the theme's token colours conflict with the palette like any other colour
    { inputs: ["bg-card", "bg-gray-800"], expected: "bg-gray-800" },
    { inputs: ["text-muted-foreground", "text-white"], expected: "text-white" },
    { inputs: ["rounded-md", "rounded-lg"], expected: "rounded-lg" },
    // a text size and a text colour are different groups
    { inputs: ["text-sm", "text-white"], expected: "text-sm text-white" },
    // state prefixes only conflict within the same prefix
    { inputs: ["hover:bg-accent", "bg-red-500", "hover:bg-blue-500"], expected: "bg-red-500 hover:bg-blue-500" },
    { inputs: ["md:text-sm", "text-base"], expected: "md:text-sm text-base" },
    { inputs: ["bg-electric/20", "bg-electric/50"], expected: "bg-electric/50" },
  ])("$inputs → $expected", ({ inputs, expected }) => {
    expect(cn(...inputs)).toBe(expected);
  });

  it("flattens lists and keeps only the true keys of objects", () => {
    expect(cn("flex", ["items-center", ["gap-2", undefined]], { hidden: false, "font-medium": true }, "")).toBe(
      "flex items-center gap-2 font-medium",
    );
  });

  it("gives the empty text for no classes at all", () => {
    expect(cn()).toBe("");
    expect(cn(undefined, false, null, "")).toBe("");
  });
});

describe("toTitleCase", () => {
  it.each([
    ["", ""],
    ["cashFlow", "Cash Flow"],
    ["trialBalance", "Trial Balance"],
    ["profitLossAccount", "Profit Loss Account"],
    ["sales", "Sales"],
    // a word in capitals keeps only its first capital
    ["GST", "Gst"],
    ["balanceSHEET", "Balance Sheet"],
    // only a lower-case letter before a capital starts a word; a digit does not, and the capital is lowered
    ["q4Report", "Q4report"],
    ["ABCdef", "Abcdef"],
    // blanks already in the text are word breaks and each one is kept
    ["bills receivable", "Bills Receivable"],
    ["ratio  analysis", "Ratio  Analysis"],
    [" leading", " Leading"],
    // only ASCII letters trigger a split
    ["caféBar", "Cafébar"],
    ["éBar", "Ébar"],
  ])("%j → %j", (input, expected) => {
    expect(toTitleCase(input)).toBe(expected);
  });
});
