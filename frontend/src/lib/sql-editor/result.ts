/** A query's answer as the page shows it: column names and rows of cell texts, as the server escaped them. */
export interface QueryResult {
  headers: string[];
  rows: string[][];
  rowCount: number;
  /** seconds from the run's start to its answer */
  executionTime: number;
}

/**
 * Splits the server's tab-separated answer (column names first, one line per row). Only the answer's final line
 * break is dropped: trimming more would lose empty cells at the end of the last row. An empty answer (a statement
 * that returns nothing) has neither columns nor rows.
 */
export function parseQueryAnswer(text: string, executionTime: number): QueryResult {
  const body = text.endsWith("\n") ? text.slice(0, -1) : text;
  const lines = body === "" ? [] : body.split("\n").map((line) => line.split("\t"));
  const [headers = [], ...rows] = lines;
  return { headers, rows, rowCount: rows.length, executionTime };
}

/** "1 row • 0.042s", "250 rows • 1.500s". */
export function describeRun(rowCount: number, executionTime: number): string {
  return `${rowCount} ${rowCount === 1 ? "row" : "rows"} • ${executionTime.toFixed(3)}s`;
}
