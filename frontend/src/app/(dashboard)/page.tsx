import { PlaceholderPage } from "@/components/placeholder-page";
import { TallyStatusPanel } from "@/components/tally-status-panel";

export default function DashboardPage() {
  return (
    <PlaceholderPage title="Dashboard">
      <TallyStatusPanel />
    </PlaceholderPage>
  );
}
