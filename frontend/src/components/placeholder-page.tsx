import * as React from "react";

/** Stand-in for a route whose real page is still to be written. */
export function PlaceholderPage({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div className="min-h-full space-y-6 bg-gray-900 p-8 text-white">
      <h1 className="text-2xl font-semibold">{title}</h1>
      {children}
    </div>
  );
}
