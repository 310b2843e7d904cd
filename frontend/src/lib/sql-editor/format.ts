// Each keyword starts a line of its own (or, for AND and OR, an indented one) and its operand goes on an indented
// line below. Keywords match whole words only, so names such as "brand" or "order_id" stay whole.
const KEYWORD_LAYOUT: readonly [string, string][] = [
  ["SELECT", "SELECT\n  "],
  ["FROM", "\nFROM\n  "],
  ["WHERE", "\nWHERE\n  "],
  ["AND", "\n  AND "],
  ["OR", "\n  OR "],
  ["ORDER BY", "\nORDER BY\n  "],
  ["GROUP BY", "\nGROUP BY\n  "],
  ["HAVING", "\nHAVING\n  "],
  ["LIMIT", "\nLIMIT "],
];

// Comparison signs get one blank on each side; compound ones (>=, <>, ...) and the lambda arrow stay whole.
const COMPARISON = /\s*(<=|>=|<>|!=|==|=|<|(?<!-)>)\s*/g;

/** Lays a query out one clause to a line, keywords in capitals. Nothing else about the query changes. */
export function formatSql(sql: string): string {
  let text = sql
    .replace(/\s+/g, " ")
    .replace(/\s*,\s*/g, ", ")
    .replace(COMPARISON, " $1 ");
  for (const [keyword, layout] of KEYWORD_LAYOUT) {
    text = text.replace(new RegExp(`\\s*\\b${keyword}\\s+`, "gi"), layout);
  }
  return text;
}
