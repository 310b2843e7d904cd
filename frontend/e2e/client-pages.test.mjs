// Browser tests of the client management page (against the hosted stand-in)
// and of the calendar page (demonstration data in memory).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { build, startHarness } from "./harness.mjs";

const USER = {
  email: "clients@morvane.test",
  password: "correct-horse-7",
  // seeded oldest first, so the list shows "Client 24" on top
  clients: Array.from({ length: 24 }, (_, i) => `Client ${String(i + 1).padStart(2, "0")}`),
};
const screenshots = path.join(build, "screenshots");

let h;
before(async () => {
  h = await startHarness({ tally: false, hosted: { users: [USER] } });
  mkdirSync(screenshots, { recursive: true });
});
after(() => h?.close());

async function signedInAt(route) {
  const page = await h.freshPage();
  // Whether a loading text was shown is noted in the page as it happens: it
  // may come and go between two of the test's looks when the machine is busy.
  await page.addInitScript(() => {
    window.shownTexts = new Set();
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          const text = node.textContent?.trim();
          if (text) window.shownTexts.add(text);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await h.signedIn(page, USER);
  // the side navigation's entry: the dashboard of a firm without clients links the Teams page too
  await page.locator("nav").getByRole("link", { name: route === "/teams" ? "Teams" : "Calendar" }).click();
  await page.waitForURL((url) => new URL(url).pathname === route);
  return page;
}

describe("client management", () => {
  const names = async (page) =>
    (await page.locator("tbody tr td:nth-child(2) span:nth-child(2)").allInnerTexts()).map((name) => name.trim());
  const footer = (page) => page.locator("text=/^Showing \\d+ to \\d+ of \\d+ clients$/").innerText();
  const pageIndicator = (page) => page.locator("text=/^Page \\d+ of \\d+$/").innerText();

  test("adds, pages, searches, renames and deletes a client of the firm", async () => {
    const page = await signedInAt("/teams");
    try {
      await page.getByText("Client 24").waitFor();

      // a name of blanks is refused; a name with blanks around it is stored as typed
      await page.getByRole("button", { name: "Add Client" }).first().click();
      const input = page.getByPlaceholder("Enter client name");
      await input.fill("    ");
      await page.getByRole("dialog").getByRole("button", { name: "Add Client" }).click();
      await page.getByText("Client name must be at least 2 characters.").waitFor();
      await input.fill(" Zenith Exports ");
      await page.getByRole("dialog").getByRole("button", { name: "Add Client" }).click();
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await page.getByText("Zenith Exports").waitFor();
      const { clients } = await h.hostedFirm(USER);
      assert.equal(clients.length, 25);
      assert.ok(clients.some((client) => client.name === " Zenith Exports "));

      // newest first, ten to a page
      assert.deepEqual((await names(page)).slice(0, 2), ["Zenith Exports", "Client 24"]);
      assert.equal(await footer(page), "Showing 1 to 10 of 25 clients");
      assert.equal(await pageIndicator(page), "Page 1 of 3");
      await page.screenshot({ path: path.join(screenshots, "client-management.png") });
      await page.getByRole("button", { name: "Next page" }).click();
      await page.getByRole("button", { name: "Next page" }).click();
      assert.equal(await footer(page), "Showing 21 to 25 of 25 clients");
      assert.equal(await pageIndicator(page), "Page 3 of 3");
      assert.ok(await page.getByRole("button", { name: "Next page" }).isDisabled());
      assert.equal((await names(page)).length, 5);

      // the search goes back to page 1, ignores case and matches anywhere
      await page.getByPlaceholder("Search clients...").fill("ENT 2");
      assert.deepEqual(await names(page), ["Client 24", "Client 23", "Client 22", "Client 21", "Client 20"]);
      assert.equal(await page.locator("text=/^Showing/").count(), 0);
      await page.getByPlaceholder("Search clients...").fill("no such firm");
      await page.getByText("No clients found").waitFor();
      await page.getByText("Try a different search term or adding a new client using the button above.").waitFor();

      // rename: the dialog opens filled with the current name
      await page.getByPlaceholder("Search clients...").fill("zenith");
      await page.getByRole("button", { name: "Edit  Zenith Exports " }).click();
      await page.getByRole("dialog").getByText("Edit  Zenith Exports ").waitFor();
      assert.equal(await input.inputValue(), " Zenith Exports ");
      await input.fill("Zenith Exports Pvt Ltd");
      await page.getByRole("button", { name: "Update Client" }).click();
      await page.getByText("Zenith Exports Pvt Ltd").waitFor();

      // delete: the confirmation says what goes and what stays
      await page.getByRole("button", { name: "Delete Zenith Exports Pvt Ltd" }).click();
      const confirmation = page.getByRole("dialog");
      await confirmation.getByText("Delete Client").waitFor();
      assert.match(await confirmation.innerText(), /imported for it and its saved reports are kept/);
      await confirmation.getByRole("button", { name: "Delete" }).click();
      await confirmation.waitFor({ state: "detached" });
      await page.getByText("No clients found").waitFor();
      assert.equal((await h.hostedFirm(USER)).clients.length, 24);
    } finally {
      await page.context().close();
    }
  });
});

describe("calendar", () => {
  const VIEWS = [
    ["Month", ".ec-day-grid"],
    ["Week", ".ec-time-grid"],
    ["Day", ".ec-time-grid"],
    ["Agenda", ".ec-list"],
    ["Timeline", ".ec-timeline"],
  ];
  const event = (page, title) => page.locator(".ec-event", { hasText: title });
  const editor = (page) => page.locator(".calendar-event-modal");

  /** Drags the pointer across the centres of two elements, as a user selecting a range does. */
  async function drag(page, from, to) {
    const a = await from.boundingBox();
    const b = await to.boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
    await page.mouse.up();
  }

  test("shows the five views, and the calendars' boxes hide and show their meetings", async () => {
    const page = await signedInAt("/calendar");
    try {
      await event(page, "Team Standup").first().waitFor();
      assert.ok(await page.evaluate(() => window.shownTexts.has("Loading calendar...")), "no loading text was shown");
      for (const [label, grid] of VIEWS) {
        await page.getByRole("button", { name: label, exact: true }).click();
        await page.locator(grid).first().waitFor();
        await event(page, "Team Standup").first().waitFor({ state: "attached" });
      }
      // the timeline has a row per calendar
      await page.locator(".ec-timeline .ec-sidebar", { hasText: "Team Meetings" }).first().waitFor();
      await page.locator(".ec-timeline .ec-sidebar", { hasText: "Client Meetings" }).first().waitFor();
      await page.screenshot({ path: path.join(screenshots, "calendar.png") });

      await page.getByRole("button", { name: "Agenda", exact: true }).click();
      await page.locator("#resource-team-meetings").uncheck();
      await event(page, "Team Standup").waitFor({ state: "detached" });
      assert.equal(await event(page, "Project Review").count(), 0);
      await page.locator("#resource-team-meetings").check();
      await event(page, "Project Review").waitFor();
    } finally {
      await page.context().close();
    }
  });

  test("a half-hour meeting shows its title in the week and day views", async () => {
    const page = await signedInAt("/calendar");
    try {
      for (const label of ["Week", "Day"]) {
        await page.getByRole("button", { name: label, exact: true }).click();
        const standup = page.locator(".ec-time-grid .ec-event", { hasText: "Team Standup" });
        await standup.waitFor();
        // the event clips its content: the title must lie inside the event's box, not below it
        const titleText = standup.locator(".ec-event-title");
        const [box, title] = await Promise.all([standup.boundingBox(), titleText.boundingBox()]);
        const [top, bottom] = [title.y, title.y + title.height];
        assert.ok(title.height > 0, `${label}: the title takes no room`);
        const end = box.y + box.height;
        assert.ok(bottom <= end + 1, `${label}: title at ${top}..${bottom}, event ends at ${end}`);
        const [shown, whole] = await titleText.evaluate((el) => [el.clientWidth, el.scrollWidth]);
        assert.ok(shown >= whole, `${label}: the title is cut to ${shown} of ${whole} px`);
      }
    } finally {
      await page.context().close();
    }
  });

  test("adds an event by selecting a range, moves it in the editor and deletes it", async () => {
    const page = await signedInAt("/calendar");
    try {
      await event(page, "Team Standup").first().waitFor();

      // whole days selected in the month view give an all-day event
      await page.getByRole("button", { name: "Month", exact: true }).click();
      const days = page.locator(".ec-day-grid .ec-body .ec-day:not(.ec-other-month)");
      await drag(page, days.nth(8), days.nth(9));
      await editor(page).getByText("New Event").waitFor();
      assert.ok(await editor(page).getByLabel("All day").isChecked());
      await editor(page).getByRole("button", { name: "Cancel" }).click();
      await editor(page).waitFor({ state: "detached" });

      // a time range selected in the week view gives a timed one
      await page.getByRole("button", { name: "Week", exact: true }).click();
      const today = page.locator(".ec-time-grid .ec-body .ec-day.ec-today");
      const box = await today.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 200);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y + 260, { steps: 8 });
      await page.mouse.up();
      await editor(page).getByText("New Event").waitFor();
      assert.equal(await editor(page).getByLabel("All day").isChecked(), false);
      const start = await page.locator("#event-start").inputValue();
      assert.match(start, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/);

      // an empty title is not saved
      await editor(page).getByRole("button", { name: "Save" }).click();
      assert.equal(await editor(page).count(), 1);
      await page.locator("#event-title").fill("Audit kick-off");
      await editor(page).getByRole("button", { name: "Save" }).click();
      await editor(page).waitFor({ state: "detached" });
      await event(page, "Audit kick-off").waitFor();

      // moved in the editor to 19:00 the same day
      const day = start.slice(0, 10);
      await event(page, "Audit kick-off").click();
      await editor(page).getByText("Edit Event").waitFor();
      await page.locator("#event-start").fill(`${day}T19:00`);
      await page.locator("#event-end").fill(`${day}T20:00`);
      await editor(page).getByRole("button", { name: "Save" }).click();
      await page.getByRole("button", { name: "Agenda", exact: true }).click();
      const row = page.locator(".ec-list .ec-event", { hasText: "Audit kick-off" });
      assert.match(await row.innerText(), /^7:00\s*–\s*8:00\s*PM/);

      await row.click();
      await editor(page).getByRole("button", { name: "Delete" }).click();
      await event(page, "Audit kick-off").waitFor({ state: "detached" });

      // nothing is kept: back on the page, the demonstration data are there afresh
      await page.getByRole("link", { name: "Teams" }).click();
      await page.waitForURL((url) => url.pathname === "/teams");
      await page.evaluate(() => window.shownTexts.clear());
      await page.getByRole("link", { name: "Calendar" }).click();
      await event(page, "Team Standup").first().waitFor();
      assert.ok(await page.evaluate(() => window.shownTexts.has("Loading calendar...")), "no loading text was shown");
      assert.equal(await event(page, "Audit kick-off").count(), 0);
    } finally {
      await page.context().close();
    }
  });
});
