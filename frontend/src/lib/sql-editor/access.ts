import { runtimeSettings } from "../runtime";

const normalised = (email: string) => email.trim().toLowerCase();

/**
 * Whether the signed-in user may use the SQL editor: their address is on the program's allow-list, compared without
 * regard to letter case or surrounding blanks (addresses are not case-sensitive in practice). An empty list lets
 * nobody in. This gates the pages only; the query command itself runs what it is given.
 */
export function sqlEditorPermitted(
  email: string | null | undefined,
  allowed: readonly string[] = runtimeSettings().sqlEditorAllowedEmails ?? [],
): boolean {
  if (!email?.trim()) return false;
  const wanted = normalised(email);
  return allowed.some((entry) => normalised(entry) === wanted);
}
