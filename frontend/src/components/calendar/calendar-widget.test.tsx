import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { demoEvents, demoResources, type CalendarEvent } from "@/lib/calendar/store";
import { CalendarWidget } from "./calendar-widget";

let host: HTMLDivElement;
let root: Root;

// the widget loads the library on first show: loaded here once, it is ready within the first render's act
beforeAll(() => import("@event-calendar/core"), 30_000);

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

async function show(view: string, events: CalendarEvent[]) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root.render(
      <CalendarWidget
        view={view}
        events={events}
        resources={demoResources()}
        onSelect={vi.fn()}
        onEventClick={vi.fn()}
      />,
    ),
  );
  expect(host.querySelectorAll("article.ec-event")).toHaveLength(events.length);
}

const eventBox = (title: string) =>
  [...host.querySelectorAll("article.ec-event")].find(
    (box) => box.querySelector(".ec-event-title")?.textContent === title,
  )!;

describe("CalendarWidget", () => {
  const today = new Date();
  const at = (hours: number, minutes: number) =>
    new Date(today.getFullYear(), today.getMonth(), today.getDate(), hours, minutes);
  const meeting = (id: string, title: string, start: Date, end: Date): CalendarEvent => ({
    ...demoEvents(today)[0],
    id,
    title,
    start,
    end,
  });

  it.each(["timeGridWeek", "timeGridDay"])(
    "in %s, gives the events under an hour their one-line form and no other",
    async (view) => {
      await show(view, [
        ...demoEvents(today).slice(0, 2), // today's: Team Standup and Project Review
        meeting("4", "Quick Sync", at(16, 0), at(16, 15)),
        meeting("5", "Planning", at(17, 0), at(18, 0)),
      ]);
      const oneLine = (title: string) => eventBox(title).classList.contains("calendar-event-short");
      expect(oneLine("Team Standup")).toBe(true); // 9:00 to 9:30
      expect(oneLine("Quick Sync")).toBe(true);
      expect(oneLine("Planning")).toBe(false); // a whole hour has room for two lines
      expect(oneLine("Project Review")).toBe(false);
      expect(eventBox("Team Standup").querySelector(".ec-event-time")!.textContent).not.toBe("");
    },
  );
});
