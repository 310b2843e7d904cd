"use client";

import * as React from "react";
import { IntentLink } from "@/components/intent-link";
import { FIRST_SECTION, SECTIONS } from "@/lib/reports/sections";
import { ClientProvider, useClientContext } from "./client-context";
import { ReportSection } from "./report-section";
import { SectionHeader, type SectionHeaderData } from "./section-header";

const TEMPLATES = SECTIONS.map(({ id, name }) => ({ id, name }));

// The header data a section sets after a switch must not build the section's page again.
const Section = React.memo(ReportSection) as typeof ReportSection;

function Notice({ children }: { children: React.ReactNode }) {
  return <div className="m-6 rounded-lg bg-gray-800 p-6 text-gray-300">{children}</div>;
}

function DashboardContent() {
  const { user, selectedClientId } = useClientContext();
  const [sectionId, setSectionId] = React.useState(FIRST_SECTION.id);
  const [headerData, setHeaderData] = React.useState<SectionHeaderData | null>(null);
  // The section switched away from stays in the page, hidden, until the new one has been drawn: taking its charts
  // and tables down at once would hold up the new section's figures.
  const [leaving, setLeaving] = React.useState<string | null>(null);
  const switchTo = (id: string) => {
    if (id === sectionId) return;
    setLeaving(sectionId);
    setSectionId(id);
  };
  React.useEffect(() => {
    if (leaving === null) return;
    let timer: number | undefined;
    const frame = requestAnimationFrame(() => {
      // a task after the frame's callbacks runs once the frame is painted
      timer = window.setTimeout(() => React.startTransition(() => setLeaving(null)));
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [leaving]);

  if (!user) return <Notice>User Unauthorized</Notice>;
  if (!selectedClientId) {
    return (
      <Notice>
        Please select a client to view reports or{" "}
        <span className="underline">
          Add a new client from{" "}
          <IntentLink href="/teams" className="text-electric">
            Teams page
          </IntentLink>
        </span>
      </Notice>
    );
  }
  const sections = leaving !== null && leaving !== sectionId ? [leaving, sectionId] : [sectionId];
  return (
    <div>
      <SectionHeader
        templates={TEMPLATES}
        selectedTemplateId={sectionId}
        onTemplateChange={switchTo}
        sectionHeaderData={headerData}
      />
      {sections.map((id) => (
        <div key={id} hidden={id !== sectionId}>
          <Section
            sectionKey={SECTIONS.find((section) => section.id === id)!.key}
            clientId={selectedClientId}
            firmId={user.id}
            setHeaderSectionData={setHeaderData}
            active={id === sectionId}
          />
        </div>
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
