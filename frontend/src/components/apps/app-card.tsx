import type { LucideIcon } from "lucide-react";

export interface AppCardProps {
  icon: LucideIcon;
  title: string;
  description: string;
  status: string | null;
  state: string | null;
}

/** One application of the launcher, without its link. */
export function AppCard({ icon: Icon, title, description, status, state }: AppCardProps) {
  return (
    <div className="flex h-full min-h-[160px] gap-4 rounded-xl border border-gray-700 bg-gray-800 p-5 transition-colors hover:border-electric">
      <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-lg bg-gray-700">
        <Icon className="h-6 w-6 text-electric" aria-hidden />
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex items-start justify-between gap-2">
          <h3 className="font-semibold text-white">{title}</h3>
          {status && (
            <span className="shrink-0 rounded-full bg-blue-500/20 px-2 py-0.5 text-xs text-blue-300">{status}</span>
          )}
        </div>
        <p className="text-sm text-gray-400">{description}</p>
        <div className="mt-auto">
          {state ? (
            <span className="rounded-full bg-green-500/20 px-2 py-0.5 text-xs text-green-300">{state}</span>
          ) : (
            <span className="rounded-full bg-gray-700 px-2 py-0.5 text-xs text-gray-300">Coming Soon</span>
          )}
        </div>
      </div>
    </div>
  );
}
