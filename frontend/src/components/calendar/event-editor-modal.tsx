"use client";

import * as React from "react";
import { format } from "date-fns";
import { AlignLeft, Clock, MapPin, Plus, Trash2, Users, Video, X } from "lucide-react";
import { useDismiss } from "@/components/ui/use-dismiss";
import type { CalendarEvent, EventDraft } from "@/lib/calendar/store";
import { cn } from "@/lib/utils";
import { EVENT_COLOURS, useEventEditor } from "./use-event-editor";

const inputValue = (date: Date | null) => (date ? format(date, "yyyy-MM-dd'T'HH:mm") : "");
// a datetime-local value has no zone, so it reads as local time
const fromInput = (value: string) => (value ? new Date(value) : null);

const fieldClass =
  "w-full rounded-md border border-gray-700 bg-gray-800 px-3 py-2 text-sm text-white placeholder:text-gray-500 focus:border-blue-500 focus:outline-none";
const labelClass = "mb-1 flex items-center gap-1.5 text-sm font-medium text-gray-300";

/** A field of the editor: its label (with an icon, when it has one) over the control `id` names. */
function Field({
  id,
  icon: Icon,
  label,
  children,
}: {
  id: string;
  icon?: React.ComponentType<{ className?: string }>;
  label: string;
  children: React.ReactNode;
}) {
  return (
    <div>
      <label htmlFor={id} className={labelClass}>
        {Icon && <Icon className="h-4 w-4" />}
        {label}
      </label>
      {children}
    </div>
  );
}

/** The editor of one event, new or existing, over the calendar. */
export function EventEditorModal({
  isOpen,
  onClose,
  initialEvent,
  onSave,
  onDelete,
}: {
  isOpen: boolean;
  onClose: () => void;
  initialEvent?: EventDraft;
  onSave: (event: CalendarEvent) => void;
  onDelete?: (id: string) => void;
}) {
  const editor = useEventEditor(isOpen, initialEvent);
  const { event, set } = editor;
  const panel = React.useRef<HTMLDivElement>(null);
  useDismiss(panel, isOpen, onClose);

  // the page behind the editor stays where it is while the editor is open
  React.useEffect(() => {
    if (!isOpen) return;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = overflow;
    };
  }, [isOpen]);

  if (!isOpen) return null;

  const save = () => {
    const finished = editor.finished();
    if (!finished) return;
    onSave(finished);
    onClose();
  };

  const existing = Boolean(initialEvent?.id);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm">
      <div ref={panel} role="dialog" aria-modal="true" aria-labelledby="event-editor-title" className="calendar-event-modal">
        <div className="calendar-event-modal-header flex items-center justify-between px-4 py-3">
          <h2 id="event-editor-title" className="text-lg font-semibold text-white">
            {existing ? "Edit Event" : "New Event"}
          </h2>
          <button type="button" aria-label="Close" onClick={onClose} className="text-gray-400 hover:text-white">
            <X className="h-5 w-5" />
          </button>
        </div>
        <div className="calendar-event-modal-content space-y-4">
          <Field id="event-title" label="Title">
            <input
              id="event-title"
              required
              placeholder="Add title"
              value={event.title}
              onChange={(change) => set("title", change.target.value)}
              className={fieldClass}
            />
          </Field>
          <div className="grid grid-cols-2 gap-3">
            {(["start", "end"] as const).map((key) => (
              <Field key={key} id={`event-${key}`} icon={Clock} label={key === "start" ? "Start" : "End"}>
                <input
                  id={`event-${key}`}
                  type="datetime-local"
                  required
                  value={inputValue(event[key])}
                  onChange={(change) => set(key, fromInput(change.target.value))}
                  className={fieldClass}
                />
              </Field>
            ))}
          </div>
          <label className="flex items-center gap-2 text-sm text-gray-300">
            <input
              type="checkbox"
              checked={event.allDay}
              onChange={(change) => set("allDay", change.target.checked)}
              className="h-4 w-4 accent-blue-600"
            />
            All day
          </label>
          <Field id="event-location" icon={MapPin} label="Location">
            <div className="flex gap-2">
              <input
                id="event-location"
                placeholder="Add location"
                value={event.location}
                onChange={(change) => set("location", change.target.value)}
                className={fieldClass}
              />
              <button
                type="button"
                aria-label="Make it a video call"
                title="Make it a video call"
                onClick={() => set("location", "Virtual - Teams")}
                className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md border border-gray-700 bg-gray-800 text-gray-300 hover:text-white"
              >
                <Video className="h-4 w-4" />
              </button>
            </div>
          </Field>
          <Field id="event-attendee" icon={Users} label="Attendees">
            <div className="flex gap-2">
              <input
                id="event-attendee"
                placeholder="Add attendee name"
                value={editor.attendeeName}
                onChange={(change) => editor.setAttendeeName(change.target.value)}
                className={fieldClass}
              />
              <button
                type="button"
                aria-label="Add attendee"
                onClick={editor.addAttendee}
                className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-blue-600 text-white hover:bg-blue-700"
              >
                <Plus className="h-4 w-4" />
              </button>
            </div>
            {event.attendees.length > 0 && (
              <ul className="mt-2 max-h-40 space-y-1 overflow-y-auto">
                {event.attendees.map((attendee) => (
                  <li key={attendee.id} className="flex items-center gap-2 rounded-md bg-gray-800 px-2 py-1.5">
                    <span className="flex h-7 w-7 items-center justify-center rounded-full bg-blue-600/30 text-xs font-semibold text-blue-200">
                      {attendee.name.trim().charAt(0).toUpperCase()}
                    </span>
                    <span className="flex-1">
                      <span className="block text-sm text-white">{attendee.name}</span>
                      <span className="block text-xs text-gray-400">{attendee.email}</span>
                    </span>
                    <button
                      type="button"
                      aria-label={`Remove ${attendee.name}`}
                      onClick={() => editor.removeAttendee(attendee.id)}
                      className="text-gray-400 hover:text-white"
                    >
                      <X className="h-4 w-4" />
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </Field>
          <Field id="event-description" icon={AlignLeft} label="Description">
            <textarea
              id="event-description"
              rows={3}
              placeholder="Add description"
              value={event.description}
              onChange={(change) => set("description", change.target.value)}
              className={fieldClass}
            />
          </Field>
          <div>
            <span className={labelClass}>Color</span>
            <div className="flex gap-2">
              {EVENT_COLOURS.map(({ value, name }) => (
                <button
                  key={value}
                  type="button"
                  title={name}
                  aria-label={name}
                  aria-pressed={event.color === value}
                  onClick={() => set("color", value)}
                  style={{ backgroundColor: value }}
                  className={cn(
                    "h-7 w-7 rounded-full",
                    event.color === value && "ring-2 ring-white ring-offset-2 ring-offset-gray-900",
                  )}
                />
              ))}
            </div>
          </div>
        </div>
        <div className="calendar-event-modal-footer items-center px-4 py-3">
          {existing && onDelete && (
            <button
              type="button"
              onClick={() => {
                onDelete(initialEvent!.id!);
                onClose();
              }}
              className="mr-auto flex items-center gap-1.5 rounded-md bg-red-600 px-3 py-2 text-sm font-medium text-white hover:bg-red-700"
            >
              <Trash2 className="h-4 w-4" />
              Delete
            </button>
          )}
          <button
            type="button"
            onClick={onClose}
            className="rounded-md bg-gray-700 px-4 py-2 text-sm font-medium text-white hover:bg-gray-600"
          >
            Cancel
          </button>
          <button
            type="button"
            onClick={save}
            className="rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
          >
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
