"use client";

import * as React from "react";
import { attendeeFromName, type CalendarEvent, type EventDraft } from "@/lib/calendar/store";

export const EVENT_COLOURS = [
  { value: "#2563eb", name: "Blue (Default)" },
  { value: "#8b5cf6", name: "Purple" },
  { value: "#10b981", name: "Green" },
  { value: "#f59e0b", name: "Orange" },
  { value: "#ef4444", name: "Red" },
  { value: "#6b7280", name: "Gray" },
];

/** An event being edited: the times may be cleared while typing. */
type WorkingEvent = Omit<CalendarEvent, "id" | "start" | "end"> & {
  id?: string;
  start: Date | null;
  end: Date | null;
};

function blankEvent(): WorkingEvent {
  const start = new Date();
  return {
    title: "",
    start,
    end: new Date(start.getTime() + 60 * 60 * 1000),
    allDay: false,
    description: "",
    location: "",
    attendees: [],
    color: EVENT_COLOURS[0].value,
  };
}

/**
 * The event editor's state: each time the editor opens, a new event of one hour from now in the first colour, with
 * what `initialEvent` gives laid over it, and the attendee name being typed.
 */
export function useEventEditor(isOpen: boolean, initialEvent: EventDraft | undefined) {
  const [event, setEvent] = React.useState<WorkingEvent>(blankEvent);
  const [attendeeName, setAttendeeName] = React.useState("");

  React.useEffect(() => {
    if (!isOpen) return;
    setEvent({ ...blankEvent(), ...initialEvent });
    setAttendeeName("");
  }, [initialEvent, isOpen]);

  const set = <K extends keyof WorkingEvent>(key: K, value: WorkingEvent[K]) =>
    setEvent((current) => ({ ...current, [key]: value }));

  return {
    event,
    set,
    attendeeName,
    setAttendeeName,
    /** adds an attendee of the typed name, when there is one, and empties the name */
    addAttendee: () => {
      const attendee = attendeeFromName(attendeeName);
      if (!attendee) return;
      set("attendees", [...event.attendees, attendee]);
      setAttendeeName("");
    },
    removeAttendee: (id: string) =>
      set(
        "attendees",
        event.attendees.filter((other) => other.id !== id),
      ),
    /** the event to save; none while its title or a time is missing */
    finished: (): CalendarEvent | null =>
      event.title && event.start && event.end
        ? { ...event, id: event.id ?? "", start: event.start, end: event.end }
        : null,
  };
}
