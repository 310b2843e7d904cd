import type { Metadata } from "next";

export const metadata: Metadata = { title: "404: This page could not be found" };

// The page's own rules travel in a style element of its own (the program's file server stamps it with a nonce),
// so that the page keeps its plain look without the app's theme, also in the system's dark colours.
const pageRules = `
.not-found { font-family: system-ui, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; color: #000; background: #fff; }
.not-found-code { border-right: 1px solid rgba(0, 0, 0, 0.3); margin-right: 20px; padding-right: 23px; }
@media (prefers-color-scheme: dark) {
  .not-found { color: #fff; background: #000; }
  .not-found-code { border-right-color: rgba(255, 255, 255, 0.3); }
}
`;

export default function NotFound() {
  return (
    <main className="not-found flex min-h-screen items-center justify-center">
      <style>{pageRules}</style>
      <h1 className="not-found-code inline-block text-2xl font-medium leading-[49px]">404</h1>
      <h2 className="text-sm font-normal leading-[49px]">This page could not be found.</h2>
    </main>
  );
}
