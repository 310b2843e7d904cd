import Link from "next/link";

// The page's own rules travel in a style element of its own (the program's file server stamps it with a nonce):
// the divider between the code and the text is a vertical rule, and a horizontal one on narrow windows.
const layoutRules = `
.not-found-code { border-right: 1px solid #374151; padding-right: 1.5rem; margin-right: 1.5rem; }
@media (max-width: 480px) {
  .not-found-box { flex-direction: column; }
  .not-found-code { border-right: 0; border-bottom: 1px solid #374151; padding: 0 0 0.75rem; margin: 0 0 0.75rem; }
}
`;

export default function NotFound() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-6 bg-gray-900 text-white">
      <style>{layoutRules}</style>
      <div className="not-found-box flex items-center">
        <h1 className="not-found-code text-2xl font-semibold">404</h1>
        <p className="text-sm text-gray-300">This page could not be found.</p>
      </div>
      <Link href="/" className="text-sm text-blue-400 hover:text-blue-300">
        Back to the dashboard
      </Link>
    </main>
  );
}
