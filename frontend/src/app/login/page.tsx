"use client";

import * as React from "react";
import { useRouter } from "next/navigation";
import { isAuthRetryableFetchError } from "@supabase/supabase-js";
import { Lock, Mail } from "lucide-react";
import { readyDashboard } from "@/components/dashboard/ready-dashboard";
import { isDesktopApp } from "@/lib/bridge";
import { warmUpFormatting } from "@/lib/formatting-warm-up";
import { hostedBackend } from "@/lib/hosted";
import { cn } from "@/lib/utils";

type Message = { kind: "success" | "error"; text: string } | null;

const fieldClass =
  "w-full rounded-lg border border-blue-600/30 bg-gray-700 py-3 pl-10 pr-4 text-white focus:border-electric focus:outline-none focus:ring-2 focus:ring-electric/50";
const labelClass = "mb-2 block text-sm font-medium text-blue-300";

const SERVICE_UNREACHABLE = "Cannot reach the sign-in service. Please check your connection and try again.";

// What the user reads for a failed sign-in. A request that never got an answer (status 0) would otherwise show
// the browser's bare "Failed to fetch".
function signInFailure(error: unknown): string {
  if (isAuthRetryableFetchError(error) && error.status === 0) return SERVICE_UNREACHABLE;
  const text = error instanceof Error ? error.message : "";
  if (text.includes("Invalid login credentials")) return "Invalid email or password. Please try again.";
  return text || "Failed to sign in. Please try again.";
}

export default function LoginPage() {
  const router = useRouter();
  const [email, setEmail] = React.useState("");
  const [password, setPassword] = React.useState("");
  const [busy, setBusy] = React.useState(false);
  const [message, setMessage] = React.useState<Message>(null);
  const [desktop, setDesktop] = React.useState(false);

  React.useEffect(() => {
    let live = true;
    (async () => {
      const inside = await isDesktopApp();
      if (live) setDesktop(inside);
      const { data } = await hostedBackend.auth.getSession();
      if (live && data.session) router.replace("/");
    })();
    return () => {
      live = false;
    };
  }, [router]);

  // The dashboard comes next: its page is fetched, and its figures' formatting readied, while the user signs in, so
  // that it shows at once after.
  React.useEffect(() => {
    router.prefetch("/");
    warmUpFormatting();
  }, [router]);

  async function submit(event: React.FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (!email.trim()) {
      setMessage({ kind: "error", text: "Please enter your email address" });
      return;
    }
    if (password.length < 6) {
      setMessage({ kind: "error", text: "Please enter a valid password (minimum 6 characters)" });
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      const { data, error } = await hostedBackend.auth.signInWithPassword({ email, password });
      if (error) throw error;
      if (data.user) {
        readyDashboard(data.user.id);
        setMessage({ kind: "success", text: "Login successful!" });
        router.replace("/");
      }
    } catch (error) {
      console.error("Login error:", error);
      setMessage({ kind: "error", text: signInFailure(error) });
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="relative flex min-h-screen items-center justify-center overflow-hidden bg-gray-900 p-4">
      <div className="absolute -right-40 -top-40 h-80 w-80 rounded-full bg-electric opacity-10 blur-3xl" />
      <div className="absolute -bottom-40 -left-40 h-80 w-80 rounded-full bg-electric opacity-10 blur-3xl" />
      <div className="relative w-full max-w-md space-y-8 rounded-xl border border-electric/30 bg-gray-800 p-8 shadow-lg">
        <div className="flex flex-col items-center text-center">
          <div className="mb-4 flex h-16 w-16 items-center justify-center rounded-full border border-electric/50 bg-blue-900/40">
            <Lock className="h-8 w-8 text-electric" />
          </div>
          <h1 className="text-3xl font-bold text-white">Vadiz Arov Edizuvade</h1>
          <p className="mt-2 text-gray-400">Sign in to access the application</p>
          {desktop && (
            <span className="mt-3 rounded-full border border-blue-700/50 bg-blue-900/40 px-3 py-1 text-xs text-white">
              Desktop App
            </span>
          )}
        </div>

        <form onSubmit={submit} className="space-y-6">
          <div>
            <label htmlFor="email" className={labelClass}>
              Email Address
            </label>
            <div className="relative">
              <Mail className="absolute left-3 top-1/2 h-5 w-5 -translate-y-1/2 text-gray-400" />
              <input
                id="email"
                type="email"
                autoComplete="email"
                required
                disabled={busy}
                placeholder="Enter your email"
                value={email}
                onChange={(event) => setEmail(event.target.value)}
                className={fieldClass}
              />
            </div>
          </div>
          <div>
            <label htmlFor="password" className={labelClass}>
              Password
            </label>
            <div className="relative">
              <Lock className="absolute left-3 top-1/2 h-5 w-5 -translate-y-1/2 text-gray-400" />
              <input
                id="password"
                type="password"
                autoComplete="current-password"
                required
                disabled={busy}
                placeholder="Enter your password"
                value={password}
                onChange={(event) => setPassword(event.target.value)}
                className={fieldClass}
              />
            </div>
          </div>
          <div className="flex items-center justify-between text-sm">
            <label className="flex items-center gap-2 text-gray-400">
              <input type="checkbox" className="rounded border-gray-600 bg-gray-700" />
              Remember me
            </label>
            <a href="#" className="text-blue-400 hover:text-blue-300">
              Forgot password?
            </a>
          </div>
          <button
            type="submit"
            disabled={busy}
            className="w-full rounded-lg bg-gradient-to-r from-blue-600 to-blue-800 py-3 text-sm font-medium text-white hover:from-blue-700 hover:to-blue-900 focus:outline-none focus:ring-2 focus:ring-electric disabled:opacity-50"
          >
            {busy ? "Signing in..." : "Sign In"}
          </button>
        </form>

        {message && (
          <div
            role={message.kind === "error" ? "alert" : "status"}
            className={cn(
              "rounded-lg border p-4",
              message.kind === "success"
                ? "border-green-700/50 bg-green-900/30 text-green-300"
                : "border-red-700/50 bg-red-900/30 text-red-300",
            )}
          >
            {message.text}
          </div>
        )}

        <p className="text-center text-sm text-gray-400">
          Don&apos;t have an account?{" "}
          <a href="#" className="text-blue-400 hover:text-blue-300">
            Contact administrator
          </a>
        </p>
      </div>
    </main>
  );
}
