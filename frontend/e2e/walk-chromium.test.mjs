// The walk (walk.mjs) in Chromium, against the program in browser mode.
import { after, before, describe } from "node:test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startDemo } from "../../tools/demo.mjs";
import { build, launchChromium, openAddress } from "./harness.mjs";
import { ChromiumDriver } from "./drivers.mjs";
import { screenshots, walk } from "./walk.mjs";

describe("the walk in Chromium", () => {
  const context = {};
  let browser;
  before(async () => {
    context.home = mkdtempSync(path.join(tmpdir(), "morvane-walk-"));
    // the walk runs the reports itself
    const demo = await startDemo({ build, home: context.home, shell: "serve", reports: false });
    Object.assign(context, demo);
    browser = await launchChromium();
    const { session } = await openAddress(browser, demo.address);
    const browsing = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
    await browsing.addCookies([session]);
    const page = await browsing.newPage();
    page.setDefaultTimeout(15_000);
    context.driver = new ChromiumDriver(page, demo.origin, screenshots("chromium"), context.home);
  });
  after(async () => {
    await browser?.close();
    await context.close?.();
    rmSync(context.home, { recursive: true, force: true });
  });
  walk(context);
});
