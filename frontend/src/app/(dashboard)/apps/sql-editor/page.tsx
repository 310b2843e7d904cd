import { PlaceholderPage } from "@/components/placeholder-page";

export default function SqlEditorPage() {
  return <PlaceholderPage title="SQL Editor" />;
}
