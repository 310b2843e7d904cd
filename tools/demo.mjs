// The demo: MorvaneHub with every outside peer played by its stand-in, each on a port the system assigns.
//
//   node tools/demo.mjs      (what `scripts/run --demo` runs after building the release)
//     Starts the demo from the build folder named by MORVANE_BUILD (default build/release), with the folder
//     demo-home inside it as the program's HOME (its .morvane folder is emptied at every start: the stand-ins keep
//     nothing between runs, so neither does the demo). Shows the window when DISPLAY or WAYLAND_DISPLAY is set,
//     else runs browser mode and prints the address to open. Prints the demo user's e-mail and password. SIGINT
//     (Ctrl+C) or SIGTERM, or closing the window, stops everything it started.
//
//   import { startDemo } from "../tools/demo.mjs";
//   const demo = await startDemo({ build: "build/release", home: "/tmp/demo-home", shell: "serve" });
//   ...
//   await demo.close();
//
// startDemo({ build, home, shell = "serve", reports = true, hub, env = {} }) resolves with
//   {
//     peers: { tally: { address }, analytics: { url }, ai: { url, key }, hosted: { url, anonKey } },
//                                  analytics: the real ClickHouse engine (chdb), with the database morvane_tally
//     user: { email, password },   the demo user, allowed into the SQL editor
//     company,                     the Tally stand-in's first demo company, the firm's first client
//     companies,                   both demo companies (DEMO_COMPANIES), the firm's clients in that order
//     firm: { id, clientId, clients },
//                                  the demo user's firm (its id is the user's id), the first client's id and both
//                                  clients as [{ id, name }]
//     address,                     browser mode: the printed address to open once (with its one-time token)
//     origin, token,               browser mode: the program's origin and its token for POST /ipc/<command>
//     hub,                         the program's child process
//     hubEnv,                      the environment the program runs with over this process's own (HOME, the peers,
//                                  the demo user's SQL editor access), to start it again with `home` as working folder
//     close(),                     stops the program and the stand-ins; resolves once all have gone
//   }
// - build: the build folder (its src/morvane-hub and tests/standins/<name>/<name>-standin are run; the analytics
//   server is tests/standins/clickhouse/server.mjs of this checkout, run by this node).
// - home: the program's HOME and working folder; created when missing. The database is $home/.morvane/hub/data,
//   the export configuration (the shipped one pointed at the Tally stand-in) $home/config.
// - shell: "serve" (browser mode) or "window".
// - hub: the program to run instead of the build's src/morvane-hub (the window tests' variant of it, say).
// - reports: run each demo company's full report extraction for its client before handing over, so that the
//   dashboard shows their reports at once (in window mode through a browser mode run of the program beforehand).
// - env: more of the program's environment, over what the demo sets.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { start, startClickHouseEngine, stop } from "./processes.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// The Tally stand-in's demo companies (tests/standins/tally/demo_company.hpp): a profitable one, the stand-in's
// active company, and one that made a loss, with its capital account in debit and no bill left to pay.
export const DEMO_COMPANY = "Morvane Demo Traders Pvt Ltd";
export const LOSS_MAKING_COMPANY = "Shah & Sons Traders";
export const DEMO_COMPANIES = Object.freeze([DEMO_COMPANY, LOSS_MAKING_COMPANY]);
/** The demo user: a user of the hosted stand-in only, which holds nothing but the demo's own books. */
export const DEMO_USER = Object.freeze({ email: "demo@morvane.example", password: "morvane-demo-books" });

const AI_KEY = "morvane-demo-ai-key";
const SERVING = /MorvaneHub serving on ((http:\/\/127\.0\.0\.1:\d+)\/\?launch=\w+) \(token (\w+)\)/;
// The start-up task prints this once the window is open.
const WINDOW_OPEN = /Database URL set to: /;

