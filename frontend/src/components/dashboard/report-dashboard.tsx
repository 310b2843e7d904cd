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

function DashboardContent() {
  const { user, selectedClientId } = useClientContext();
  const [sectionId, setSectionId] = React.useState("trial-balance");
  const [headerData, setHeaderData] = React.useState<SectionHeaderData | null>(null);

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
  const section = SECTIONS.find((candidate) => candidate.id === sectionId)!;
  return (
    <div>
      <SectionHeader
        templates={TEMPLATES}
        selectedTemplateId={sectionId}
        onTemplateChange={setSectionId}
        sectionHeaderData={headerData}
      />
      <ReportSection
        key={section.id}
        sectionKey={section.key}
        clientId={selectedClientId}
        firmId={user.id}
        setHeaderSectionData={setHeaderData}
      />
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
