/** The calendar page's data and the pure operations on it; nothing here is stored or sent anywhere. */

export interface Attendee {
  id: string;
  name: string;
  email: string;
  response: string;
}

export interface CalendarEvent {
  id: string;
  title: string;
  start: Date;
  end: Date;
  allDay: boolean;
  description: string;
  location: string;
  attendees: Attendee[];
  /** "#" and six hexadecimal digits */
  color: string;
  /** the calendar the event belongs to, when it belongs to one */
  resourceId?: string;
}

export interface CalendarResource {
  id: string;
  title: string;
  businessHours: { startTime: string; endTime: string; daysOfWeek: number[] };
}

export interface TimeRange {
  start: Date;
  end: Date;
}

/** The part of an event the editor starts from: a clicked event, a selected range, or nothing. */
export type EventDraft = Partial<CalendarEvent>;

const ID_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";

/** An identifier of 7 characters from the digits and lower-case letters. */
export function randomId(random: () => number = Math.random): string {
  let id = "";
  for (let i = 0; i < 7; i += 1) id += ID_ALPHABET[Math.floor(random() * ID_ALPHABET.length)];
  return id;
}

const WORKING_DAYS = [1, 2, 3, 4, 5];

export function demoResources(): CalendarResource[] {
  return [
    {
      id: "team-meetings",
      title: "Team Meetings",
      businessHours: { startTime: "09:00", endTime: "17:00", daysOfWeek: WORKING_DAYS },
    },
    {
      id: "client-meetings",
      title: "Client Meetings",
      businessHours: { startTime: "10:00", endTime: "16:00", daysOfWeek: WORKING_DAYS },
    },
  ];
}

/** The three demonstration meetings, on the local today and tomorrow of `now`. */
export function demoEvents(now: Date): CalendarEvent[] {
  const at = (dayOffset: number, hours: number, minutes = 0) =>
    new Date(now.getFullYear(), now.getMonth(), now.getDate() + dayOffset, hours, minutes);
  const meeting = (fields: Omit<CalendarEvent, "allDay" | "attendees">): CalendarEvent => ({
    ...fields,
    allDay: false,
    attendees: [],
  });
  return [
    meeting({
      id: "1",
      title: "Team Standup",
      start: at(0, 9),
      end: at(0, 9, 30),
      description: "Daily team standup meeting",
      location: "Virtual - Teams",
      color: "#0078d4",
      resourceId: "team-meetings",
    }),
    meeting({
      id: "2",
      title: "Project Review",
      start: at(0, 14),
      end: at(0, 15, 30),
      description: "Quarterly project review with stakeholders",
      location: "Conference Room A",
      color: "#107c41",
      resourceId: "team-meetings",
    }),
    meeting({
      id: "3",
      title: "Client Call",
      start: at(1, 11),
      end: at(1, 12),
      description: "Call with client to discuss requirements",
      location: "Virtual - Teams",
      color: "#984fc2",
      resourceId: "client-meetings",
    }),
  ];
}

/** Appends a copy of the event under a fresh identifier; answers the list and the stored copy. */
export function withAdded(events: readonly CalendarEvent[], event: CalendarEvent, newId: () => string = randomId) {
  const stored = { ...event, id: newId() };
  return { events: [...events, stored], stored };
}

/** Replaces the event that has the same identifier; moving an event is replacing it with new times. */
export function withUpdated(events: readonly CalendarEvent[], event: CalendarEvent): CalendarEvent[] {
  return events.map((existing) => (existing.id === event.id ? event : existing));
}

export function withDeleted(events: readonly CalendarEvent[], id: string): CalendarEvent[] {
  return events.filter((event) => event.id !== id);
}

/** The events without a calendar and those whose calendar is visible. */
export function shownEvents(events: readonly CalendarEvent[], visible: readonly string[]): CalendarEvent[] {
  return events.filter((event) => event.resourceId === undefined || visible.includes(event.resourceId));
}

/** The visible calendars after a calendar's box is checked or unchecked. */
export function withVisibility(visible: readonly string[], id: string, shown: boolean): string[] {
  const others = visible.filter((entry) => entry !== id);
  return shown ? [...others, id] : others;
}

/** What the editor starts from for a selected range: whole days when both ends fall at midnight. */
export function draftForRange(range: TimeRange): EventDraft {
  return { start: range.start, end: range.end, allDay: range.start.getHours() === 0 && range.end.getHours() === 0 };
}

const MAIL_DOMAIN = "example.com";

/** A new attendee from the typed name, or none for a name of blanks. */
export function attendeeFromName(name: string, newId: () => string = randomId): Attendee | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  // addressed from the trimmed name: blanks at either end would put a dot at the edge of the address
  const local = trimmed.toLowerCase().replace(/\s+/g, ".");
  return { id: newId(), name, email: `${local}@${MAIL_DOMAIN}`, response: "pending" };
}

/**
 * The working hours of the calendars (Monday to Friday, 09:00 to 17:00) as blocks over the shown period, so the
 * widget can shade them: it has no business-hours setting of its own.
 */
export function businessHourBlocks(from: Date, to: Date): TimeRange[] {
  const blocks: TimeRange[] = [];
  for (let day = new Date(from.getFullYear(), from.getMonth(), from.getDate()); day < to; ) {
    if (WORKING_DAYS.includes(day.getDay())) {
      blocks.push({
        start: new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9),
        end: new Date(day.getFullYear(), day.getMonth(), day.getDate(), 17),
      });
    }
    day = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1);
  }
  return blocks;
}