export async function startDemo({ build, home, shell = "serve", reports = true, hub, env = {} }) {
  const processes = [];
  const close = () => stopAll(processes);
  try {
    return { ...(await launch({ build, home, shell, reports, hub, env }, processes)), close };
  } catch (error) {
    await close();
    throw error;
  }
}

const stopAll = (processes) => Promise.all(processes.map((child) => stop(child)));

/** Starts what startDemo starts, adding every child to `processes` as soon as it is spawned. */
async function launch({ build, home, shell, reports, hub, env }, processes) {
  if (shell !== "serve" && shell !== "window") throw new Error(`shell must be "serve" or "window", not "${shell}"`);
  build = path.resolve(build);
  home = path.resolve(home);
  mkdirSync(path.join(home, "config"), { recursive: true });
  const standin = (name) => path.join(build, `tests/standins/${name}/${name}-standin`);
  const run = (command, args, pattern, extra = {}) =>
    start(processes, command, args, pattern, { cwd: home, env: { HOME: home, ...extra } });

  const seed = path.join(home, "hosted-seed.json");
  writeFileSync(seed, JSON.stringify({ users: [{ ...DEMO_USER, clients: DEMO_COMPANIES }] }));
  const [hosted, tally, analytics, ai] = await Promise.all([
    run(standin("hosted"), ["--port", "0", "--seed-file", seed], /Hosted stand-in listening on (http:\/\/127\.0\.0\.1:\d+) \(anon key (\S+)\)/),
    run(standin("tally"), ["--port", "0"], /Tally stand-in listening on (127\.0\.0\.1:\d+)/),
    // the real ClickHouse engine, holding the database morvane_tally once it is listening
    startClickHouseEngine(processes, { cwd: home, env: { HOME: home } }),
    run(standin("ai"), ["--port", "0", "--key", AI_KEY], /AI stand-in listening on (127\.0\.0\.1:\d+)/),
  ]);
  const peers = {
    tally: { address: tally.match[1] },
    analytics: { url: analytics.url },
    ai: { url: `http://${ai.match[1]}`, key: AI_KEY },
    hosted: { url: hosted.match[1], anonKey: hosted.match[2] },
  };

  // The table exports go where the export configuration says: the shipped one, pointed at the Tally stand-in.
  const [host, port] = peers.tally.address.split(":");
  const shipped = readFileSync(path.join(root, "config/tally-export-config.yaml"), "utf8");
  const config = shipped.replace(/^(\s*server:\s*).*$/m, `$1"${host}"`).replace(/^(\s*port:\s*).*$/m, `$1"${port}"`);
  if (!config.includes(`server: "${host}"`) || !config.includes(`port: "${port}"`))
    throw new Error("config/tally-export-config.yaml has no server and port settings to point at the Tally stand-in");
  writeFileSync(path.join(home, "config/tally-export-config.yaml"), config);

  const firm = await demoFirm(peers.hosted);
  const hubEnv = {
    HOME: home,
    MORVANE_TALLY_ADDRESS: peers.tally.address,
    CLICKHOUSE_URL: peers.analytics.url,
    // the engine's own user: not whatever analytics account this shell may carry
    CLICKHOUSE_USERNAME: "default",
    CLICKHOUSE_PASSWORD: "",
    MORVANE_AI_URL: peers.ai.url,
    CLAUDE_API_KEY: AI_KEY,
    MORVANE_HOSTED_URL: peers.hosted.url,
    MORVANE_HOSTED_ANON_KEY: peers.hosted.anonKey,
    MORVANE_SQL_EDITOR_ALLOWED_EMAILS: DEMO_USER.email,
    ...env,
  };
  const hubBinary = hub ?? path.join(build, "src/morvane-hub");
  const serve = () => run(hubBinary, ["--serve"], SERVING, hubEnv);

  let served = null;
  if (reports || shell === "serve") {
    const { child, match } = await serve();
    served = { hub: child, address: match[1], origin: match[2], token: match[3] };
  }
  if (reports) await runReports(served, firm);
  const demo = { peers, user: { ...DEMO_USER }, company: DEMO_COMPANY, companies: DEMO_COMPANIES, firm, hubEnv };
  if (shell === "serve") return { ...demo, ...served };

  if (served) await stop(served.hub);
  const { child } = await run(hubBinary, [], WINDOW_OPEN, hubEnv);
  return { ...demo, hub: child };
}

