import { z } from "zod";

export const CLIENT_NAME_TOO_SHORT = "Client name must be at least 2 characters.";

/**
 * The client form. The name is checked without its surrounding blanks, so a name of blanks alone is refused, but it
 * is kept as typed: it must match the company name in Tally character for character.
 */
export const clientFormSchema = z.object({
  name: z.string().refine((name) => name.trim().length >= 2, CLIENT_NAME_TOO_SHORT),
});

export type ClientFormValues = z.infer<typeof clientFormSchema>;
