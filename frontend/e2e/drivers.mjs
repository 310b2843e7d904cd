// One small way of working a page, with two implementations: Chromium through
// Playwright, and the program's own WebKitGTK window through its test steps
// (the window module's test variant, which the build puts beside a link to the
// program in tests/window-driver: each line written to a named pipe the window
// reads runs a script in the page shown, and may take a picture of the window).
// A test written against it runs the same in both shells.
//
// Targets describe elements as a user sees them; every field is optional:
//   { role: "button", name: "Sync" }        role and accessible name (a string is exact, else a RegExp)
//   { label: "Ledgers" }                    an element named so (aria-label, aria-labelledby, a <label>)
//   { text: "Import Successful" }           the innermost elements whose text holds it (or matches a RegExp)
//   { css: "tbody tr" }, { testId: "x" }    selectors
//   { ..., hasText, within: target, nth }   narrowed by text, by an enclosing target, the nth match
import { execFileSync } from "node:child_process";
import { createWriteStream, existsSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { start } from "../../tools/processes.mjs";

// How long a step waits for its element: long enough for a 2-core machine running several browser test files at once.
const TIMEOUT = 30_000;
// How long one script in the page waits before it hands back to the test.
const SLICE = 3_000;

// Runs in the page: the visible elements a target describes. Self-contained, as its source is sent to the page.
function findAll(target) {
  const normal = (text) => (text ?? "").replace(/\s+/g, " ").trim();
  const matches = (text, want) =>
    want && typeof want === "object" && want.$re ? new RegExp(want.$re[0], want.$re[1]).test(text) : text === want;
  const holds = (text, want) =>
    want && typeof want === "object" && want.$re ? new RegExp(want.$re[0], want.$re[1]).test(text) : text.includes(want);
  // innerText lays the page out: a quick look at the raw text first, where the wanted text is plain
  const squash = (text) => (text ?? "").replace(/\s+/g, "");
  const mayHold = (el, want) => typeof want !== "string" || squash(el.textContent).includes(squash(want));
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const ROLES = {
    alert: '[role="alert"]',
    article: 'article,[role="article"]',
    button: 'button,[role="button"],input[type="submit"]',
    combobox: 'select,[role="combobox"]',
    dialog: '[role="dialog"],[role="alertdialog"]',
    group: '[role="group"]',
    heading: 'h1,h2,h3,h4,h5,h6,[role="heading"]',
    link: 'a[href],[role="link"]',
    listitem: 'li,[role="listitem"]',
    menuitem: '[role="menuitem"]',
    region: '[role="region"],section[aria-label],section[aria-labelledby]',
    tab: '[role="tab"]',
    textbox: 'input:not([type]),input[type="text"],input[type="email"],input[type="password"],textarea',
  };
  const nameOf = (el) => {
    const label = el.getAttribute("aria-label");
    if (label) return normal(label);
    const by = el.getAttribute("aria-labelledby");
    if (by) return normal(by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? "").join(" "));
    if (el.labels?.length) return normal([...el.labels].map((l) => l.textContent).join(" "));
    return normal(el.textContent);
  };
  const scopes = target.within ? findAll(target.within) : [document];
  const found = [];
  for (const scope of scopes) {
    let selector = "*";
    if (target.role) selector = ROLES[target.role];
    else if (target.css) selector = target.css;
    else if (target.testId) selector = `[data-testid="${target.testId}"]`;
    else if (target.label) selector = "[aria-label],[aria-labelledby],input,select,textarea";
    let elements = [...scope.querySelectorAll(selector)];
    if (target.role && target.css) elements = elements.filter((el) => el.matches(target.css));
    if (target.testId && (target.role || target.css)) elements = elements.filter((el) => el.dataset.testid === target.testId);
    if (target.name !== undefined) elements = elements.filter((el) => matches(nameOf(el), target.name));
    if (target.label !== undefined) elements = elements.filter((el) => matches(nameOf(el), target.label));
    if (target.text !== undefined) {
      elements = elements.filter((el) => mayHold(el, target.text) && holds(normal(el.innerText), target.text));
      // the innermost: none of its children holds it too
      elements = elements.filter(
        (el) => ![...el.children].some((child) => mayHold(child, target.text) && holds(normal(child.innerText), target.text)),
      );
    }
    if (target.hasText !== undefined) {
      elements = elements.filter((el) => mayHold(el, target.hasText) && holds(normal(el.innerText), target.hasText));
    }
    // to act on: React has taken the element (or the part of the page it sits in) over; before, a click or a
    // typed value is lost
    const live = (el) => el && (Object.keys(el).some((key) => key.startsWith("__reactProps$")) || live(el.parentElement));
    if (target.live) elements = elements.filter(live);
    elements = elements.filter(visible);
    for (const el of elements) if (!found.includes(el)) found.push(el);
  }
  return target.nth === undefined ? found : found.slice(target.nth, target.nth + 1);
}

