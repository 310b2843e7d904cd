/**
 * The user's message for a failed import or report run: the failure's text, or a plainer one for the failures
 * people meet (Tally closed, wrong company, no access, network, local store). The first rule that matches wins;
 * the pieces are looked for with their case as written.
 */
const RULES: ReadonlyArray<{ pieces: readonly string[]; message: string }> = [
  {
    pieces: ["Company name mismatch"],
    message:
      "Company name mismatch: The selected company doesn't match the company open in Tally. " +
      "Please open the correct company in Tally and try again.",
  },
  {
    pieces: ["Tally is not running", "Failed to connect to TallyPrime"],
    message: "Tally is not running or not responding. Please start Tally and try again.",
  },
  {
    pieces: ["select target company", "select one or more company", "No company open"],
    message: "No company is open in Tally. Please open a company in Tally and try again.",
  },
  {
    pieces: ["Authentication required", "You do not have access"],
    message:
      "Authentication error: You don't have permission to access this customer. " +
      "Please log in with the correct account.",
  },
  {
    pieces: ["network", "connection"],
    message: "Network error: Please check your internet connection and that Tally is accessible on your network.",
  },
  {
    pieces: ["database error", "SQL"],
    message: "Database error: There was a problem saving the data. Please try again or contact support.",
  },
];

export function mapImportError<T>(text: T): T | string {
  if (typeof text !== "string") return text;
  const rule = RULES.find(({ pieces }) => pieces.some((piece) => text.includes(piece)));
  return rule ? rule.message : text;
}
