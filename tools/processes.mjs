// Starting and stopping the programs of a run (the stand-ins, the program),
// shared by the demo launcher and the browser tests' harness.
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const engineServer = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../tests/standins/clickhouse/server.mjs");

/**
 * Starts a program and resolves with `{ child, match }`, the first match of `pattern` in its standard output.
 * The child is added to `processes` so that whoever owns that list can stop it. Once the line is there, the rest
 * of its output is read and dropped, so that a long run neither blocks on a full pipe nor piles the text up.
 */
export function start(processes, command, args, pattern, { cwd, env = {} } = {}) {
  const child = spawn(command, args, { cwd, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  processes.push(child);
  let output = "";
  return new Promise((resolve, reject) => {
    const done = () => {
      clearTimeout(timer);
      child.stdout.off("data", read);
      child.stderr.off("data", keep);
      child.stdout.resume();
      child.stderr.resume();
    };
    const timer = setTimeout(() => {
      done();
      reject(new Error(`${command} did not start:\n${output}`));
    }, 30_000);
    const keep = (chunk) => (output += chunk);
    const read = (chunk) => {
      keep(chunk);
      const match = output.match(pattern);
      if (match) {
        done();
        resolve({ child, match });
      }
    };
    child.stdout.on("data", read);
    child.stderr.on("data", keep);
    child.on("error", (error) => {
      done();
      reject(error);
    });
    child.on("exit", (code, signal) => {
      done();
      reject(new Error(`${command} exited with ${code ?? signal}:\n${output}`));
    });
  });
}

/** Whether a child has ended (exited or been ended by a signal). */
export const ended = (child) => child.exitCode !== null || child.signalCode !== null;

/**
 * Stops a child with SIGTERM and resolves once it has gone; one that is still there after `graceMs` gets SIGKILL,
 * so that no caller waits for ever on a program that hangs on its way out.
 */
export function stop(child, graceMs = 10_000) {
  return new Promise((resolve) => {
    // never started (no pid) or gone already
    if (child.pid === undefined || ended(child)) return resolve();
    const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

/**
 * Starts the analytics server: the real ClickHouse engine behind its HTTP interface (tests/standins/clickhouse),
 * holding the database morvane_tally, user `default` with an empty password, on a port the system assigns. Resolves
 * with `{ child, url }`; `options` as for start().
 */
export async function startClickHouseEngine(processes, options = {}) {
  const { child, match } = await start(
    processes,
    process.execPath,
    [engineServer, "--port", "0"],
    /ClickHouse engine listening on (127\.0\.0\.1:\d+)/,
    options,
  );
  return { child, url: `http://${match[1]}` };
}
