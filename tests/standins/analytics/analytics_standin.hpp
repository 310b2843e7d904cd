#pragma once
// A stand-in for a ClickHouse server's HTTP interface on loopback, backed by
// an in-memory SQLite database.
//
// It understands the statements the program sends and a small read subset:
// CREATE TABLE for the MergeTree family, ALTER TABLE ... ADD COLUMN [IF NOT
// EXISTS] (rows already stored read the new column's default, NULL for a
// Nullable one), INSERT ... FORMAT JSONEachRow, the lightweight DELETE FROM
// ... WHERE (deleted rows are gone at once, as they are to later queries), and
// SELECT with columns, *, literals, count(), min(), max() and argMax(), FROM
// one table (FINAL allowed), WHERE with comparisons and [NOT] IN (SELECT ...)
// joined by AND, OR and NOT, GROUP BY, ORDER BY and LIMIT, answered as TabSeparated,
// TabSeparatedWithNames or JSONEachRow. Anything else gets ClickHouse's
// error answer (SYNTAX_ERROR where ClickHouse would not parse it either,
// NOT_IMPLEMENTED where ClickHouse would run it but the stand-in cannot),
// never a guess.
//
// As in ClickHouse: the Ok. answers of GET / and GET /ping need no
// credentials, every query does; a failed login is 403 with code 516;
// JSONEachRow output quotes 64-bit integers (output_format_json_quote_64bit_integers=1)
// and escapes "/" (output_format_json_escape_forward_slashes=1); JSONEachRow
// input refuses unknown keys (input_format_skip_unknown_fields=0) and takes
// null in a column that is not Nullable as the column's default
// (input_format_null_as_default=1); rows of a ReplacingMergeTree with equal
// sorting keys all stay readable until `merge()`, or FINAL, keeps the one
// with the greatest version (the last inserted among equals).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "peer_server.hpp"

namespace morvane::standins {

class AnalyticsStandin {
 public:
  // A scripted misbehaviour for one request. A refused request and one
  // answered with a scripted status are not executed; a stalled or cut one is
  // (the server did the work, the client just does not hear of it in time).
  struct Fault {
    bool refuse = false;               // drop the connection without answering
    core::Duration delay{0};           // answer only after this long
    std::optional<unsigned> status{};  // answer this status with `body`
    std::string body{};
    std::optional<std::size_t> cut_body{};  // send only this many bytes of the body

    static Fault refused();
    static Fault stalled(core::Duration delay);
    static Fault http_error(unsigned status, std::string body);
    static Fault cut(std::size_t bytes);
  };

  // A request as it arrived; `query` is the decoded `query` URL parameter.
  struct ReceivedRequest {
    std::string method;
    std::string target;
    std::string query;
    core::http::Headers headers;
    std::string body;
  };

  // Accepts only `user` with `password` (Basic authorisation; a request
  // without credentials logs in as "default" with an empty password).
  // Listens on 127.0.0.1; port 0 picks a free port. Holds the databases
  // "default" and "system" (with system.tables and system.columns).
  explicit AnalyticsStandin(std::string user = "default", std::string password = "", std::uint16_t port = 0);
  ~AnalyticsStandin();
  AnalyticsStandin(const AnalyticsStandin&) = delete;
  AnalyticsStandin& operator=(const AnalyticsStandin&) = delete;

  std::uint16_t port() const;
  std::string url() const;
  void stop();

  // Databases come only from here, as the program never creates one.
  void create_database(std::string_view name);

  // Requests whose body is longer get 413, as a reverse proxy in front of
  // the server would answer (ClickHouse itself sets no such limit).
  void set_max_body_size(std::optional<std::size_t> bytes);

  // A background merge of every ReplacingMergeTree table, done now.
  void merge();

  // The stored rows in insertion order, one object per row: Int64 as a JSON
  // integer, Float64 as a number, DateTime64 as its text, NULL as null.
  // Throws std::invalid_argument when there is no such table.
  std::vector<core::Json> rows(std::string_view database, std::string_view table) const;

  // Every request received, scripted faults included, in arrival order.
  std::vector<ReceivedRequest> requests() const;

  // Scripts the coming requests, after whatever is scripted already: the next
  // `count` are answered normally (pass) or get `fault` (fail).
  void pass_next(std::size_t count);
  void fail_next(std::size_t count, const Fault& fault);

  // The catalogue and the SQLite database; defined beside the statements.
  struct State;

 private:
  PeerResponse handle(const core::http::ServerRequest& request);

  const std::string user_;
  const std::string password_;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
  std::deque<std::optional<Fault>> script_;
  std::vector<ReceivedRequest> requests_;
  std::optional<std::size_t> max_body_size_;
  // Last, so that it stops before the state it reads goes away.
  PeerServer server_;
};

}  // namespace morvane::standins
