import { afterEach, describe, expect, it, vi } from "vitest";
import { cookieStorage } from "./cookie-storage";

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
});

describe("hostedBackend", () => {
  it.each([
    ["", "", "NEXT_PUBLIC_HOSTED_URL and NEXT_PUBLIC_HOSTED_ANON_KEY missing"],
    ["http://127.0.0.1:54321", "", "NEXT_PUBLIC_HOSTED_ANON_KEY missing"],
    ["", "dev-key", "NEXT_PUBLIC_HOSTED_URL missing"],
  ])("names what is missing when used (url %j, key %j)", async (url, key, missing) => {
    vi.stubEnv("NEXT_PUBLIC_HOSTED_URL", url);
    vi.stubEnv("NEXT_PUBLIC_HOSTED_ANON_KEY", key);
    const { hostedBackend } = await import("./hosted");
    expect(() => hostedBackend.auth).toThrow(`The hosted service is not configured: ${missing} at build time`);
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
