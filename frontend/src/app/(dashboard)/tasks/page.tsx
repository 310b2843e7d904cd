import { PlaceholderPage } from "@/components/placeholder-page";

export default function TasksPage() {
  return <PlaceholderPage title="Tasks" />;
}
