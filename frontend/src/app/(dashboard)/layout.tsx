"use client";

import * as React from "react";
import { useRouter } from "next/navigation";
import type { User } from "@supabase/supabase-js";
import { AppHeader } from "@/components/frame/app-header";
import { ProgramSessionNotice } from "@/components/frame/program-session-notice";
import { SideNavigation } from "@/components/frame/side-navigation";
import { hostedBackend } from "@/lib/hosted";

function LoadingScreen() {
  return (
    <div className="flex h-screen items-center justify-center bg-gray-100">
      <div className="h-10 w-10 animate-spin rounded-full border-b-2 border-indigo-500" />
      <span className="ml-4 text-gray-600">Loading...</span>
    </div>
  );
}

/** Lets only a signed-in user into the pages of the group and frames them with the header and navigation. */
export default function DashboardLayout({ children }: Readonly<{ children: React.ReactNode }>) {
  const router = useRouter();
  const [checking, setChecking] = React.useState(true);
  const [user, setUser] = React.useState<User | null>(null);

  React.useEffect(() => {
    let live = true;
    hostedBackend.auth.getSession().then(({ data, error }) => {
      if (!live) return;
      if (error || !data.session) {
        router.replace("/login");
      } else {
        setUser(data.session.user);
      }
      setChecking(false);
    });
    // a sign-out elsewhere or a sign-in that could not be renewed ends the visit too
    const { data } = hostedBackend.auth.onAuthStateChange((_event, session) => {
      if (!session) router.replace("/login");
    });
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, [router]);

  if (checking) return <LoadingScreen />;
  if (!user) return null;

  return (
    <div className="flex h-screen overflow-hidden bg-gray-950 text-white">
      <SideNavigation />
      <div className="flex flex-1 flex-col overflow-hidden">
        <AppHeader user={user} />
        <ProgramSessionNotice />
        <main className="flex-1 overflow-y-auto">{children}</main>
      </div>
    </div>
  );
}
