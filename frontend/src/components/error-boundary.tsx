"use client";

import * as React from "react";
import { RotateCw, TriangleAlert } from "lucide-react";
import { Button } from "@/components/ui/button";

type ErrorBoundaryProps = {
  /** what failed, as the user reads it: "Trial Balance could not be shown" */
  failure: string;
  children: React.ReactNode;
  /** called when the user asks to try again, once the children are back */
  onRetry?: () => void;
  /** a change of any of these (a new answer to show) brings the children back */
  resetKeys?: readonly unknown[];
};

type ErrorBoundaryState = { failed: boolean; error: unknown };

const changed = (before: readonly unknown[] = [], after: readonly unknown[] = []) =>
  before.length !== after.length || before.some((value, i) => !Object.is(value, after[i]));

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/**
 * Holds a failure of the part of the page inside it: in its place it says what failed and offers to try again,
 * while everything outside it stays up.
 */
export class ErrorBoundary extends React.Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { failed: false, error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { failed: true, error };
  }

  componentDidCatch(error: unknown, info: React.ErrorInfo) {
    console.error(`${this.props.failure}:`, error, info.componentStack);
  }

  componentDidUpdate(previous: ErrorBoundaryProps, previousState: ErrorBoundaryState) {
    // only a failure shown before this update: the render that failed may itself be the one with new keys
    if (previousState.failed && this.state.failed && changed(previous.resetKeys, this.props.resetKeys)) {
      this.setState({ failed: false, error: null });
    }
  }

  private retry = () => {
    this.setState({ failed: false, error: null });
    this.props.onRetry?.();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="m-4 flex items-start gap-3 rounded-lg border border-red-800 bg-red-950/50 p-4">
        <TriangleAlert className="mt-0.5 h-5 w-5 shrink-0 text-red-400" aria-hidden />
        <div className="min-w-0 flex-1 space-y-1">
          <p className="font-semibold text-red-200">{this.props.failure}</p>
          <p className="break-words text-sm text-red-300">{messageOf(this.state.error)}</p>
        </div>
        <Button variant="outline" size="sm" onClick={this.retry}>
          <RotateCw />
          Retry
        </Button>
      </div>
    );
  }
}
