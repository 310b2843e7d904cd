import { act } from "react";

/** Test aid: chooses a customer in a Tally page's drop-down as the keyboard does: open it, then pick the entry. */
export async function chooseCustomer(page: HTMLElement, name: string) {
  const trigger = page.querySelector<HTMLElement>('[aria-label="Customer"]')!;
  await act(async () => trigger.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  // the entries open in a layer of their own, outside the page
  const entry = [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent === name)!;
  await act(async () => entry.click());
}
