import { PlaceholderPage } from "@/components/placeholder-page";

export default function AppsPage() {
  return <PlaceholderPage title="Apps" />;
}
