// The analytics server for tests and the demo: the real ClickHouse engine (chdb) behind ClickHouse's HTTP
// interface, on 127.0.0.1.
//
//   node server.mjs [--port N] [--user U --password P] [--data DIR] [--stop-with-parent]
//
// Port 0 or none: one the system assigns. User `default` with an empty password unless given. The data live in a
// fresh temporary folder removed at exit, or in DIR (kept). --stop-with-parent: stop once the program that started
// this one has gone, so that a test binary that dies leaves nothing running.
//
// Each request gets a connection of its own to the one engine, so that its settings, its database and the
// read-only mode of GET last for that request only, as with the real server (no HTTP sessions here, and no query
// parameters: a statement with {name:Type} placeholders is refused for want of its param_name values).
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const options = { port: "0", user: "default", password: "" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const name = argv[i].replace(/^--/, "");
  if (name === "stop-with-parent") options[name] = true;
  else if (["port", "user", "password", "data"].includes(name) && i + 1 < argv.length) options[name] = argv[++i];
  else {
    console.error(`usage: node server.mjs [--port N] [--user U --password P] [--data DIR] [--stop-with-parent]`);
    process.exit(2);
  }
}

// Set once the engine is open (below the signal handlers, so that a stop while starting cleans up too).
let Session, dataDir, engine, version;

// The HTTP status the server gives each error, by the error's name (its HTTP handler's table); others get 500.
const statusByName = new Map([
  [401, ["REQUIRED_PASSWORD"]],
  [403, ["UNKNOWN_USER", "WRONG_PASSWORD", "AUTHENTICATION_FAILED", "SET_NON_GRANTED_ROLE"]],
  [400, ["BAD_ARGUMENTS", "CANNOT_COMPILE_REGEXP", "CANNOT_PARSE_TEXT", "CANNOT_PARSE_ESCAPE_SEQUENCE",
    "CANNOT_PARSE_QUOTED_STRING", "CANNOT_PARSE_DATE", "CANNOT_PARSE_DATETIME", "CANNOT_PARSE_NUMBER",
    "CANNOT_PARSE_DOMAIN_VALUE_FROM_STRING", "CANNOT_PARSE_IPV4", "CANNOT_PARSE_IPV6", "CANNOT_PARSE_UUID",
    "CANNOT_PARSE_INPUT_ASSERTION_FAILED", "DUPLICATE_COLUMN", "ILLEGAL_COLUMN", "THERE_IS_NO_COLUMN",
    "UNKNOWN_ELEMENT_IN_AST", "UNKNOWN_TYPE_OF_AST_NODE", "TOO_DEEP_AST", "TOO_BIG_AST", "UNEXPECTED_AST_STRUCTURE",
    "SYNTAX_ERROR", "INCORRECT_DATA", "TYPE_MISMATCH", "VALUE_IS_OUT_OF_RANGE_OF_DATA_TYPE"]],
  [404, ["UNKNOWN_TABLE", "UNKNOWN_FUNCTION", "UNKNOWN_IDENTIFIER", "UNKNOWN_TYPE", "UNKNOWN_STORAGE",
    "UNKNOWN_DATABASE", "UNKNOWN_SETTING", "UNKNOWN_DIRECTION_OF_SORTING", "UNKNOWN_AGGREGATE_FUNCTION",
    "UNKNOWN_FORMAT", "UNKNOWN_DATABASE_ENGINE", "UNKNOWN_TYPE_OF_QUERY", "UNKNOWN_ROLE"]],
  [413, ["QUERY_IS_TOO_LARGE"]],
  [501, ["NOT_IMPLEMENTED"]],
  [503, ["SOCKET_TIMEOUT", "CANNOT_OPEN_FILE", "CANNOT_SCHEDULE_TASK"]],
  [411, ["HTTP_LENGTH_REQUIRED"]],
  [408, ["TIMEOUT_EXCEEDED"]],
].flatMap(([status, names]) => names.map((name) => [name, status])));

