import { describe, expect, it } from "vitest";
import { mapImportError } from "./import-errors";

const MISMATCH =
  "Company name mismatch: The selected company doesn't match the company open in Tally. " +
  "Please open the correct company in Tally and try again.";
const NOT_RUNNING = "Tally is not running or not responding. Please start Tally and try again.";
const NO_COMPANY = "No company is open in Tally. Please open a company in Tally and try again.";
const NO_ACCESS =
  "Authentication error: You don't have permission to access this customer. Please log in with the correct account.";
const NETWORK = "Network error: Please check your internet connection and that Tally is accessible on your network.";
const DATABASE = "Database error: There was a problem saving the data. Please try again or contact support.";

describe("mapImportError", () => {
  it.each([
    ["Failed to save company info: Company name mismatch (connection lost)", MISMATCH],
    [NOT_RUNNING, NOT_RUNNING],
    ["Failed to import data: Failed to connect to TallyPrime", NOT_RUNNING],
    ["Please select target company", NO_COMPANY],
    ["Could not select one or more company", NO_COMPANY],
    ["No company open in Tally", NO_COMPANY],
    ["Authentication required", NO_ACCESS],
    ["You do not have access to this client", NO_ACCESS],
    ["Tally query error: connection reset", NETWORK],
    ["network unreachable", NETWORK],
    ["SQLite storage error: disk full", DATABASE],
    ["local database error", DATABASE],
  ])("maps %j", (text, expected) => {
    expect(mapImportError(text)).toBe(expected);
  });

  it.each([
    // the pieces keep their case: these match no rule
    "Network is down",
    "Database Error",
    "Failed to get Tally statistics for verification",
    "",
  ])("passes %j through unchanged", (text) => {
    expect(mapImportError(text)).toBe(text);
  });

  it("returns what is not text unchanged", () => {
    const failure = { message: "SQL" };
    expect(mapImportError(failure)).toBe(failure);
    expect(mapImportError(undefined)).toBeUndefined();
  });
});
