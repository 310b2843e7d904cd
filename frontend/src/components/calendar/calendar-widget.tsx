"use client";

import * as React from "react";
import type { Calendar } from "@event-calendar/core";
import "@event-calendar/core/index.css";
import { businessHourBlocks, type CalendarEvent, type CalendarResource, type TimeRange } from "@/lib/calendar/store";

type Library = typeof import("@event-calendar/core");

// working hours are shaded where the hours of a day are laid out: the time grids and the timeline
const hasHourSlots = (view: string) => view.startsWith("timeGrid") || view.startsWith("resourceTimeline");

// The time grids give half an hour 24 px: a timed event under an hour has no room for a second line, and its title
// would be hidden under its time. Such an event carries this class, which puts the two on one line (globals.css).
const ONE_LINE_CLASS = "calendar-event-short";
const ONE_LINE_BELOW_MS = 60 * 60 * 1000;
const isShort = (event: CalendarEvent) =>
  !event.allDay && event.end.getTime() - event.start.getTime() < ONE_LINE_BELOW_MS;

function widgetEvents(events: CalendarEvent[], view: string, shownRange: TimeRange | null): Calendar.EventInput[] {
  const hours = shownRange && hasHourSlots(view) ? businessHourBlocks(shownRange.start, shownRange.end) : [];
  return [
    ...hours.map((block) => ({ ...block, display: "background" as const, classNames: ["business-hours"] })),
    ...events.map((event) => ({
      id: event.id,
      title: event.title,
      start: event.start,
      end: event.end,
      allDay: event.allDay,
      color: event.color,
      resourceIds: event.resourceId ? [event.resourceId] : [],
      classNames: isShort(event) ? [ONE_LINE_CLASS] : [],
    })),
  ];
}

/**
 * The event calendar library's widget in a React page. The library is loaded when the page first shows it, which
 * keeps it out of every other page and out of the static export's prerendering.
 */
export function CalendarWidget({
  view,
  events,
  resources,
  onSelect,
  onEventClick,
}: {
  view: string;
  events: CalendarEvent[];
  resources: CalendarResource[];
  onSelect: (range: TimeRange) => void;
  onEventClick: (id: string) => void;
}) {
  const host = React.useRef<HTMLDivElement>(null);
  const [calendar, setCalendar] = React.useState<Calendar | null>(null);
  const [shownRange, setShownRange] = React.useState<TimeRange | null>(null);
  // the widget keeps the handlers it was made with; these refs let them reach the page's current ones
  const handlers = React.useRef({ onSelect, onEventClick });
  handlers.current = { onSelect, onEventClick };
  const initialView = React.useRef(view);

  React.useEffect(() => {
    let made: Calendar | null = null;
    let library: Library | null = null;
    let live = true;
    void import("@event-calendar/core").then((loaded) => {
      if (!live || !host.current) return;
      library = loaded;
      made = loaded.createCalendar(
        host.current,
        [loaded.DayGrid, loaded.TimeGrid, loaded.List, loaded.ResourceTimeline, loaded.Interaction],
        {
          view: initialView.current,
          headerToolbar: { start: "prev,next today", center: "title", end: "" },
          selectable: true,
          pointer: true,
          dayMaxEvents: true,
          nowIndicator: true,
          scrollTime: "08:00:00",
          slotMinTime: "06:00:00",
          slotMaxTime: "22:00:00",
          slotLabelFormat: { hour: "numeric", minute: "2-digit", hour12: true },
          height: "100%",
          select: (info) => {
            made?.unselect();
            handlers.current.onSelect({ start: info.start, end: info.end });
          },
          eventClick: (info) => handlers.current.onEventClick(String(info.event.id)),
          datesSet: (info) => setShownRange({ start: info.start, end: info.end }),
        },
      );
      setCalendar(made);
    });
    return () => {
      live = false;
      if (made && library) void library.destroyCalendar(made);
    };
  }, []);

  React.useEffect(() => {
    calendar?.setOption("view", view);
  }, [calendar, view]);

  React.useEffect(() => {
    calendar?.setOption("events", widgetEvents(events, view, shownRange));
  }, [calendar, events, view, shownRange]);

  React.useEffect(() => {
    calendar?.setOption(
      "resources",
      resources.map((resource) => ({ id: resource.id, title: resource.title })),
    );
  }, [calendar, resources]);

  return <div ref={host} className="calendar-widget h-full" />;
}
