import { afterEach, describe, expect, it, vi } from "vitest";
import { cookieStorage } from "./cookie-storage";

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
});

describe("hostedBackend", () => {
  it.each([
    ["", "", "MORVANE_HOSTED_URL and MORVANE_HOSTED_ANON_KEY missing"],
    ["http://127.0.0.1:54321", "", "MORVANE_HOSTED_ANON_KEY missing"],
    ["", "dev-key", "MORVANE_HOSTED_URL missing"],
  ])("names what is missing when used (url %j, key %j)", async (url, key, missing) => {
    vi.stubEnv("NEXT_PUBLIC_HOSTED_URL", url);
    vi.stubEnv("NEXT_PUBLIC_HOSTED_ANON_KEY", key);
    const { hostedBackend } = await import("./hosted");
    expect(() => hostedBackend.auth).toThrow(`The hosted service is not configured: ${missing}`);
  });

  it("takes the program's run-time address and key over the build's", async () => {
    vi.stubEnv("NEXT_PUBLIC_HOSTED_URL", "http://127.0.0.1:54321");
    vi.stubEnv("NEXT_PUBLIC_HOSTED_ANON_KEY", "build-key");
    const meta = document.createElement("meta");
    meta.name = "morvane-runtime";
    meta.content = JSON.stringify({ hostedUrl: "http://127.0.0.1:40999", hostedAnonKey: "run-key", bridge: "window" });
    document.head.prepend(meta);
    const fetched = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response("{}", { status: 401 }));
    try {
      const { hostedBackend } = await import("./hosted");
      await hostedBackend.from("financials_client").select("id, name");
      const [address, init] = fetched.mock.calls[0];
      expect(String(address)).toMatch(/^http:\/\/127\.0\.0\.1:40999\/rest\/v1\/financials_client/);
      expect(new Headers(init?.headers).get("apikey")).toBe("run-key");
    } finally {
      meta.remove();
      fetched.mockRestore();
    }
  });

  it("takes the sign-in from the front-end's cookies", async () => {
    vi.stubEnv("NEXT_PUBLIC_HOSTED_URL", "http://127.0.0.1:54321");
    vi.stubEnv("NEXT_PUBLIC_HOSTED_ANON_KEY", "dev-key");
    const session = {
      access_token: "access",
      refresh_token: "refresh",
      token_type: "bearer",
      expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      user: { id: "firm-1", email: "owner@firm.in", aud: "authenticated", app_metadata: {}, user_metadata: {}, created_at: "" },
    };
    cookieStorage.setItem("sb-127-auth-token", JSON.stringify(session));
    const { hostedBackend } = await import("./hosted");
    const { data } = await hostedBackend.auth.getSession();
    await hostedBackend.auth.stopAutoRefresh();
    cookieStorage.removeItem("sb-127-auth-token");
    expect(data.session?.user).toMatchObject({ id: "firm-1", email: "owner@firm.in" });
  });
});
