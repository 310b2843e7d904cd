import { describe, expect, it } from "vitest";
import { COMMAND_ARGUMENTS } from "./commands";
import manifest from "./command-manifest.json";

type Argument = { key: string; kind: string; fields?: { name: string }[] };

// The keys as COMMAND_ARGUMENTS holds them: a record's field names, null for any other argument.
function keysOf(argumentsOfCommand: Argument[]) {
  return Object.fromEntries(
    argumentsOfCommand.map((argument) => [argument.key, argument.fields?.map((field) => field.name) ?? null]),
  );
}

describe("the command map", () => {
  it("has every command the back-end serves, with its argument keys and record fields", () => {
    for (const command of manifest.commands) {
      expect(COMMAND_ARGUMENTS, command.name).toHaveProperty([command.name]);
      expect(COMMAND_ARGUMENTS[command.name as keyof typeof COMMAND_ARGUMENTS], command.name).toEqual(
        keysOf(command.arguments),
      );
    }
  });

  it("names only commands of the back-end's table", () => {
    for (const name of Object.keys(COMMAND_ARGUMENTS)) expect(manifest.names).toContain(name);
  });
});