// Targets travel as JSON, their RegExps as { $re: [source, flags] }.
const encode = (target) =>
  JSON.stringify(target, (key, value) => (value instanceof RegExp ? { $re: [value.source, value.flags] } : value));

const describe = (target) => encode(target).replaceAll('"', "");

/**
 * What both shells share: waiting for and reading elements through scripts run in the page.
 * A shell supplies run(body, timeout) (an async function body in the page, resolving with its JSON value),
 * open(), goto(route), screenshot(name), the user's actions (click, fill, type) and download(target).
 */
class Driver {
  marks = 0;

  /** `screenshots`: a folder of this driver's own, emptied first so that it shows this run only. */
  constructor(screenshots) {
    this.screenshots = screenshots;
    rmSync(screenshots, { recursive: true, force: true });
    mkdirSync(screenshots, { recursive: true });
  }

  /**
   * Runs `work` (source of a function of the found elements, in the page) once `target` is found, or gone with
   * `gone`; retries across page loads until `timeout`. Resolves with work's value.
   */
  async when(target, work = "(found) => found.length", { timeout = TIMEOUT, gone = false } = {}) {
    const deadline = Date.now() + timeout;
    let last = "nothing yet";
    for (;;) {
      const slice = Math.max(0, Math.min(SLICE, deadline - Date.now()));
      const body = `
        const findAll = ${findAll};
        const target = ${encode(target)};
        const end = Date.now() + ${slice};
        for (;;) {
          const found = findAll(target);
          if (${gone ? "found.length === 0" : "found.length > 0"}) return { value: await (${work})(found) };
          if (Date.now() >= end) return { waiting: true };
          await new Promise((done) => setTimeout(done, 50));
        }`;
      try {
        const answer = await this.run(body, slice + 10_000);
        if (!answer?.waiting) return answer.value;
        last = "not found";
      } catch (error) {
        // a page load under way, or the page's own failure: tried again until the deadline
        last = error.message;
      }
      if (Date.now() >= deadline) throw new Error(`${describe(target)} ${gone ? "still there" : last} after ${timeout} ms`);
    }
  }

  waitFor(target, options) {
    return this.when(target, undefined, options);
  }

  waitGone(target, options) {
    return this.when(target, undefined, { ...options, gone: true });
  }

  /** The text of the first element found. */
  text(target, options) {
    return this.when(target, "(found) => found[0].innerText", options);
  }

  /** The texts of every element found, once there is one. */
  texts(target, options) {
    return this.when(target, "(found) => found.map((el) => el.innerText)", options);
  }

  /** How many elements the target finds now, without waiting. */
  async count(target) {
    return this.run(`const findAll = ${findAll}; return findAll(${encode(target)}).length;`);
  }

  /** Marks the first element found so that an action can name it; resolves with its selector. */
  async mark(target, options) {
    const mark = String(++this.marks);
    await this.when({ ...target, live: true }, `(found) => found[0].setAttribute("data-walk-mark", "${mark}")`, options);
    return `[data-walk-mark="${mark}"]`;
  }

  async path() {
    return this.run("return location.pathname;");
  }

