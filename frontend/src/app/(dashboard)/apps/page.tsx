"use client";

import * as React from "react";
import Link from "next/link";
import { AppCard } from "@/components/apps/app-card";
import { APP_FILTERS, type AppFilter, filterCards, shownCatalogue } from "@/lib/apps/catalogue";
import { sqlEditorPermitted } from "@/lib/sql-editor/access";
import { useSessionEmail } from "@/lib/use-session-email";
import { cn } from "@/lib/utils";

export default function AppsLauncherPage() {
  const { email } = useSessionEmail();
  const [filter, setFilter] = React.useState<AppFilter>("all");
  const catalogue = React.useMemo(() => shownCatalogue(sqlEditorPermitted(email)), [email]);
  const cards = filterCards(catalogue, filter);

  return (
    <div className="min-h-full bg-gray-950 p-6">
      <div className="mx-auto max-w-6xl space-y-6">
        <h1 className="text-3xl font-bold text-white">Apps</h1>
        <div className="flex gap-2 overflow-x-auto pb-1" role="group" aria-label="Filter apps">
          {APP_FILTERS.map(({ value, label }) => (
            <button
              key={value}
              type="button"
              aria-pressed={filter === value}
              onClick={() => setFilter(value)}
              className={cn(
                "shrink-0 rounded-full px-4 py-1.5 text-sm font-medium transition-colors",
                filter === value ? "bg-electric text-black" : "bg-gray-800 text-gray-300 hover:bg-gray-700",
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <h2 className="text-xl font-semibold text-white">India-Specific Morvane Apps</h2>
        {cards.length === 0 ? (
          <div className="rounded-xl bg-gray-800 p-8 text-center text-gray-400">No apps found matching your filter.</div>
        ) : (
          <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
            {cards.map(({ href, ...card }) => (
              <Link key={card.title} href={href} className="block rounded-xl focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-electric">
                <AppCard {...card} />
              </Link>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
