"use client";

import { PptReportButton } from "@/components/presentation/ppt-report-button";
import { useClientContext } from "./client-context";
import { ClientSelector } from "./client-selector";
import { SectionTabs, type SectionTemplate } from "./section-tabs";

export type SectionHeaderData = { title: string; extractionTimestamp?: string };

type SectionHeaderProps = {
  templates: readonly SectionTemplate[];
  selectedTemplateId: string;
  onTemplateChange: (templateId: string) => void;
  sectionHeaderData: SectionHeaderData | null;
};

// Extraction times are local "%Y-%m-%d %H:%M:%S"; written with a "T" they parse as local time everywhere.
function extractionTime(timestamp: string): string {
  const local = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(timestamp) ? timestamp.replace(" ", "T") : timestamp;
  return new Date(local).toLocaleString();
}

export function SectionHeader({
  templates,
  selectedTemplateId,
  onTemplateChange,
  sectionHeaderData,
}: SectionHeaderProps) {
  const { user, clients, selectedClientId, selectedClientName, selectClient, loading, error } = useClientContext();
  const timestamp = sectionHeaderData?.extractionTimestamp;
  return (
    <div className="sticky top-0 z-20 bg-gray-950 px-6 pt-4 shadow-lg">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold text-white">
            {sectionHeaderData?.title ?? "Untitled Section"}
            {selectedClientName && <span className="ml-2 text-electric">| {selectedClientName}</span>}
          </h1>
          {timestamp && (
            <p className="mt-1 text-sm text-gray-400">• Last data extraction: {extractionTime(timestamp)}</p>
          )}
        </div>
        <div className="flex items-center gap-3">
          <ClientSelector
            clients={clients}
            selectedClientId={selectedClientId}
            onClientChange={selectClient}
            loading={loading}
            error={error}
          />
          <PptReportButton clientName={selectedClientName} clientId={selectedClientId} firmId={user?.id ?? null} />
        </div>
      </div>
      <SectionTabs
        templates={templates}
        selectedTemplateId={selectedTemplateId}
        onTemplateChange={onTemplateChange}
      />
    </div>
  );
}
