import { describe, expect, it } from "vitest";
import { OFFLINE_NOTE, OFFLINE_SYNC, syncPill } from "./sync";

describe("syncPill", () => {
  it.each([
    ["complete", 120, { tone: "complete", text: "120 records" }],
    ["complete", 0, { tone: "complete", text: "complete" }],
    ["complete", null, { tone: "complete", text: "complete" }],
    ["failed", 40, { tone: "failed", text: "failed" }],
    ["pending", 40, { tone: "other", text: "pending" }],
  ])("reads %s with %j records", (sync_status, records_count, expected) => {
    expect(syncPill({ sync_status, records_count })).toEqual(expected);
  });
});

describe("offline texts", () => {
  it.each([OFFLINE_NOTE, OFFLINE_SYNC])("promise no sync that nothing will run: %j", (text) => {
    expect(text).not.toMatch(/automatic/i);
    expect(text).toContain("stay pending until the next sync");
  });
});
