import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { commandMapSource } from "../../scripts/command-map.mjs";
import manifest from "./command-manifest.json";

describe("the command map", () => {
  it("is what its generator makes of the back-end's manifest", () => {
    const generated = readFileSync(join(import.meta.dirname, "commands.generated.ts"), "utf8");
    expect(generated, "regenerate it: cmake --build --preset sanitize --target command-map").toBe(
      commandMapSource(manifest),
    );
  });
});
