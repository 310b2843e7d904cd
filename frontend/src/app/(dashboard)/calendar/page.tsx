import { PlaceholderPage } from "@/components/placeholder-page";

export default function CalendarPage() {
  return <PlaceholderPage title="Calendar" />;
}
