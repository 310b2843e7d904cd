import { ReportDashboard } from "@/components/dashboard/report-dashboard";

export default function DashboardPage() {
  return <ReportDashboard />;
}
