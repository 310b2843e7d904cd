"use client";

import * as React from "react";
import Link from "next/link";
import { SECTIONS } from "@/lib/reports/sections";
import { ClientProvider, useClientContext } from "./client-context";
import { ReportSection } from "./report-section";
import { SectionHeader, type SectionHeaderData } from "./section-header";

const TEMPLATES = SECTIONS.map(({ id, name }) => ({ id, name }));

function Notice({ children }: { children: React.ReactNode }) {
  return <div className="m-6 rounded-lg bg-gray-800 p-6 text-gray-300">{children}</div>;
}

/** The sections shown so far for one client of one firm, in the order first shown. */
type Shown = { selection: string; ids: string[] };

function DashboardContent() {
  const { user, selectedClientId } = useClientContext();
  const [sectionId, setSectionId] = React.useState("trial-balance");
  const [headerData, setHeaderData] = React.useState<SectionHeaderData | null>(null);
  // Sections shown before for this client stay in the page, hidden, so that a switch back only shows them again:
  // nothing is read, built or taken down on the way. Another client starts with the section on screen alone.
  const selection = JSON.stringify([user?.id, selectedClientId]);
  const [shown, setShown] = React.useState<Shown>({ selection, ids: [sectionId] });
  if (shown.selection !== selection) {
    setShown({ selection, ids: [sectionId] });
  } else if (!shown.ids.includes(sectionId)) {
    setShown({ selection, ids: [...shown.ids, sectionId] });
  }

  if (!user) return <Notice>User Unauthorized</Notice>;
  if (!selectedClientId) {
    return (
      <Notice>
        Please select a client to view reports or{" "}
        <span className="underline">
          Add a new client from{" "}
          <Link href="/teams" className="text-electric">
            Teams page
          </Link>
        </span>
      </Notice>
    );
  }
  return (
    <div>
      <SectionHeader
        templates={TEMPLATES}
        selectedTemplateId={sectionId}
        onTemplateChange={setSectionId}
        sectionHeaderData={headerData}
      />
      {shown.ids.map((id) => (
        // a hidden section keeps its page and state but runs no effects: shown again, it sets the header anew
        <React.Activity key={id} mode={id === sectionId ? "visible" : "hidden"}>
          <ReportSection
            sectionKey={SECTIONS.find((section) => section.id === id)!.key}
            clientId={selectedClientId}
            firmId={user.id}
            setHeaderSectionData={setHeaderData}
          />
        </React.Activity>
      ))}
    </div>
  );
}

/** The home page: the reports stored for one client of the signed-in firm, one section at a time. */
export function ReportDashboard() {
  return (
    <ClientProvider>
      <DashboardContent />
    </ClientProvider>
  );
}