/** Signs the demo user in at the hosted stand-in as the pages do; resolves with { id, clientId, clients }. */
async function demoFirm({ url, anonKey }) {
  const signIn = await fetch(`${url}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: anonKey, "Content-Type": "application/json" },
    body: JSON.stringify({ email: DEMO_USER.email, password: DEMO_USER.password }),
  });
  if (!signIn.ok) throw new Error(`the demo user could not sign in: ${signIn.status} ${await signIn.text()}`);
  const { access_token: token, user } = await signIn.json();
  const clients = await fetch(`${url}/rest/v1/financials_client?select=id,name&firm_id=eq.${user.id}`, {
    headers: { apikey: anonKey, Authorization: `Bearer ${token}` },
  });
  if (!clients.ok) throw new Error(`the demo firm's clients: ${clients.status} ${await clients.text()}`);
  const listed = await clients.json();
  const found = DEMO_COMPANIES.map((company) => {
    const client = listed.find(({ name }) => name === company);
    if (!client) throw new Error(`the demo firm has no client ${company}`);
    return { id: client.id, name: company };
  });
  return { id: user.id, clientId: found[0].id, clients: found };
}

/** The full report extraction of each demo company for its client, as the report extraction page asks for it. */
async function runReports({ origin, token }, firm) {
  for (const client of firm.clients) {
    const answer = await fetch(`${origin}/ipc/import_tally_report_data`, {
      method: "POST",
      headers: { Origin: origin, "X-Morvane-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ request: { client_id: client.id, company_name: client.name, firm_id: firm.id } }),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`the demo's report run for ${client.name}: ${answer.status} ${text}`);
    const run = JSON.parse(text);
    const failed = run.reports?.filter((report) => !report.success) ?? [];
    if (!run.success || failed.length > 0) throw new Error(`the demo's report run for ${client.name} failed: ${text}`);
  }
}

/** The command line: the demo until SIGINT or SIGTERM, or until the window is closed. */
async function main() {
  const build = path.resolve(process.env.MORVANE_BUILD ?? path.join(root, "build/release"));
  const home = path.join(build, "demo-home");
  // Only the program's data: downloads saved in the window stay.
  rmSync(path.join(home, ".morvane"), { recursive: true, force: true });
  const shell = process.env.DISPLAY || process.env.WAYLAND_DISPLAY ? "window" : "serve";

  // The children as they are spawned, so that a signal during the start stops them too.
  const processes = [];
  let stopping = false;
  const finish = async (code) => {
    if (stopping) return;
    stopping = true;
    await stopAll(processes);
    process.exit(code);
  };
  process.on("SIGINT", () => finish(130));
  process.on("SIGTERM", () => finish(143));

  console.log(`Starting the demo (${shell === "window" ? "window" : "browser mode"}); its data lives in ${home}`);
  let demo;
  try {
    demo = await launch({ build, home, shell, reports: true, env: {} }, processes);
  } catch (error) {
    if (stopping) return;
    console.error(`The demo could not start: ${error.message}`);
    return finish(1);
  }
  if (stopping) return;
  demo.hub.once("exit", () => finish(0));

  console.log(`Demo companies in the Tally stand-in: ${demo.companies.join(" and ")} (their reports are on the dashboard)`);
  console.log(`Sign in as ${demo.user.email} with the password ${demo.user.password}`);
  if (shell === "serve") console.log(`Open this address in a browser (it works once): ${demo.address}`);
  console.log("Ctrl+C stops the demo.");
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
