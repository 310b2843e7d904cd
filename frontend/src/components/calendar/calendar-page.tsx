"use client";

import * as React from "react";
import { Loader2 } from "lucide-react";
import { draftForRange, shownEvents, withVisibility, type CalendarEvent, type EventDraft, type TimeRange } from "@/lib/calendar/store";
import { useCalendarEvents } from "@/lib/calendar/use-calendar-events";
import { CalendarSidebar } from "./calendar-sidebar";
import { CalendarWidget } from "./calendar-widget";
import { EventEditorModal } from "./event-editor-modal";

/** A calendar of meetings over demonstration data held in memory. */
export function CalendarPage() {
  const { events, resources, isLoading, addEvent, updateEvent, deleteEvent } = useCalendarEvents();
  const [view, setView] = React.useState("timeGridWeek");
  const [editorOpen, setEditorOpen] = React.useState(false);
  const [clicked, setClicked] = React.useState<CalendarEvent | null>(null);
  const [selected, setSelected] = React.useState<TimeRange | null>(null);
  const [visible, setVisible] = React.useState<string[]>([]);

  React.useEffect(() => {
    setVisible(resources.map((resource) => resource.id));
  }, [resources]);

  const shown = React.useMemo(() => shownEvents(events, visible), [events, visible]);

  const initialEvent = React.useMemo<EventDraft | undefined>(() => {
    if (clicked) return clicked;
    if (selected) return draftForRange(selected);
    return undefined;
  }, [clicked, selected]);

  const closeEditor = React.useCallback(() => {
    setEditorOpen(false);
    setClicked(null);
    setSelected(null);
  }, []);

  if (isLoading) {
    return (
      <div className="flex h-full items-center justify-center gap-3 text-gray-300">
        <Loader2 className="h-6 w-6 animate-spin" />
        Loading calendar...
      </div>
    );
  }

  return (
    <div className="flex h-full">
      <CalendarSidebar
        view={view}
        onViewChange={setView}
        resources={resources}
        visibleResources={visible}
        onToggleResource={(id, show) => setVisible((current) => withVisibility(current, id, show))}
        onNewEvent={() => {
          setClicked(null);
          setSelected(null);
          setEditorOpen(true);
        }}
      />
      <div className="flex-1 overflow-auto p-4">
        <CalendarWidget
          view={view}
          events={shown}
          resources={resources}
          onSelect={(range) => {
            setSelected(range);
            setClicked(null);
            setEditorOpen(true);
          }}
          onEventClick={(id) => {
            setClicked(events.find((event) => event.id === id) ?? null);
            setEditorOpen(true);
          }}
        />
      </div>
      <EventEditorModal
        isOpen={editorOpen}
        onClose={closeEditor}
        initialEvent={initialEvent}
        onDelete={clicked ? deleteEvent : undefined}
        onSave={(event) => {
          if (clicked) updateEvent({ ...event, id: clicked.id });
          else addEvent(event);
        }}
      />
    </div>
  );
}
