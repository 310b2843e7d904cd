import { afterEach, describe, expect, it } from "vitest";
import { cookieStorage } from "./cookie-storage";

const KEY = "sb-127-auth-token";

afterEach(() => {
  for (const pair of document.cookie.split(";")) {
    const name = pair.split("=")[0].trim();
    if (name) document.cookie = `${name}=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT`;
  }
});

describe("cookieStorage", () => {
  it("reads nothing for an unknown key", () => {
    expect(cookieStorage.getItem(KEY)).toBeNull();
  });

  it.each([
    ["a short session", JSON.stringify({ access_token: "a.b.c", user: { email: "x@y.in" } })],
    ["text with cookie separators", "a=b; c=d, é"],
    ["a session past the cookie size limit", JSON.stringify({ access_token: "x".repeat(9000), refresh: "r" })],
  ])("gives back %s as stored", (_, value) => {
    cookieStorage.setItem(KEY, value);
    expect(cookieStorage.getItem(KEY)).toBe(value);
    expect(document.cookie.split(";").every((pair) => pair.length < 4000)).toBe(true);
  });

  it("keeps other cookies apart from a key that prefixes them", () => {
    cookieStorage.setItem(`${KEY}-code-verifier`, "verifier");
    cookieStorage.setItem(KEY, "session");
    expect(cookieStorage.getItem(`${KEY}-code-verifier`)).toBe("verifier");
    expect(cookieStorage.getItem(KEY)).toBe("session");
  });

  it.each([
    ["a short value over a long one", "x".repeat(9000), "short"],
    ["a long value over a short one", "short", "y".repeat(9000)],
    ["a long value over a longer one", "x".repeat(12000), "y".repeat(4000)],
  ])("replaces %s without leftovers", (_, first, second) => {
    cookieStorage.setItem(KEY, first);
    cookieStorage.setItem(KEY, second);
    expect(cookieStorage.getItem(KEY)).toBe(second);
  });

  it.each([
    ["a short value", "session"],
    ["a value stored in parts", "z".repeat(9000)],
  ])("removes %s entirely", (_, value) => {
    cookieStorage.setItem(KEY, value);
    cookieStorage.removeItem(KEY);
    expect(cookieStorage.getItem(KEY)).toBeNull();
    expect(document.cookie).toBe("");
  });
});
