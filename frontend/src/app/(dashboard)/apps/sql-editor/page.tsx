"use client";

import * as React from "react";
import { useRouter } from "next/navigation";
import { SqlEditor } from "@/components/sql-editor/sql-editor";
import { sqlEditorPermitted } from "@/lib/sql-editor/access";
import { useSessionEmail } from "@/lib/use-session-email";

export default function SqlEditorPage() {
  const router = useRouter();
  const session = useSessionEmail();
  const permitted = session.read && sqlEditorPermitted(session.email);

  React.useEffect(() => {
    if (session.read && !permitted) router.replace("/apps");
  }, [session.read, permitted, router]);

  return permitted ? <SqlEditor /> : null;
}
