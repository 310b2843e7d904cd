// Browser tests: Debian's Chromium, driven by playwright-core, against the real
// program in browser mode (--serve) with the Tally and hosted stand-ins.
// Run: npm run test:browser (after building the sanitize preset).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const build = path.join(root, "build/sanitize");
const hubBinary = process.env.MORVANE_HUB ?? path.join(build, "src/morvane-hub");
const tallyBinary = path.join(build, "tests/standins/tally/tally-standin");
const hostedBinary = path.join(build, "tests/standins/hosted/hosted-standin");

const USER = { email: "browser@morvane.test", password: "correct-horse-7" };
const SIGN_IN_FAILED = "Invalid email or password. Please try again.";
const TALLY_RUNNING = "TallyPrime Server is Running";
const TALLY_UNREACHABLE = "Could not connect to Tally. Please make sure Tally is running and properly configured.";

const processes = [];
let home;
let browser;
let origin;
let tally;
// the session cookie that the printed address gave the first browser, and where that address led
let session;
let landedOn;

/** Starts a program and resolves with the first match of `pattern` in its standard output. */
function start(command, args, pattern, env = {}) {
  const child = spawn(command, args, {
    cwd: home,
    env: { ...process.env, HOME: home, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  processes.push(child);
  let output = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} did not start:\n${output}`)), 30_000);
    const read = (chunk) => {
      output += chunk;
      const match = output.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve({ child, match });
      }
    };
    child.stdout.on("data", read);
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited with ${code}:\n${output}`));
    });
  });
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", () => resolve());
    child.kill("SIGTERM");
  });
}

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), "morvane-browser-"));
  const seed = path.join(home, "seed.json");
  writeFileSync(seed, JSON.stringify({ users: [{ ...USER, clients: ["Browser Client"] }] }));

  // Every peer on a port the system picks; the program learns the hosted service's address at run time.
  const hosted = await start(
    hostedBinary,
    ["--port", "0", "--seed-file", seed],
    /Hosted stand-in listening on (http:\/\/127\.0\.0\.1:\d+) \(anon key (\S+)\)/,
  );
  const tallyStart = await start(tallyBinary, ["--port", "0"], /Tally stand-in listening on (127\.0\.0\.1:\d+)/);
  tally = tallyStart.child;
  const hub = await start(
    hubBinary,
    ["--serve"],
    /MorvaneHub serving on (http:\/\/127\.0\.0\.1:\d+)(\/\?launch=\w+) \(token \w+\)/,
    {
      MORVANE_TALLY_ADDRESS: tallyStart.match[1],
      MORVANE_HOSTED_URL: hosted.match[1],
      MORVANE_HOSTED_ANON_KEY: hosted.match[2],
    },
  );
  origin = hub.match[1];
  const launch = origin + hub.match[2];

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    // launch() gives every run a fresh temporary --user-data-dir of its own
  });

  // The user opens the printed address once; each test's fresh context then carries the session it gave.
  const context = await browser.newContext();
  const page = await context.newPage();
  const opened = await page.goto(launch);
  landedOn = opened.request().redirectedFrom() ? new URL(opened.url()) : null;
  session = (await context.cookies()).find((cookie) => cookie.name.startsWith("morvane_session_"));
  await context.close();
});

after(async () => {
  await browser?.close();
  await Promise.all(processes.map(stop));
  if (home) rmSync(home, { recursive: true, force: true });
});

/** A fresh page, signed out of the hosted service, with browser mode's session unless told otherwise. */
async function freshPage(viewport = { width: 1280, height: 800 }, { withSession = true } = {}) {
  const context = await browser.newContext({ viewport });
  if (withSession) await context.addCookies([session]);
  const page = await context.newPage();
  page.setDefaultTimeout(15_000);
  return page;
}

async function signIn(page, email, password) {
  await page.goto(origin + "/login");
  await page.fill("#email", email);
  await page.fill("#password", password);
  await page.click('button[type="submit"]');
}

const atLogin = /\/login\/?$/;
const atDashboard = (url) => new URL(url).pathname === "/";

async function signedIn(page) {
  await signIn(page, USER.email, USER.password);
  await page.waitForURL(atDashboard);
  await page.getByRole("button", { name: "Sign Out" }).waitFor();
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
      const status = page.getByTestId("tally-status");
      await page.getByRole("button", { name: "Check Tally" }).click();
      await page.waitForFunction(() => document.querySelector('[data-testid="tally-status"]')?.textContent);
      assert.equal(await status.innerText(), "Failed to check Tally status: Forbidden.");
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
      await page.getByRole("button", { name: "Check Tally" }).waitFor();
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
  // Clicks the button and returns the status text once the check has ended with a new one.
  async function checkTally(page) {
    const status = page.getByTestId("tally-status");
    const before = await status.innerText();
    await page.getByRole("button", { name: "Check Tally" }).click();
    await page.waitForFunction(
      (before) => {
        const shown = document.querySelector('[data-testid="tally-status"]')?.textContent ?? "";
        const button = [...document.querySelectorAll("button")].find((b) => /Check/.test(b.textContent));
        return shown !== before && shown !== "" && button && !button.disabled;
      },
      before,
      { timeout: 30_000 },
    );
    return status.innerText();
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