  /** Waits until the page shown is at `route`. */
  async at(route, { timeout = TIMEOUT } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const shown = await this.path().catch(() => null);
      if (shown !== null && shown.replace(/(.)\/$/, "$1") === route) return;
      if (Date.now() >= deadline) throw new Error(`the page is at ${shown}, not ${route}, after ${timeout} ms`);
      await new Promise((done) => setTimeout(done, 100));
    }
  }
}

/** The shell of a browser: a Playwright page of Debian's Chromium, with real input events. */
export class ChromiumDriver extends Driver {
  constructor(page, origin, screenshots, downloads) {
    super(screenshots);
    this.page = page;
    this.origin = origin;
    this.downloads = downloads;
  }

  run(body) {
    return this.page.evaluate(`(async () => { ${body} })()`);
  }

  /** Opens the program's first page, as the address it printed does. */
  async open() {
    await this.page.goto(this.origin + "/");
  }

  async goto(route) {
    await this.page.goto(this.origin + route);
    await this.at(route);
  }

  async click(target, options) {
    await this.page.click(await this.mark(target, options));
  }

  async fill(target, value) {
    await this.page.fill(await this.mark(target), value);
  }

  /** Replaces the text of an editable element (a code editor, say) as a user typing does. */
  async type(target, text) {
    await this.page.click(await this.mark(target));
    await this.page.keyboard.press("Control+A");
    await this.page.keyboard.insertText(text);
  }

  async screenshot(name) {
    await this.page.screenshot({ path: path.join(this.screenshots, `${name}.png`), fullPage: true });
  }

  /** Clicks `target` and resolves with the path of the file the page saved, once saved. */
  async download(target, { timeout = 120_000 } = {}) {
    const [file] = await Promise.all([this.page.waitForEvent("download", { timeout }), this.click(target)]);
    const saved = path.join(this.downloads, file.suggestedFilename());
    await file.saveAs(saved);
    return saved;
  }
}

/**
 * A virtual display of its own (Xvfb, added to `processes`); resolves with its name. Xvfb picks a free display
 * number, but one started at the same moment may pick it too, and the later one then ends: it is started again and
 * picks another.
 */
