import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const local = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  // tsconfig keeps JSX as written for Next's own compiler; the tests need it compiled.
  oxc: { jsx: { runtime: "automatic" } },
  resolve: {
    alias: [
      { find: "@", replacement: local("./src") },
      // The calendar library runs on Svelte, whose bare entries answer with their server forms outside a browser
      // bundle; the tests draw the calendar in a page, so they take the client forms, as the app's bundle does.
      { find: /^svelte$/, replacement: local("./node_modules/svelte/src/index-client.js") },
      { find: /^svelte\/reactivity$/, replacement: local("./node_modules/svelte/src/reactivity/index-client.js") },
    ],
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    // through Vite's resolver, so that the aliases above reach the library's own imports
    server: { deps: { inline: ["@event-calendar/core"] } },
  },
});
