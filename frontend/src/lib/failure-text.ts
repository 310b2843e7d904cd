/**
 * The text of a caught failure: the back-end rejects with its error text, and anything else (a script error)
 * contributes its message. With a `fallback`, that stands in for a failure that gives no text, or an empty one;
 * without one, a value of another kind is written out as it stands.
 */
export function failureText(failure: unknown, fallback?: string): string {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : undefined;
  if (fallback !== undefined) return text || fallback;
  return text ?? String(failure);
}
