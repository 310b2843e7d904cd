import { PlaceholderPage } from "@/components/placeholder-page";

export default function TeamsPage() {
  return <PlaceholderPage title="Teams" />;
}
