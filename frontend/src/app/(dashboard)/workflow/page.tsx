import { PlaceholderPage } from "@/components/placeholder-page";

export default function WorkflowPage() {
  return <PlaceholderPage title="Workflow" />;
}
