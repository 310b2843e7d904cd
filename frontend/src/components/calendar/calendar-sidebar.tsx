"use client";

import * as React from "react";
import {
  Calendar as CalendarIcon,
  CalendarDays,
  ChevronDown,
  ChevronUp,
  Clock,
  LayoutGrid,
  List,
  Plus,
  Users,
  type LucideIcon,
} from "lucide-react";
import type { CalendarResource } from "@/lib/calendar/store";
import { cn } from "@/lib/utils";

export const CALENDAR_VIEWS: { id: string; label: string; icon: LucideIcon }[] = [
  { id: "dayGridMonth", label: "Month", icon: LayoutGrid },
  { id: "timeGridWeek", label: "Week", icon: CalendarDays },
  { id: "timeGridDay", label: "Day", icon: Clock },
  { id: "listWeek", label: "Agenda", icon: List },
  { id: "resourceTimelineWeek", label: "Timeline", icon: Users },
];

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  const [open, setOpen] = React.useState(true);
  const Chevron = open ? ChevronUp : ChevronDown;
  return (
    <section className="space-y-2">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center justify-between text-xs font-semibold uppercase tracking-wide text-gray-400 hover:text-gray-200"
      >
        {title}
        <Chevron className="h-4 w-4" />
      </button>
      {open && children}
    </section>
  );
}

export function CalendarSidebar({
  view,
  onViewChange,
  resources,
  onToggleResource,
  visibleResources,
  onNewEvent,
}: {
  view: string;
  onViewChange: (view: string) => void;
  resources: CalendarResource[];
  onToggleResource: (id: string, shown: boolean) => void;
  visibleResources: string[];
  onNewEvent: () => void;
}) {
  return (
    <aside className="flex w-64 shrink-0 flex-col gap-6 border-r border-gray-800 bg-gray-900 p-4">
      <button
        type="button"
        onClick={onNewEvent}
        className="flex w-full items-center justify-center gap-2 rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
      >
        <Plus className="h-4 w-4" />
        New Event
      </button>
      <Section title="Views">
        <ul className="space-y-1">
          {CALENDAR_VIEWS.map(({ id, label, icon: Icon }) => (
            <li key={id}>
              <button
                type="button"
                aria-pressed={view === id}
                onClick={() => onViewChange(id)}
                className={cn(
                  "flex w-full items-center gap-3 rounded-md px-3 py-2 text-sm",
                  view === id ? "bg-blue-600/20 text-blue-300" : "text-gray-400 hover:bg-gray-800 hover:text-gray-200",
                )}
              >
                <Icon className="h-4 w-4" />
                {label}
              </button>
            </li>
          ))}
        </ul>
      </Section>
      <Section title="My Calendars">
        <ul className="space-y-2">
          {resources.map((resource) => (
            <li key={resource.id} className="flex items-center gap-2 text-sm text-gray-300">
              <input
                type="checkbox"
                id={`resource-${resource.id}`}
                checked={visibleResources.includes(resource.id)}
                onChange={(event) => onToggleResource(resource.id, event.target.checked)}
                className="h-4 w-4 accent-blue-600"
              />
              <label htmlFor={`resource-${resource.id}`}>{resource.title}</label>
            </li>
          ))}
        </ul>
      </Section>
      <div className="mt-auto flex items-center gap-2 border-t border-gray-800 pt-4 text-sm text-gray-400">
        <CalendarIcon className="h-4 w-4" />
        Rizod Adoverid
      </div>
    </aside>
  );
}
