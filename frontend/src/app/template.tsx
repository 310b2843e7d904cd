import { ErrorBoundary } from "@/components/error-boundary";

/**
 * Every route, new on every navigation: the sign-in page, or the frame with its page. What fails says so in its
 * place with a way to try again, rather than leaving an empty window; a page inside the frame has its own.
 */
export default function RouteTemplate({ children }: Readonly<{ children: React.ReactNode }>) {
  return <ErrorBoundary failure="This page could not be shown">{children}</ErrorBoundary>;
}
