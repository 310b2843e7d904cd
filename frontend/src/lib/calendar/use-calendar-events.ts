"use client";

import * as React from "react";
import {
  demoEvents,
  demoResources,
  randomId,
  withAdded,
  withDeleted,
  withUpdated,
  type CalendarEvent,
  type CalendarResource,
} from "./store";

/** How long the page pretends to load its demonstration data. */
const LOADING_MS = 600;

/** The calendar page's events and calendars, made afresh each time the page is shown and kept only in memory. */
export function useCalendarEvents() {
  const [events, setEvents] = React.useState<CalendarEvent[]>([]);
  const [resources, setResources] = React.useState<CalendarResource[]>([]);
  const [isLoading, setIsLoading] = React.useState(true);

  React.useEffect(() => {
    setIsLoading(true);
    const timer = setTimeout(() => {
      setEvents(demoEvents(new Date()));
      setResources(demoResources());
      setIsLoading(false);
    }, LOADING_MS);
    return () => clearTimeout(timer);
  }, []);

  const addEvent = React.useCallback((event: CalendarEvent) => {
    const id = randomId();
    setEvents((current) => withAdded(current, event, () => id).events);
    return { ...event, id };
  }, []);

  const updateEvent = React.useCallback((event: CalendarEvent) => {
    setEvents((current) => withUpdated(current, event));
    return event;
  }, []);

  const deleteEvent = React.useCallback((id: string) => {
    setEvents((current) => withDeleted(current, id));
  }, []);

  return { events, resources, isLoading, addEvent, updateEvent, deleteEvent };
}
