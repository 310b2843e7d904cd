"use client";

import { FileText, LoaderCircle } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";

type Props = { clientName: string | null; clientId: string | null; firmId: string | null };

/** Writes the selected client's presentation of every report section; the writer loads only when pressed. */
export function PptReportButton({ clientName, clientId, firmId }: Props) {
  const [generating, setGenerating] = useState(false);

  async function generate() {
    if (!clientId || !firmId) return;
    setGenerating(true);
    try {
      // The client of the moment of pressing: a later change of selection does not reach this run.
      const { generatePresentation } = await import("@/lib/presentation/run");
      await generatePresentation({ clientId, firmId, clientName: clientName ?? "" });
      toast.success("Presentation saved as Tally Report.pptx");
    } catch (error) {
      console.error("Error generating PowerPoint:", error);
      toast.error("The presentation could not be generated");
    } finally {
      setGenerating(false);
    }
  }

  return (
    <Button onClick={generate} disabled={generating || !clientId || !firmId}>
      {generating ? <LoaderCircle className="animate-spin" /> : <FileText />}
      {generating ? "Generating Report..." : "Generate PPT Report"}
    </Button>
  );
}
