import { ErrorBoundary } from "@/components/error-boundary";

/** Each page of the frame, new on every navigation: a page that fails says so in its place and leaves the frame up. */
export default function PageTemplate({ children }: Readonly<{ children: React.ReactNode }>) {
  return <ErrorBoundary failure="This page could not be shown">{children}</ErrorBoundary>;
}
