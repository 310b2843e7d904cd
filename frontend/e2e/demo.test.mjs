// The demo launcher (tools/demo.mjs): the module in browser mode, signed in as the demo user in Chromium, and its
// command line, which a signal must end together with everything it started.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { DEMO_COMPANIES, DEMO_COMPANY, DEMO_USER, startDemo } from "../../tools/demo.mjs";
import { build, launchChromium, openAddress, root, signedIn } from "./harness.mjs";

/** The processes below `pid`, and below them (but the `ps` that lists them). */
function descendants(pid) {
  const table = execFileSync("ps", ["-e", "-o", "pid=,ppid=,args="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line))
    .filter((row) => row && !row[3].startsWith("ps -e"))
    .map(([, child, parent]) => [Number(child), Number(parent)]);
  const found = [];
  const walk = (parent) => {
    for (const [child] of table.filter(([, ppid]) => ppid === parent)) {
      found.push(child);
      walk(child);
    }
  };
  walk(pid);
  return found;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe("startDemo in browser mode", () => {
  const home = mkdtempSync(path.join(tmpdir(), "morvane-demo-"));
  let demo;
  let browser;
  before(async () => {
    demo = await startDemo({ build, home, shell: "serve" });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await demo?.close();
    rmSync(home, { recursive: true, force: true });
  });

  test("the SQL editor's command answers ClickHouse SQL: the analytics server is the real engine", async () => {
    const run = async (query) => {
      const answer = await fetch(`${demo.origin}/ipc/run_query`, {
        method: "POST",
        headers: { Origin: demo.origin, "X-Morvane-Token": demo.token, "Content-Type": "application/json" },
        body: JSON.stringify({ queryRequest: { query } }),
      });
      const text = await answer.text();
      assert.equal(answer.status, 200, text);
      return JSON.parse(text).text;
    };
    assert.match(await run("SELECT toStartOfMonth(now()) AS month"), /^month\n\d{4}-\d{2}-01\n$/);
    assert.equal(await run("SELECT sum(n) AS total FROM (SELECT number AS n FROM numbers(3))"), "total\n3\n");
    assert.equal(await run("SELECT [1, 2, 3] AS list, quantile(0.5)(number) AS median FROM numbers(3)"), "list\tmedian\n[1,2,3]\t1\n");
    // The report runs' copies are there, in the database morvane_tally: one for each demo company.
    assert.equal(
      await run("SELECT company_name FROM morvane_tally.tally_trial_balance FINAL ORDER BY company_name"),
      `company_name\n${DEMO_COMPANIES.join("\n")}\n`,
    );
  });

  test("the demo user signs in and sees the demo companies' reports; close() leaves no process behind", async () => {
    assert.deepEqual(demo.user, DEMO_USER);
    assert.equal(demo.company, DEMO_COMPANY);
    assert.deepEqual(demo.companies, DEMO_COMPANIES);
    assert.ok(existsSync(path.join(home, ".morvane/hub/data/morvane.db")), "the database lives in the demo's home");

    const { session } = await openAddress(browser, demo.address);
    assert.ok(session, "the printed address gives a session");
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addCookies([session]);
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    await signedIn(page, demo.origin, demo.user);
    // The firm's clients are the demo companies, the first chosen, and a report run is behind each one's sections.
    const picker = page.getByRole("combobox", { name: "Client" });
    for (const [i, company] of DEMO_COMPANIES.entries()) {
      if (i > 0) await picker.selectOption({ label: company });
      await page.getByRole("heading", { level: 1, name: new RegExp(`Trial Balance.*${company}`) }).waitFor();
      await page.getByRole("group", { name: "Total Debit", exact: true }).filter({ hasText: /\d/ }).waitFor();
      assert.equal(await picker.inputValue(), demo.firm.clients[i].id);
    }
    assert.deepEqual(await picker.locator("option").allTextContents(), ["Select Client", ...DEMO_COMPANIES]);
    assert.equal(demo.firm.clientId, demo.firm.clients[0].id);
    // The demo user may use the SQL editor.
    await page.goto(demo.origin + "/apps/sql-editor");
    await page.getByRole("button", { name: "Run Query" }).waitFor();
    await browser.close();
    browser = null;

    const started = descendants(process.pid);
    assert.equal(started.length, 5, "four stand-ins and the program");
    await demo.close();
    assert.deepEqual(started.filter(alive), []);
    assert.deepEqual(descendants(process.pid), []);
  });
});

describe("node tools/demo.mjs", () => {
  for (const signal of ["SIGINT", "SIGTERM"]) {
    test(`prints the address and the demo user, and ${signal} stops everything it started`, async () => {
      const environment = { ...process.env, MORVANE_BUILD: build };
      delete environment.DISPLAY;
      delete environment.WAYLAND_DISPLAY;
      const launcher = spawn(process.execPath, [path.join(root, "tools/demo.mjs")], {
        env: environment,
        stdio: ["ignore", "pipe", "pipe"],
      });
      let output = "";
      launcher.stderr.on("data", (chunk) => (output += chunk));
      const ended = new Promise((resolve) => launcher.once("exit", (code, signalCode) => resolve(code ?? signalCode)));
      let started = [];
      try {
        await new Promise((resolve, reject) => {
          launcher.stdout.on("data", (chunk) => {
            output += chunk;
            if (/Ctrl\+C stops the demo/.test(output)) resolve();
          });
          ended.then((code) => reject(new Error(`the launcher ended with ${code}:\n${output}`)));
        });
        assert.match(output, /Open this address in a browser \(it works once\): http:\/\/127\.0\.0\.1:\d+\/\?launch=\w+/);
        assert.ok(output.includes(`Sign in as ${DEMO_USER.email} with the password ${DEMO_USER.password}`), output);
        assert.ok(output.includes(path.join(build, "demo-home")), output);

        started = descendants(launcher.pid);
        assert.equal(started.length, 5, "four stand-ins and the program");
        launcher.kill(signal);
        assert.equal(await ended, signal === "SIGINT" ? 130 : 143);
        assert.deepEqual(started.filter(alive), []);
      } finally {
        for (const pid of [...descendants(launcher.pid), ...started.filter(alive)]) process.kill(pid, "SIGKILL");
        launcher.kill("SIGKILL");
      }
    });
  }
});
