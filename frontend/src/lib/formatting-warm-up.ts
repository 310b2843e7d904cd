import { formatKpiAmount } from "./money";

let warmed = false;

/**
 * The first figure or date that a page formats makes the browser load its locale data, which on a busy machine holds
 * that render up by a good part of a second. Called while the page waits (for the user to sign in, for a section's
 * first read), this has the loading done in the meantime, in a task of its own; only its first call in a page does
 * anything.
 */
export function warmUpFormatting(): void {
  if (warmed) return;
  warmed = true;
  window.setTimeout(() => {
    formatKpiAmount(0);
    new Date(0).toLocaleString();
  });
}
