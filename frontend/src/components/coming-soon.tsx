import Link from "next/link";
import { ArrowRight, Bell, Clock } from "lucide-react";

export function ComingSoon({
  title = "This Feature is Coming Soon",
  description = "We're working hard to bring this feature to you. Stay tuned for updates.",
  featureName = "This feature",
}: {
  title?: string;
  description?: string;
  featureName?: string;
}) {
  const dot = <span className="h-2 w-2 shrink-0 rounded-full bg-blue-500" />;
  return (
    <div className="flex min-h-screen items-center justify-center bg-gray-900 p-6">
      <div className="w-full max-w-lg overflow-hidden rounded-xl border border-blue-500/30 bg-gray-800 shadow-xl">
        <div className="h-2 bg-gradient-to-r from-blue-700 to-blue-900" />
        <div className="space-y-6 p-8">
          <div className="flex h-16 w-16 items-center justify-center rounded-lg border border-blue-700/50 bg-blue-900/50">
            <Clock className="h-8 w-8 text-blue-400" />
          </div>
          <h1 className="text-2xl font-bold text-white">{title}</h1>
          <p className="text-blue-300">{description}</p>
          <ul className="space-y-4 text-gray-300">
            <li className="flex items-center gap-3">
              {dot}
              {/* no date: a promised date that passes unmet says something false */}
              <span className="font-medium text-blue-400">Coming soon</span>
            </li>
            <li className="flex items-center gap-3">
              {dot}
              <span>Development in progress</span>
            </li>
            <li className="flex items-center gap-3">
              {dot}
              <span>{featureName} will be available in an upcoming update</span>
            </li>
          </ul>
          <div className="flex flex-col gap-4 sm:flex-row">
            <button
              type="button"
              className="flex flex-1 items-center justify-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-white hover:bg-blue-700"
            >
              <Bell className="h-4 w-4" />
              Notify Me
            </button>
            <Link
              href="/"
              className="flex items-center justify-center gap-2 rounded-lg border border-blue-700/30 bg-gray-700 px-4 py-2 text-blue-300 hover:bg-gray-600"
            >
              Back to Dashboard
              <ArrowRight className="h-4 w-4" />
            </Link>
          </div>
        </div>
        <div className="flex items-center gap-3 border-t border-blue-900/30 bg-gray-700/30 p-4">
          <span className="h-2 w-2 animate-pulse rounded-full bg-green-500" />
          <span className="text-sm text-gray-400">Our team is actively working on this feature</span>
        </div>
      </div>
    </div>
  );
}
