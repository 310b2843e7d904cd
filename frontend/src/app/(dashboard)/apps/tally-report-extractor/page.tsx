import { PlaceholderPage } from "@/components/placeholder-page";

export default function TallyReportExtractorPage() {
  return <PlaceholderPage title="Tally Report Extractor" />;
}