async function virtualDisplay(processes) {
  for (let attempt = 1; ; attempt++) {
    try {
      // -displayfd 1: Xvfb picks a free display and prints its number.
      const { match } = await start(processes, "Xvfb", ["-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"], /^(\d+)\n/);
      return `:${match[1]}`;
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
}

/**
 * A virtual display of its own (see virtualDisplay) and a named pipe in `folder` for the window's test steps; resolves
 * with the program that runs the window's test variant (in `build`), its environment for its window there, and the
 * pipe's path.
 */
export async function windowUnderTest(processes, folder, build) {
  const display = await virtualDisplay(processes);
  const runtime = path.join(folder, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const steps = path.join(folder, "test-steps");
  execFileSync("mkfifo", ["-m", "600", steps]);
  const env = {
    DISPLAY: display,
    GDK_BACKEND: "x11",
    WAYLAND_DISPLAY: undefined,
    XDG_DATA_HOME: undefined,
    XDG_CACHE_HOME: undefined,
    XDG_CONFIG_HOME: undefined,
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: "1",
    // Containers run the tests as root, where WebKit's sandbox cannot start.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
    // GTK keeps its allocations until exit by design.
    ASAN_OPTIONS: "detect_leaks=0",
    MORVANE_TEST_STEPS: steps,
  };
  return { hub: path.join(build, "tests/window-driver/morvane-hub"), env, steps };
}

/**
 * The program's own window, driven through its test steps: `hub` is the window's process, `steps` the named pipe
 * it reads them from (see windowUnderTest), `downloads` the folder the window saves files to.
 */
export class WindowDriver extends Driver {
  steps = 0;
  waiting = new Map();

  constructor(hub, steps, screenshots, downloads) {
    super(screenshots);
    this.hub = hub;
    this.pipe = createWriteStream(steps);
    this.downloads = downloads;
    let pending = "";
    hub.stdout.on("data", (chunk) => {
      pending += chunk;
      const lines = pending.split("\n");
      pending = lines.pop();
      for (const line of lines) {
        const answer = /^MORVANE_TEST_RESULT (\d+) (.*)$/.exec(line);
        const step = answer && this.waiting.get(answer[1]);
        if (!step) continue;
        this.waiting.delete(answer[1]);
        step(answer[2]);
      }
    });
  }

  close() {
    this.pipe.end();
  }

  /** One step: `body` run in the page shown (its value comes back as JSON), then the window's picture, when asked. */
  step(body, { timeout = 30_000, snapshot } = {}) {
    const id = String(++this.steps);
    const script = `try { return JSON.stringify({ value: await (async () => { ${body} })() }); }
      catch (error) { return JSON.stringify({ error: String(error?.stack ?? error) }); }`;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`the window did not answer step ${id} within ${timeout} ms`));
      }, timeout);
      this.waiting.set(id, (text) => {
        clearTimeout(timer);
        if (text.startsWith("error: ")) return reject(new Error(text));
        const answer = JSON.parse(text);
        if ("error" in answer) reject(new Error(answer.error));
        else resolve(answer.value);
      });
      this.pipe.write(JSON.stringify({ id, script, ...(snapshot ? { snapshot } : {}) }) + "\n");
    });
  }

  run(body, timeout) {
    return this.step(body, { timeout });
  }

  /** The window opens on the program's first page by itself. */
  async open() {}

  async goto(route) {
    // after the answer: a page load ends the script that starts it
    await this.run(`window.__walkLeft = true; setTimeout(() => location.assign(${JSON.stringify(route)}), 0); return true;`);
    const deadline = Date.now() + TIMEOUT;
    // the new page, loaded
    while (!(await this.run('return !window.__walkLeft && document.readyState === "complete";').catch(() => false))) {
      if (Date.now() >= deadline) throw new Error(`${route} did not load within ${TIMEOUT} ms`);
      await new Promise((done) => setTimeout(done, 100));
    }
    await this.at(route);
  }

  async click(target, options) {
    await this.when({ ...target, live: true }, "(found) => { found[0].scrollIntoView({ block: 'center' }); found[0].click(); }", options);
  }

  async fill(target, value) {
    // as typing does: React reads the value the input event brings
    await this.when(
      { ...target, live: true },
      `(found) => {
        const field = found[0];
        const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        field.focus();
        Object.getOwnPropertyDescriptor(prototype, "value").set.call(field, ${JSON.stringify(value)});
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }`,
    );
  }

  async type(target, text) {
    // the editing commands a keyboard's selection and typing give
    await this.when(
      { ...target, live: true },
      `(found) => {
        found[0].focus();
        document.execCommand("selectAll");
        document.execCommand("insertText", false, ${JSON.stringify(text)});
        // the editor takes the change from the page on its own time: a person's next click comes later still
        return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100))));
      }`,
    );
  }

  async screenshot(name) {
    // the frame scrolls inside the window: what shows is the page
    await this.step("return true;", { snapshot: path.join(this.screenshots, `${name}.png`) });
  }

  /** Clicks `target` and resolves with the path of the new file in the Downloads folder, once written in full. */
  async download(target, { timeout = 120_000 } = {}) {
    const before = new Set(existsSync(this.downloads) ? readdirSync(this.downloads) : []);
    await this.click(target);
    const deadline = Date.now() + timeout;
    let seen = null;
    for (;;) {
      const fresh = existsSync(this.downloads) ? readdirSync(this.downloads).filter((name) => !before.has(name)) : [];
      const file = fresh.length === 1 ? path.join(this.downloads, fresh[0]) : null;
      const size = file ? statSync(file).size : 0;
      // written in full: the same size, not zero, twice in a row
      if (file && size > 0 && seen === `${file}:${size}`) return file;
      seen = file && `${file}:${size}`;
      if (Date.now() >= deadline) throw new Error(`no download in ${this.downloads} after ${timeout} ms`);
      await new Promise((done) => setTimeout(done, 300));
    }
  }
}
