import { describe, expect, it } from "vitest";
import { failureText } from "./failure-text";

describe("the text of a failure", () => {
  it.each<[string, unknown, string | undefined, string]>([
    ["the back-end's text", "Company name mismatch", undefined, "Company name mismatch"],
    ["a script error's message", new TypeError("bridge gone"), undefined, "bridge gone"],
    ["another value, written out", 42, undefined, "42"],
    ["the text before the fallback", "connection refused", "Error executing query", "connection refused"],
    ["the message before the fallback", new Error("bridge gone"), "Error executing query", "bridge gone"],
    ["the fallback for an empty text", "", "Error executing query", "Error executing query"],
    ["the fallback for an error without a message", new Error(""), "Error executing query", "Error executing query"],
    ["the fallback for another value", {}, "Error executing query", "Error executing query"],
  ])("gives %s", (_, failure, fallback, text) => {
    expect(failureText(failure, fallback)).toBe(text);
  });
});
