import { ComingSoon } from "@/components/coming-soon";

export default function WorkflowPage() {
  return <ComingSoon />;
}