// Address parameters that are not settings.
const notSettings = new Set(["query", "database", "default_format", "user", "password", "query_id", "session_id",
  "session_timeout", "session_check", "compress", "decompress", "buffer_size", "wait_end_of_query", "quota_key",
  "stacktrace", "role"]);

const quoteIdentifier = (name) => "`" + name.replace(/[\\`]/g, (c) => "\\" + c) + "`";
const quoteString = (text) => "'" + text.replace(/[\\']/g, (c) => "\\" + c) + "'";

class ServerError extends Error {
  constructor(code, message) {
    super(message);
    this.clickhouseCode = code;
  }
}
// An error as ClickHouse words it: "Code: N. DB::Exception: <message>. (NAME)".
const serverError = (code, name, message) =>
  new ServerError(code, `Code: ${code}. DB::Exception: ${message}. (${name})`);

// The engine runs one operation at a time: every request waits for the one before it.
let queue = Promise.resolve();
function exclusive(work) {
  const run = queue.then(work);
  queue = run.catch(() => {});
  return run;
}

// The user and password of a request: one way of giving them, or none (the default user, no password).
function credentials(request, params) {
  const given = []; // [the way, as the server's refusal names it, user, password]
  const headers = request.headers;
  if (headers["x-clickhouse-user"] !== undefined || headers["x-clickhouse-key"] !== undefined) {
    const [user, key] = [headers["x-clickhouse-user"], headers["x-clickhouse-key"]];
    given.push(["X-ClickHouse HTTP headers", user ?? "default", key ?? ""]);
  }
  if (headers.authorization?.startsWith("Basic ")) {
    const decoded = Buffer.from(headers.authorization.slice(6), "base64").toString("utf8");
    const colon = decoded.indexOf(":");
    const [user, password] = colon < 0 ? [decoded, ""] : [decoded.slice(0, colon), decoded.slice(colon + 1)];
    given.push(["Authorization HTTP header", user, password]);
  }
  if (params.has("user") || params.has("password")) {
    given.push(["authentication via parameters", params.get("user") ?? "default", params.get("password") ?? ""]);
  }
  if (given.length > 1) {
    throw serverError(516, "AUTHENTICATION_FAILED",
      `Invalid authentication: it is not allowed to use ${given[0][0]} and ${given[1][0]} simultaneously`);
  }
  return given[0]?.slice(1) ?? ["default", ""];
}

// The Content-Type of an answer in this output format.
function contentType(format) {
  if (/^(TabSeparated|TSV)/i.test(format)) return "text/tab-separated-values; charset=UTF-8";
  if (/^(JSONEachRow|JSONLines|NDJSON)$/i.test(format)) return "application/x-ndjson; charset=UTF-8";
  if (/^JSON/i.test(format)) return "application/json; charset=UTF-8";
  if (/^CSV/i.test(format)) return "text/csv; charset=UTF-8";
  return "text/plain; charset=UTF-8";
}

async function run(connection, text, { get, database, format, settings }) {
  const step = (sql) => connection.queryAsync(sql, { format: "TabSeparated" });
  // The server's own defaults where the embedded engine differs (it reads "1 + 1" as a SELECT).
  await step("SET implicit_select = 0, allow_introspection_functions = 0");
  if (get) await step("SET readonly = 2");
  for (const [name, value] of settings) await step(`SET ${quoteIdentifier(name)} = ${quoteString(value)}`);
  if (database) await step(`USE ${quoteIdentifier(database)}`);
  if (!text.trim()) throw serverError(62, "SYNTAX_ERROR", "Empty query");
  // The server runs one statement per request; the embedded engine would run them all.
  if (text.includes(";")) {
    const probe = text.length > 262144 ? text.slice(0, 262144) : text;
    try {
      await connection.queryBindAsync("SELECT formatQuerySingleLine({text:String})", { text: probe });
    } catch (error) {
      if (error.message?.includes("Multi-statements are not allowed")) {
        throw new ServerError(62, error.message.replace(/: In scope [\s\S]*(\. \(SYNTAX_ERROR\))$/, "$1"));
      }
      // Anything else is the engine's to report when it runs the text itself.
    }
  }
  try {
    return (await connection.queryAsync(text, { format })).bytes();
  } catch (error) {
    if (get && error.clickhouseCode === 164) {
      throw new ServerError(164, error.message.replace("Cannot execute query in readonly mode",
        "Cannot execute query in readonly mode. For queries over HTTP, method GET implies readonly. " +
        "You should use method POST for modifying queries"));
    }
    throw error;
  }
}

function answer(response, status, body, type, headers = {}) {
  response.writeHead(status, { "Content-Type": type, ...headers });
  response.end(body);
}

async function handle(request, response) {
  const url = new URL(request.url, "http://127.0.0.1");
  const params = url.searchParams;
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  const body = Buffer.concat(chunks).toString("utf8");
  const get = request.method === "GET" || request.method === "HEAD";
  if (url.pathname !== "/" && url.pathname !== "/ping") {
    return answer(response, 404, `There is no handle ${url.pathname}\n\nUse / or /ping for health checks.\n`,
      "text/plain; charset=UTF-8");
  }
  if (url.pathname === "/ping" || (get && !params.has("query"))) {
    return answer(response, 200, "Ok.\n", "text/html; charset=UTF-8");
  }
  try {
    const [user, password] = credentials(request, params);
    if (user !== options.user || password !== options.password) {
      throw serverError(516, "AUTHENTICATION_FAILED",
        `${user}: Authentication failed: password is incorrect, or there is no user with such name`);
    }
    // The address's query, then a line feed, then the body, as the server joins them.
    const text = params.has("query") ? params.get("query") + (body ? "\n" + body : "") : body;
    // The answer's format: the statement's own FORMAT clause, else default_format, else TabSeparated.
    const defaultFormat = params.get("default_format") ?? "TabSeparated";
    const answerFormat = text.match(/\bFORMAT\s+(\w+)\s*;?\s*$/i)?.[1] ?? defaultFormat;
    const settings = [...params].filter(([name]) => !notSettings.has(name) && !name.startsWith("param_"));
    const result = await exclusive(async () => {
      const connection = new Session(dataDir);
      try {
        return await run(connection, text, {
          get, database: params.get("database"), format: defaultFormat, settings,
        });
      } finally {
        connection.close();
      }
    });
    answer(response, 200, result, contentType(answerFormat));
  } catch (error) {
    const code = error.clickhouseCode ?? 1001;
    const message = error.clickhouseCode ? error.message : `Code: 1001. DB::Exception: ${error.message}. (STD_EXCEPTION)`;
    const name = message.match(/\(([A-Z0-9_]+)\)\s*$/)?.[1];
    answer(response, statusByName.get(name) ?? 500, `${message} (version ${version})\n`, "text/plain; charset=UTF-8",
      { "X-ClickHouse-Exception-Code": String(code) });
  }
}

const server = http.createServer((request, response) => {
  handle(request, response).catch((error) => {
    console.error(error);
    if (!response.headersSent) answer(response, 500, String(error), "text/plain; charset=UTF-8");
  });
});

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  server.close();
  server.closeAllConnections();
  await queue;
  engine?.close();
  try {
    // The engine's own threads may still be writing there a moment longer.
    if (dataDir && !options.data) fs.rmSync(dataDir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    console.error(`The data folder ${dataDir} stays: ${error.message}`);
  }
  process.exit(0);
}
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
if (options["stop-with-parent"]) {
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) stop();
  }, 500).unref();
}

dataDir = options.data ?? fs.mkdtempSync(path.join(os.tmpdir(), "morvane-clickhouse-"));
({ Session } = await import("chdb"));
engine = new Session(dataDir);
version = (await engine.queryAsync("SELECT version()", { format: "TabSeparated" })).text().trim();
await engine.queryAsync("CREATE DATABASE IF NOT EXISTS morvane_tally");
server.listen(Number(options.port), "127.0.0.1", () => {
  console.log(`ClickHouse engine listening on 127.0.0.1:${server.address().port}`);
});
