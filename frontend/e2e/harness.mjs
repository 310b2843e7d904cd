// The shared start-up of the browser tests: the stand-ins a test file asks for,
// the program in browser mode pointed at them, Debian's Chromium, and the
// browser mode session. Every peer listens on a port the system picks.
//
//   const h = await startHarness({ tally: true, hosted: { users: [USER] } });
//   const page = await h.freshPage();
//   await h.signedIn(page, USER);
//   ...
//   await h.close();
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { start, startClickHouseEngine, stop } from "../../tools/processes.mjs";

export { start, stop };

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
// The sanitize build of this checkout, unless MORVANE_BUILD names another build folder.
export const build = process.env.MORVANE_BUILD ?? path.join(root, "build/sanitize");
const hubBinary = process.env.MORVANE_HUB ?? path.join(build, "src/morvane-hub");
const standin = (name) => path.join(build, `tests/standins/${name}/${name}-standin`);

export const atLogin = /\/login\/?$/;
export const atDashboard = (url) => new URL(url).pathname === "/";

/**
 * Converts a document with LibreOffice into `folder` as PDF; returns its page count and its text.
 * LibreOffice gets a profile of its own there, so that no other LibreOffice on the machine holds its lock.
 */
export function convertWithLibreOffice(file, folder) {
  const profile = pathToFileURL(path.join(folder, "libreoffice-profile")).href;
  execFileSync("soffice", [`-env:UserInstallation=${profile}`, "--headless", "--convert-to", "pdf", "--outdir", folder, file], {
    timeout: 180_000,
    stdio: "pipe",
  });
  const pdf = path.join(folder, path.basename(file).replace(/\.[^.]+$/, ".pdf"));
  const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))?.[1]);
  const text = execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8", maxBuffer: 64 << 20 });
  return { pages, text };
}

/** Debian's Chromium, headless; launch() gives every run a fresh temporary --user-data-dir of its own. */
export function launchChromium() {
  return chromium.launch({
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
  });
}

/**
 * Opens browser mode's printed address once in a context of its own, as the user does; resolves with the session
 * cookie it gave and where it led when it redirected (else null).
 */
export async function openAddress(browser, address) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const opened = await page.goto(address);
    const landedOn = opened.request().redirectedFrom() ? new URL(opened.url()) : null;
    const session = (await context.cookies()).find((cookie) => cookie.name.startsWith("morvane_session_"));
    return { session, landedOn };
  } finally {
    await context.close();
  }
}

/** Fills in and sends the sign-in form once the page shows it. */
export async function submitSignIn(page, email, password) {
  await page.fill("#email", email);
  await page.fill("#password", password);
  await page.click('button[type="submit"]');
}

/** Signs in on the sign-in page of the program at `origin`. */
export async function signIn(page, origin, email, password) {
  await page.goto(origin + "/login");
  await submitSignIn(page, email, password);
}

/** Waits for the dashboard's frame after a sign-in. */
export async function atFrame(page) {
  await page.waitForURL(atDashboard);
  await page.getByRole("button", { name: "Sign Out" }).waitFor();
}

/** Signs `user` ({ email, password }) in and waits for the dashboard's frame. */
export async function signedIn(page, origin, user) {
  await signIn(page, origin, user.email, user.password);
  await atFrame(page);
}

/**
 * Starts the stand-ins asked for, the program in browser mode and Chromium, and opens the printed address once.
 *
 * - `tally`: the Tally stand-in (default on); `peers.tally.address` is its host:port.
 * - `analytics`: the analytics server, the real ClickHouse engine (`true`), or `"sqlite"` for the SQLite stand-in
 *   of the fault tests; the program gets it as CLICKHOUSE_URL (user `default`, no password, on either).
 * - `ai`: the AI stand-in; the program gets it as MORVANE_AI_URL with its key as CLAUDE_API_KEY.
 * - `hosted`: the hosted stand-in with `{ users: [{ email, password, clients: [name, ...] }] }` as its seed
 *   (default on, with no users of its own); `false` leaves it out (set MORVANE_HOSTED_URL in `env` then).
 * - `env`: more of the program's environment, over what the options set.
 */
export async function startHarness({ tally = true, analytics = false, ai = false, hosted = {}, env = {} } = {}) {
  const h = new Harness();
  try {
    await h.start({ tally, analytics, ai, hosted, env });
  } catch (error) {
    await h.close();
    throw error;
  }
  return h;
}

class Harness {
  processes = [];
  peers = {};
  home = mkdtempSync(path.join(tmpdir(), "morvane-browser-"));
  browser;
  /** The program's address, e.g. http://127.0.0.1:40123. */
  origin;
  /** The program's own process. */
  hub;
  /** The session cookie that the printed address gave the first browser. */
  session;
  /** Where the printed address led, when it redirected. */
  landedOn;
  token;

