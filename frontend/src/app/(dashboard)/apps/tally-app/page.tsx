import { PlaceholderPage } from "@/components/placeholder-page";

export default function TallyAppPage() {
  return <PlaceholderPage title="Tally Data Import" />;
}
