import { describe, expect, it } from "vitest";
import {
  attendeeFromName,
  businessHourBlocks,
  demoEvents,
  demoResources,
  draftForRange,
  randomId,
  shownEvents,
  withAdded,
  withDeleted,
  withUpdated,
  withVisibility,
  type CalendarEvent,
} from "./store";

const now = new Date(2026, 11, 31, 16, 45); // New Year's Eve: tomorrow is in the next month and year
const events = demoEvents(now);
const byId = (list: CalendarEvent[], id: string) => list.find((event) => event.id === id)!;

describe("demonstration data", () => {
  it("puts the meetings on the local today and tomorrow", () => {
    expect(events.map((event) => [event.id, event.title, event.start, event.end, event.resourceId])).toEqual([
      ["1", "Team Standup", new Date(2026, 11, 31, 9), new Date(2026, 11, 31, 9, 30), "team-meetings"],
      ["2", "Project Review", new Date(2026, 11, 31, 14), new Date(2026, 11, 31, 15, 30), "team-meetings"],
      ["3", "Client Call", new Date(2027, 0, 1, 11), new Date(2027, 0, 1, 12), "client-meetings"],
    ]);
    expect(demoResources().map((resource) => resource.id)).toEqual(["team-meetings", "client-meetings"]);
  });

  it("is made afresh each time", () => {
    const first = demoEvents(now);
    first[0].title = "changed";
    expect(demoEvents(now)[0].title).toBe("Team Standup");
  });
});

describe("event operations", () => {
  const draft: CalendarEvent = { ...events[0], id: "", title: "Audit", resourceId: undefined };

  it("adds a copy under a fresh 7-character id, after the others", () => {
    const { events: after, stored } = withAdded(events, draft);
    expect(stored.id).toMatch(/^[0-9a-z]{7}$/);
    expect(after.map((event) => event.title)).toEqual(["Team Standup", "Project Review", "Client Call", "Audit"]);
    expect(after[3]).toBe(stored);
    expect(draft.id).toBe("");
  });

  it("moves an event by replacing it, keeping its id and place", () => {
    const moved = { ...byId(events, "3"), start: new Date(2027, 0, 2, 15), end: new Date(2027, 0, 2, 16) };
    const after = withUpdated(events, moved);
    expect(after.map((event) => event.id)).toEqual(["1", "2", "3"]);
    expect(byId(after, "3").start).toEqual(new Date(2027, 0, 2, 15));
    expect(byId(events, "3").start).toEqual(new Date(2027, 0, 1, 11));
  });

  it.each([
    ["2", ["1", "3"]],
    ["unknown", ["1", "2", "3"]],
  ])("deleting %j leaves %j", (id, left) => {
    expect(withDeleted(events, id).map((event) => event.id)).toEqual(left);
  });
});

describe("visible calendars", () => {
  const all = demoResources().map((resource) => resource.id);
  const free: CalendarEvent = { ...events[0], id: "4", resourceId: undefined };
  const list = [...events, free];

  it.each([
    [all, ["1", "2", "3", "4"]],
    [["client-meetings"], ["3", "4"]],
    [[], ["4"]],
  ])("with %j shown: %j", (visible, ids) => {
    expect(shownEvents(list, visible).map((event) => event.id)).toEqual(ids);
  });

  it("toggles one calendar without touching the others", () => {
    const hidden = withVisibility(all, "team-meetings", false);
    expect(hidden).toEqual(["client-meetings"]);
    expect(withVisibility(hidden, "team-meetings", true).sort()).toEqual([...all].sort());
    expect(withVisibility(all, "team-meetings", true).filter((id) => id === "team-meetings")).toHaveLength(1);
  });
});

describe("draftForRange", () => {
  it.each([
    ["whole days", new Date(2026, 11, 1), new Date(2026, 11, 3), true],
    ["a time range", new Date(2026, 11, 1, 10), new Date(2026, 11, 1, 11, 30), false],
    ["from midnight to a time", new Date(2026, 11, 1), new Date(2026, 11, 1, 1), false],
    ["at a quarter past midnight", new Date(2026, 11, 1, 0, 15), new Date(2026, 11, 2), true],
  ])("%s", (_, start, end, allDay) => {
    expect(draftForRange({ start, end })).toEqual({ start, end, allDay });
  });
});

describe("attendeeFromName", () => {
  it.each([
    ["Priya Sharma", "priya.sharma@example.com"],
    ["Anil   Kumar\tRao", "anil.kumar.rao@example.com"],
    ["  Meera  ", "meera@example.com"],
  ])("%j is addressed %j and pending", (name, email) => {
    expect(attendeeFromName(name, () => "abc1234")).toEqual({ id: "abc1234", name, email, response: "pending" });
  });

  it.each(["", "   "])("refuses %j", (name) => {
    expect(attendeeFromName(name)).toBeNull();
  });
});

it("randomId draws from digits and lower-case letters only", () => {
  expect(randomId(() => 0)).toBe("0000000");
  expect(randomId(() => 0.9999)).toBe("zzzzzzz");
});

describe("businessHourBlocks", () => {
  it("covers 09:00 to 17:00 of the working days in the period only", () => {
    // Friday 18th to Tuesday 22nd (exclusive) of December 2026: Friday and Monday
    const blocks = businessHourBlocks(new Date(2026, 11, 18), new Date(2026, 11, 22));
    expect(blocks).toEqual([
      { start: new Date(2026, 11, 18, 9), end: new Date(2026, 11, 18, 17) },
      { start: new Date(2026, 11, 21, 9), end: new Date(2026, 11, 21, 17) },
    ]);
  });
});