  async start({ tally, analytics, ai, hosted, env }) {
    const run = (command, args, pattern, extra = {}) =>
      start(this.processes, command, args, pattern, { cwd: this.home, env: { HOME: this.home, ...extra } });
    const hubEnv = {};

    if (hosted) {
      const seed = path.join(this.home, "seed.json");
      writeFileSync(seed, JSON.stringify({ users: hosted.users ?? [] }));
      const { child, match } = await run(
        standin("hosted"),
        ["--port", "0", "--seed-file", seed],
        /Hosted stand-in listening on (http:\/\/127\.0\.0\.1:\d+) \(anon key (\S+)\)/,
      );
      this.peers.hosted = { child, url: match[1], anonKey: match[2] };
      hubEnv.MORVANE_HOSTED_URL = match[1];
      hubEnv.MORVANE_HOSTED_ANON_KEY = match[2];
    }
    if (tally) {
      const { child, match } = await run(standin("tally"), ["--port", "0"], /Tally stand-in listening on (127\.0\.0\.1:\d+)/);
      this.peers.tally = { child, address: match[1] };
      hubEnv.MORVANE_TALLY_ADDRESS = match[1];
    }
    if (analytics === "sqlite") {
      const { child, match } = await run(
        standin("analytics"),
        ["--port", "0"],
        /Analytics stand-in listening on (127\.0\.0\.1:\d+)/,
      );
      this.peers.analytics = { child, url: `http://${match[1]}` };
    } else if (analytics) {
      this.peers.analytics = await startClickHouseEngine(this.processes, { cwd: this.home, env: { HOME: this.home } });
    }
    if (analytics) hubEnv.CLICKHOUSE_URL = this.peers.analytics.url;
    if (ai) {
      const key = "browser-test-ai-key";
      const { child, match } = await run(standin("ai"), ["--port", "0", "--key", key], /AI stand-in listening on (127\.0\.0\.1:\d+)/);
      this.peers.ai = { child, url: `http://${match[1]}`, key };
      hubEnv.MORVANE_AI_URL = this.peers.ai.url;
      hubEnv.CLAUDE_API_KEY = key;
    }

    const { child, match } = await run(
      hubBinary,
      ["--serve"],
      /MorvaneHub serving on (http:\/\/127\.0\.0\.1:\d+)(\/\?launch=\w+) \(token (\w+)\)/,
      { ...hubEnv, ...env },
    );
    this.hub = child;
    this.origin = match[1];
    this.token = match[3];

    this.browser = await launchChromium();
    // The user opens the printed address once; each fresh context then carries the session it gave.
    ({ session: this.session, landedOn: this.landedOn } = await openAddress(this.browser, this.origin + match[2]));
  }

  async close() {
    await this.browser?.close();
    await Promise.all(this.processes.map(stop));
    rmSync(this.home, { recursive: true, force: true });
  }

  /** A fresh page, signed out of the hosted service, with browser mode's session unless told otherwise. */
  async freshPage(viewport = { width: 1280, height: 800 }, { withSession = true, acceptDownloads = false } = {}) {
    const context = await this.browser.newContext({ viewport, acceptDownloads });
    if (withSession) await context.addCookies([this.session]);
    const page = await context.newPage();
    page.setDefaultTimeout(15_000);
    return page;
  }

  signIn(page, email, password) {
    return signIn(page, this.origin, email, password);
  }

  /** Signs `user` in and waits for the dashboard's frame. */
  signedIn(page, user) {
    return signedIn(page, this.origin, user);
  }

  /** Calls a command of the program as a page of its own origin would, with the session; resolves with its JSON. */
  async invoke(command, args = {}) {
    const answer = await fetch(`${this.origin}/ipc/${command}`, {
      method: "POST",
      headers: {
        Origin: this.origin,
        Cookie: `${this.session.name}=${this.session.value}`,
        "Content-Type": "application/json",
      },
      body: JSON.stringify(args),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`${command}: ${answer.status} ${text}`);
    return JSON.parse(text);
  }

  /**
   * Signs `user` in at the hosted stand-in and reads the firm's clients as the pages do.
   * Resolves with { firmId, clients: [{ id, name, ... }] }.
   */
  async hostedFirm(user) {
    const { url, anonKey } = this.peers.hosted;
    const signIn = await fetch(`${url}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers: { apikey: anonKey, "Content-Type": "application/json" },
      body: JSON.stringify({ email: user.email, password: user.password }),
    });
    if (!signIn.ok) throw new Error(`hosted sign-in: ${signIn.status} ${await signIn.text()}`);
    const { access_token: token, user: account } = await signIn.json();
    const clients = await fetch(`${url}/rest/v1/financials_client?select=*&firm_id=eq.${account.id}`, {
      headers: { apikey: anonKey, Authorization: `Bearer ${token}` },
    });
    if (!clients.ok) throw new Error(`hosted clients: ${clients.status} ${await clients.text()}`);
    return { firmId: account.id, clients: await clients.json() };
  }
}
