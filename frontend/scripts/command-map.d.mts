/** The text of commands.generated.ts for the manifest (the parsed command-manifest.json). */
export function commandMapSource(manifest: unknown): string;
