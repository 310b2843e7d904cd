import { ComingSoon } from "@/components/coming-soon";

export default function TasksPage() {
  return <ComingSoon />;
}
