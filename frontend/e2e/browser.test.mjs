// Browser tests: Debian's Chromium, driven by playwright-core, against the real
// program in browser mode (--serve) with the Tally and hosted stand-ins.
// Run: npm run test:browser (after building the sanitize preset).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { atDashboard, atLogin, startHarness, stop } from "./harness.mjs";

const USER = { email: "browser@morvane.test", password: "correct-horse-7" };
const SIGN_IN_FAILED = "Invalid email or password. Please try again.";
const TALLY_RUNNING = "TallyPrime Server is Running";
const TALLY_UNREACHABLE = "Could not connect to Tally. Please make sure Tally is running and properly configured.";

let h;
let origin;
let tally;
// the session cookie that the printed address gave the first browser, and where that address led
let session;
let landedOn;

before(async () => {
  h = await startHarness({ tally: true, hosted: { users: [{ ...USER, clients: ["Browser Client"] }] } });
  ({ origin, session, landedOn } = h);
  tally = h.peers.tally.child;
});

after(() => h?.close());

const freshPage = (viewport, options) => h.freshPage(viewport, options);
const signIn = (page, email, password) => h.signIn(page, email, password);
const signedIn = (page) => h.signedIn(page, USER);

/** Calls a command from the page as its scripts do: a same-origin POST carrying the page's cookies. */
function callFromPage(page, command) {
  return page.evaluate(async (command) => {
    const answer = await fetch(`/ipc/${command}`, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: "{}",
    });
    return { status: answer.status, text: await answer.text() };
  }, command);
}

describe("browser mode", () => {
  test("the printed address sets an HttpOnly, SameSite=Strict session cookie and leads to the page without its token", () => {
    assert.ok(landedOn, "the address redirects");
    assert.equal(landedOn.search, "");
    assert.ok(session, "a session cookie was set");
    assert.equal(session.httpOnly, true);
    assert.equal(session.sameSite, "Strict");
    assert.equal(session.domain, "127.0.0.1");
  });

  test("the pages are public, but without the session a command call is refused", async () => {
    const page = await freshPage(undefined, { withSession: false });
    try {
      await signedIn(page);
      const answer = await callFromPage(page, "check_tally_status");
      assert.deepEqual(answer, { status: 403, text: "Forbidden.\n" });
    } finally {
      await page.context().close();
    }
  });

  test("a browser without the session is told once, by the frame, how to open one", async () => {
    const page = await freshPage(undefined, { withSession: false });
    try {
      await signedIn(page);
      const notice = page.getByRole("alert").filter({ hasText: "This browser is not signed in to MorvaneHub" });
      for (const route of ["/apps/tally-app", "/apps/tally-report-extractor"]) {
        await page.goto(origin + route);
        await notice.waitFor();
        // the page's own Tally check was refused too: it says so briefly and points to the notice
        await page.getByText("has no MorvaneHub session (see the notice at the top)").first().waitFor();
        assert.equal(await notice.count(), 1);
        assert.match(await notice.innerText(), /the address it printed when it started[\s\S]*--serve/);
        assert.doesNotMatch(await page.locator("body").innerText(), /Forbidden/);
      }
    } finally {
      await page.context().close();
    }
  });

  test("the program answers under localhost as well", async () => {
    const page = await freshPage(undefined, { withSession: false });
    try {
      const answer = await page.goto(origin.replace("127.0.0.1", "localhost") + "/login");
      assert.equal(answer.status(), 200);
      await page.locator("#email").waitFor();
    } finally {
      await page.context().close();
    }
  });
});

describe("sign-in", () => {
  const failures = [
    { name: "a wrong password", email: USER.email, password: "wrong-password", message: SIGN_IN_FAILED },
    { name: "an unknown user", email: "nobody@morvane.test", password: USER.password, message: SIGN_IN_FAILED },
    {
      name: "a too short password",
      email: USER.email,
      password: "12345",
      message: "Please enter a valid password (minimum 6 characters)",
    },
  ];
  for (const { name, email, password, message } of failures) {
    test(`${name} shows "${message}" and stays on the login page`, async () => {
      const page = await freshPage();
      try {
        await signIn(page, email, password);
        // the page's own alert, not Next's route announcer
        const alert = page.locator('main [role="alert"]');
        await alert.waitFor();
        assert.equal(await alert.innerText(), message);
        assert.match(page.url(), atLogin);
      } finally {
        await page.context().close();
      }
    });
  }

  test("the right password reaches the dashboard with the user shown", async () => {
    const page = await freshPage();
    try {
      await signedIn(page);
      await page.getByText(USER.email, { exact: true }).waitFor();
    } finally {
      await page.context().close();
    }
  });
});

describe("session", () => {
  test("the guard sends a signed-out visitor from / to /login", async () => {
    const page = await freshPage();
    try {
      await page.goto(origin + "/");
      await page.waitForURL(atLogin);
      await page.locator("#email").waitFor();
    } finally {
      await page.context().close();
    }
  });

  test("the session survives a reload and sign-out ends it", async () => {
    const page = await freshPage();
    try {
      await signedIn(page);
      await page.reload();
      await page.getByRole("button", { name: "Sign Out" }).waitFor();
      assert.ok(atDashboard(page.url()), page.url());

      await page.getByRole("button", { name: "Sign Out" }).click();
      await page.waitForURL(atLogin);
      // signed out for good: the guard turns the next visit away too
      await page.goto(origin + "/");
      await page.waitForURL(atLogin);
    } finally {
      await page.context().close();
    }
  });
});

describe("side navigation", () => {
  test("marks only the current page's entry active, following navigation", async () => {
    const page = await freshPage();
    try {
      await signedIn(page);
      const nav = page.locator("nav");
      const active = async () => nav.locator('a[aria-current="page"]').allInnerTexts();
      assert.deepEqual(await active(), ["Dashboard"]);

      await nav.getByRole("link", { name: "Tasks" }).click();
      await page.waitForURL(/\/tasks\/?$/);
      await nav.locator('a[aria-current="page"]', { hasText: "Tasks" }).waitFor();
      assert.deepEqual(await active(), ["Tasks"]);
    } finally {
      await page.context().close();
    }
  });

  const widths = [
    { viewport: 1280, shown: true },
    { viewport: 768, shown: true },
    { viewport: 767, shown: false },
  ];
  for (const { viewport, shown } of widths) {
    test(`at ${viewport} px the navigation is ${shown ? "a 64 px rail" : "left out"}`, async () => {
      const page = await freshPage({ width: viewport, height: 800 });
      try {
        await signedIn(page);
        const nav = page.locator("nav");
        assert.equal(await nav.isVisible(), shown);
        if (shown) assert.equal((await nav.boundingBox()).width, 64);
      } finally {
        await page.context().close();
      }
    });
  }
});

describe("Check Tally", () => {
  // The command's message, called from the signed-in page.
  async function checkTally(page) {
    const { status, text } = await callFromPage(page, "check_tally_status");
    assert.equal(status, 200, text);
    return JSON.parse(text).message;
  }

  test("reports Tally running, then not running once it stops", async () => {
    const page = await freshPage();
    try {
      await signedIn(page);
      assert.equal(await checkTally(page), TALLY_RUNNING);

      await stop(tally);
      assert.equal(await checkTally(page), TALLY_UNREACHABLE);
    } finally {
      await page.context().close();
    }
  });
});
