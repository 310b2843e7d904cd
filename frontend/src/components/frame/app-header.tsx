"use client";

import * as React from "react";
import { useRouter } from "next/navigation";
import { Input } from "@/components/ui/input";
import { hostedBackend } from "@/lib/hosted";

export function AppHeader({ user }: { user: { email?: string } }) {
  const router = useRouter();
  const [signingOut, setSigningOut] = React.useState(false);

  async function signOut() {
    setSigningOut(true);
    const { error } = await hostedBackend.auth.signOut();
    if (error) {
      console.error("Error signing out:", error);
    } else {
      router.replace("/login");
    }
    setSigningOut(false);
  }

  // On a narrow window the search field gives way first (it shrinks, then goes below 640 px), then the e-mail
  // (cut short); the product name and "Sign Out" keep their width, so signing out stays in reach.
  return (
    <header className="flex h-14 items-center justify-between border-b border-gray-800 bg-[#0A1E24] px-4 shadow-sm">
      <span className="shrink-0 text-lg font-semibold text-electric">MorvaneHub</span>
      <div className="mx-6 hidden min-w-0 max-w-md flex-1 sm:block">
        <Input
          aria-label="Search"
          placeholder="Search..."
          className="border-gray-700 bg-[#13252d] text-white placeholder:text-gray-400 focus-visible:ring-2 focus-visible:ring-electric"
        />
      </div>
      <div className="ml-4 flex min-w-0 items-center gap-4 rounded-md bg-[#0D1117] px-4 py-2 text-sm font-medium text-white shadow sm:ml-0">
        <span className="min-w-0 truncate text-gray-300">{user.email}</span>
        <button
          type="button"
          onClick={signOut}
          disabled={signingOut}
          className="shrink-0 whitespace-nowrap text-gray-400 hover:text-white"
        >
          {signingOut ? "Signing out..." : "Sign Out"}
        </button>
      </div>
    </header>
  );
}
