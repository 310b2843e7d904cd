// Browser tests of the frame at a phone's, a tablet's and a desktop's width,
// and of sign-in when the hosted service cannot be reached.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { startHarness } from "./harness.mjs";

// A long address, so that the e-mail competes with "Sign Out" for the header's width.
const USER = { email: "accounts.department.head@morvane.test", password: "correct-horse-7" };
const UNREACHABLE = "Cannot reach the sign-in service. Please check your connection and try again.";

/** A loopback address where nothing listens: a port the system gave out and took back. */
async function closedAddress() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

describe("header", () => {
  let h;
  before(async () => {
    h = await startHarness({ tally: false, hosted: { users: [USER] } });
  });
  after(() => h?.close());

  for (const width of [375, 768, 1280]) {
    test(`at ${width} px "Sign Out" is on one line, inside the window, and the header does not overflow`, async () => {
      const page = await h.freshPage({ width, height: 800 });
      try {
        await h.signedIn(page, USER);
        const signOut = page.getByRole("button", { name: "Sign Out" });
        const box = await signOut.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= width, `Sign Out at ${box.x}..${box.x + box.width}`);
        const lines = await signOut.evaluate((button) => {
          const range = document.createRange();
          range.selectNodeContents(button);
          return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
        });
        assert.equal(lines, 1);
        const header = page.locator("header");
        const [scrollWidth, clientWidth] = await header.evaluate((el) => [el.scrollWidth, el.clientWidth]);
        assert.ok(scrollWidth <= clientWidth, `header content ${scrollWidth} px in ${clientWidth} px`);

        await signOut.click();
        await page.waitForURL(/\/login\/?$/);
      } finally {
        await page.context().close();
      }
    });
  }

  test("the search field has a label of its own, not just its placeholder", async () => {
    const page = await h.freshPage();
    try {
      await h.signedIn(page, USER);
      // a placeholder alone also names the field in Chromium, but it is gone once something is typed
      const search = page.getByPlaceholder("Search...");
      const label = await search.evaluate(
        (field) => field.getAttribute("aria-label") ?? [...field.labels].map((label) => label.textContent).join(" "),
      );
      assert.equal(label, "Search");
    } finally {
      await page.context().close();
    }
  });
});

describe("sign-in without the hosted service", () => {
  let h;
  before(async () => {
    h = await startHarness({
      tally: false,
      hosted: false,
      env: { MORVANE_HOSTED_URL: await closedAddress(), MORVANE_HOSTED_ANON_KEY: "anon-key" },
    });
  });
  after(() => h?.close());

  test("says that the sign-in service cannot be reached", async () => {
    const page = await h.freshPage();
    try {
      await h.signIn(page, USER.email, USER.password);
      const alert = page.locator('main [role="alert"]');
      await alert.waitFor();
      assert.equal(await alert.innerText(), UNREACHABLE);
      // the browser may fill the fields from what it keeps for this site
      assert.equal(await page.getAttribute("#email", "autocomplete"), "email");
      assert.equal(await page.getAttribute("#password", "autocomplete"), "current-password");
    } finally {
      await page.context().close();
    }
  });
});
