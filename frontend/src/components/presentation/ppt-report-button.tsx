"use client";

import { FileText, LoaderCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { ErrorBoundary } from "@/components/error-boundary";
import { Button } from "@/components/ui/button";

type Props = { clientName: string | null; clientId: string | null; firmId: string | null };

/** Writes the selected client's presentation of every report section; the writer loads only when pressed. */
export function PptReportButton(props: Props) {
  // a retry after a failed run starts the run again at once
  const [retries, setRetries] = useState(0);
  return (
    <ErrorBoundary failure="The presentation could not be generated" onRetry={() => setRetries((count) => count + 1)}>
      <PresentationRun key={retries} {...props} runAtOnce={retries > 0} />
    </ErrorBoundary>
  );
}

function PresentationRun({ clientName, clientId, firmId, runAtOnce }: Props & { runAtOnce: boolean }) {
  const [generating, setGenerating] = useState(false);
  // hands a failed run to the error boundary around the button, which says what failed
  const [, fail] = useState();

  async function generate() {
    if (!clientId || !firmId) return;
    setGenerating(true);
    try {
      // The client of the moment of pressing: a later change of selection does not reach this run.
      const { generatePresentation } = await import("@/lib/presentation/run");
      await generatePresentation({ clientId, firmId, clientName: clientName ?? "" });
      toast.success("Presentation saved as Tally Report.pptx");
      setGenerating(false);
    } catch (error) {
      console.error("Error generating PowerPoint:", error);
      fail(() => {
        throw error;
      });
    }
  }

  useEffect(() => {
    // once, when this run is mounted for a retry
    if (runAtOnce) void generate();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <Button onClick={generate} disabled={generating || !clientId || !firmId}>
      {generating ? <LoaderCircle className="animate-spin" /> : <FileText />}
      {generating ? "Generating Report..." : "Generate PPT Report"}
    </Button>
  );
}
