// The walk (walk.mjs) in the program's own window under Xvfb.
import { after, before, describe } from "node:test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startDemo } from "../../tools/demo.mjs";
import { stop } from "../../tools/processes.mjs";
import { build } from "./harness.mjs";
import { WindowDriver, windowUnderTest } from "./drivers.mjs";
import { screenshots, walk } from "./walk.mjs";

describe("the walk in the window", () => {
  const context = {};
  const processes = [];
  before(async () => {
    context.home = mkdtempSync(path.join(tmpdir(), "morvane-walk-"));
    const window = await windowUnderTest(processes, context.home, build);
    // the walk runs the reports itself
    Object.assign(
      context,
      await startDemo({ build, home: context.home, shell: "window", reports: false, hub: window.hub, env: window.env }),
    );
    context.driver = new WindowDriver(context.hub, window.steps, screenshots("window"), path.join(context.home, "Downloads"));
  });
  after(async () => {
    context.driver?.close();
    await context.close?.();
    await Promise.all(processes.map((child) => stop(child)));
    rmSync(context.home, { recursive: true, force: true });
  });
  walk(context);
});
