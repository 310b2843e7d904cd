/**
 * A statement's lines counted once. The profit and loss lists each group and, below it, the ledgers it holds, and
 * the group's amount already holds theirs: sums and breakdowns take the group lines, and a list without group lines
 * (ledgers alone, or rows of another report) is taken whole.
 */
export function linesCountedOnce<T>(lines: readonly T[]): T[] {
  const groups = lines.filter((line) => (line as { is_group?: unknown }).is_group === true);
  return groups.length > 0 ? groups : [...lines];
}
