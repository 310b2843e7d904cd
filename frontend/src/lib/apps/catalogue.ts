import {
  Database,
  File,
  FileBadge,
  FileSpreadsheet,
  FileText,
  Landmark,
  type LucideIcon,
  Receipt,
  ShieldCheck,
  Truck,
  Users,
  Wallet,
} from "lucide-react";

export type AppStatus = "Featured" | "Popular" | "New" | "Beta";

export interface CatalogueEntry {
  icon: LucideIcon;
  title: string;
  description: string;
  status: AppStatus | null;
  href: string;
  state: string | null;
}

/** The chips' filter values in their order, each with its label. */
export const APP_FILTERS = [
  { value: "all", label: "All Apps" },
  { value: "Featured", label: "Featured" },
  { value: "Popular", label: "Popular" },
  { value: "New", label: "New" },
  { value: "Beta", label: "Beta" },
] as const;

export type AppFilter = (typeof APP_FILTERS)[number]["value"];

// Planned applications have no page yet; their cards lead back to the launcher.
const PLANNED = "/apps";

const CATALOGUE: readonly CatalogueEntry[] = [
  {
    icon: File,
    title: "Tally Report Data Extractor",
    description: "Extract the standard reports data from tally",
    status: "Popular",
    href: "/apps/tally-report-extractor",
    state: "Online",
  },
  {
    icon: Database,
    title: "Vadiz Arov Edizuvade",
    description: "Sync and transform Tally accounting data for automation",
    status: "Popular",
    href: "/apps/tally-app",
    state: "Online",
  },
  {
    icon: Receipt,
    title: "GST Reconciliation Suite",
    description: "Match purchase registers with GSTR-2B and flag every mismatch",
    status: "Featured",
    href: "/apps/gst-reconciliation",
    state: "Beta",
  },
  {
    icon: Landmark,
    title: "TDS Compliance Desk",
    description: "Track deductions, challans and quarterly returns in one place",
    status: "New",
    href: "/apps/tds-compliance",
    state: "Online",
  },
  {
    icon: FileSpreadsheet,
    title: "Bank Statement Importer",
    description: "Turn bank statements into vouchers ready for Tally",
    status: "Beta",
    href: PLANNED,
    state: null,
  },
  {
    icon: Users,
    title: "Payroll Connect",
    description: "Monthly payroll with PF and ESI working",
    status: null,
    href: PLANNED,
    state: null,
  },
  {
    icon: FileBadge,
    title: "E-Invoice Gateway",
    description: "Generate IRNs and e-way bills from sales vouchers",
    status: "New",
    href: PLANNED,
    state: null,
  },
  {
    icon: ShieldCheck,
    title: "Audit Trail Review",
    description: "Review the edit log of the books before the audit",
    status: "Popular",
    href: PLANNED,
    state: null,
  },
  {
    icon: Truck,
    title: "MSME Payment Tracker",
    description: "Watch dues to MSME suppliers against the 45-day limit",
    status: "New",
    href: PLANNED,
    state: null,
  },
  {
    icon: Wallet,
    title: "Cash Flow Forecaster",
    description: "Project receipts and payments from the open bills",
    status: "Popular",
    href: PLANNED,
    state: null,
  },
];

export const SQL_EDITOR_ENTRY: CatalogueEntry = {
  icon: FileText,
  title: "SQL Editor",
  description: "Write and execute dynamic ClickHouse queries locally",
  status: null,
  href: "/apps/sql-editor",
  // the editor works: its card is marked available, as the other tools of the program are
  state: "Online",
};

/** The catalogue a user sees: the SQL editor's card sixth for a user who may use it, absent otherwise. */
export function shownCatalogue(sqlEditorPermitted: boolean): CatalogueEntry[] {
  if (!sqlEditorPermitted) return [...CATALOGUE];
  return [...CATALOGUE.slice(0, 5), SQL_EDITOR_ENTRY, ...CATALOGUE.slice(5)];
}

/** The cards under a chip, in catalogue order; cards without a status show only under "all". */
export function filterCards(cards: readonly CatalogueEntry[], filter: AppFilter): CatalogueEntry[] {
  return filter === "all" ? [...cards] : cards.filter((card) => card.status === filter);
}
