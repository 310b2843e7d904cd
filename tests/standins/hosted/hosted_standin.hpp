#pragma once
// A stand-in for the hosted authentication and database service (GoTrue auth
// and PostgREST tables behind one API gateway) on loopback, in memory.
//
// It answers what @supabase/supabase-js v2 sends for the pages' calls:
// - POST /auth/v1/token?grant_type=password | refresh_token, GET /auth/v1/user,
//   POST /auth/v1/logout[?scope=global|local|others]; errors in GoTrue's
//   {code, error_code, msg} form. Access tokens are HS256 JWTs signed with a
//   secret drawn per instance; refresh tokens rotate (a used one is refused).
// - /rest/v1/financials_client and /rest/v1/config: GET with select=, col=eq.v
//   filters and order=col.asc|desc; POST (object or array, Prefer:
//   return=representation); PATCH and DELETE with filters. Accept:
//   application/vnd.pgrst.object+json asks for exactly one row (406 PGRST116
//   otherwise). Errors in PostgREST's {code, details, hint, message} form.
// - Row-level rules as the real project sets them: a client row belongs to the
//   firm whose user id is its firm_id, a config row to the firm owning its
//   client; the anonymous role sees and writes nothing.
// - Every request but a CORS preflight needs `apikey` = the anon key.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"

namespace morvane::standins {

class HostedStandin {
 public:
  struct ReceivedRequest {
    std::string method;
    std::string target;
    core::http::Headers headers;
    std::string body;
  };

  // Listens on 127.0.0.1; port 0 picks a free port.
  // `anon_key`: the public client key a front-end was built with; by default
  // one signed for the anonymous role.
  explicit HostedStandin(std::uint16_t port = 0, std::optional<std::string> anon_key = std::nullopt);
  ~HostedStandin();
  HostedStandin(const HostedStandin&) = delete;
  HostedStandin& operator=(const HostedStandin&) = delete;

  std::uint16_t port() const;
  std::string url() const;
  void stop();

  // The public key of the anonymous role (a JWT signed like user tokens).
  const std::string& anon_key() const;

  // Seeding; each returns the new row's or user's id.
  std::string add_user(const std::string& email, const std::string& password);
  std::string add_client(const std::string& firm_id, const std::string& name);
  // Inserts or replaces the config row of the client.
  void set_config(const std::string& client_id, const std::string& update_timestamp);

  // Every row of "financials_client" or "config", ignoring row-level rules.
  core::Json rows(std::string_view table) const;
  std::vector<ReceivedRequest> requests() const;

  // Signs a token as the service would, with any claims; for tests of expiry.
  std::string sign_token(const core::Json& claims) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<core::http::Server> server_;
};

}  // namespace morvane::standins
