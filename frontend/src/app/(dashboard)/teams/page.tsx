import { ClientManagementPage } from "@/components/clients/client-management-page";

export default function TeamsPage() {
  return <ClientManagementPage />;
}
