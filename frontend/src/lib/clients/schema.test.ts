import { describe, expect, it } from "vitest";
import { CLIENT_NAME_TOO_SHORT, clientFormSchema } from "./schema";

describe("clientFormSchema", () => {
  it.each([
    ["A", false],
    ["", false],
    ["   ", false],
    [" A ", false],
    ["\u00a0A\t", false],
    ["AB", true],
    ["  Acme Traders  ", true],
  ])("%j valid: %s", (name, valid) => {
    const result = clientFormSchema.safeParse({ name });
    expect(result.success).toBe(valid);
    if (!result.success) expect(result.error.issues[0].message).toBe(CLIENT_NAME_TOO_SHORT);
  });

  it("keeps the name as typed, blanks included", () => {
    expect(clientFormSchema.parse({ name: " Acme Traders " }).name).toBe(" Acme Traders ");
  });
});
