#include "hosted/hosted_standin.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>

namespace morvane::standins {

namespace {

using core::Json;
using core::http::ServerRequest;
using core::http::ServerResponse;

constexpr std::int64_t kAccessLifetime = 3600;  // seconds, GoTrue's default

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string uuid4() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  const std::string h = hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64Url[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += kBase64Url[(buffer << (6 - bits)) & 0x3f];
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto at = kBase64Url.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2026-01-02T03:04:05.123456+00:00", the form PostgREST gives timestamptz in.
std::string iso_time(std::int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros % 1'000'000);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';  // URLSearchParams writes a space as '+'
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> split(std::string_view text, char by) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(by, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

ServerResponse json_answer(unsigned status, const Json& body) {
  ServerResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  response.body = core::write_json(body);
  return response;
}

ServerResponse auth_error(unsigned status, std::string_view code, std::string_view message) {
  return json_answer(status, Json{{"code", status}, {"error_code", code}, {"msg", message}});
}

ServerResponse rest_error(unsigned status, std::string_view code, std::string_view message, Json details = nullptr) {
  return json_answer(status,
                     Json{{"code", code}, {"details", std::move(details)}, {"hint", nullptr}, {"message", message}});
}

struct Table {
  std::vector<std::string> columns;
  std::vector<Json> rows;
};

struct User {
  std::string id;
  std::string email;
  std::string password;
  std::string created_at;
};

struct RefreshToken {
  std::string user_id;
  std::string session_id;
  bool used = false;
};

struct Query {
  std::vector<std::string> select;  // empty: every column
  std::vector<std::pair<std::string, std::string>> equal;
  std::vector<std::pair<std::string, bool>> order;  // column, descending
};

}  // namespace

struct HostedStandin::State {
  mutable std::mutex mutex;
  std::string secret = random_bytes(32);
  std::string anon_key;
  std::map<std::string, User> users;  // by id
  std::map<std::string, RefreshToken> refresh_tokens;
  std::set<std::string> sessions;
  std::map<std::string, Table, std::less<>> tables{
      {"financials_client", Table{{"id", "name", "firm_id", "created_at"}, {}}},
      {"config", Table{{"client_id", "update_timestamp"}, {}}},
  };
  std::int64_t last_created_micros = 0;
  std::vector<ReceivedRequest> received;

  std::string sign(const Json& claims) const {
    const std::string signing_input =
        base64url(core::write_json(Json{{"alg", "HS256"}, {"typ", "JWT"}})) + "." + base64url(core::write_json(claims));
    return signing_input + "." + signature(signing_input);
  }

  // The claims of a token this instance signed and that has not run out;
  // else the reason, worded as the services word it.
  struct Verified {
    std::optional<Json> claims;
    std::string error;
  };
  Verified verify(std::string_view token) const {
    const auto parts = split(token, '.');
    if (parts.size() != 3) return {std::nullopt, "JWSError (CompactDecodeError Invalid number of parts)"};
    const std::string expected = signature(parts[0] + "." + parts[1]);
    if (expected.size() != parts[2].size() || CRYPTO_memcmp(expected.data(), parts[2].data(), expected.size()) != 0) {
      return {std::nullopt, "JWSError JWSInvalidSignature"};
    }
    const auto payload = base64url_decode(parts[1]);
    Json claims = payload ? Json::parse(*payload, nullptr, false) : Json();
    if (!claims.is_object()) return {std::nullopt, "JWSError (CompactDecodeError Invalid payload)"};
    if (!claims.contains("exp") || !claims["exp"].is_number() || claims["exp"].get<std::int64_t>() <= now_seconds()) {
      return {std::nullopt, "JWT expired"};
    }
    return {std::move(claims), {}};
  }

  std::string signature(const std::string& signing_input) const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac.data(), &length);
    return base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), length));
  }

  std::string next_created_at() {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Strictly increasing, so that ordering by creation time is never a tie.
    last_created_micros = std::max(now, last_created_micros + 1);
    return iso_time(last_created_micros);
  }

  Json user_json(const User& user) const {
    return Json{{"id", user.id},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", user.email},
                {"email_confirmed_at", user.created_at},
                {"confirmed_at", user.created_at},
                {"phone", ""},
                {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                {"user_metadata", Json::object()},
                {"identities", Json::array()},
                {"created_at", user.created_at},
                {"updated_at", user.created_at},
                {"is_anonymous", false}};
  }

  ServerResponse issue_session(const User& user, const std::string& session_id) {
    const std::int64_t now = now_seconds();
    const std::string access = sign(Json{{"sub", user.id},
                                         {"aud", "authenticated"},
                                         {"role", "authenticated"},
                                         {"email", user.email},
                                         {"session_id", session_id},
                                         {"iat", now},
                                         {"exp", now + kAccessLifetime}});
    const std::string refresh = hex(random_bytes(12));
    refresh_tokens[refresh] = RefreshToken{user.id, session_id, false};
    return json_answer(200, Json{{"access_token", access},
                                 {"token_type", "bearer"},
                                 {"expires_in", kAccessLifetime},
                                 {"expires_at", now + kAccessLifetime},
                                 {"refresh_token", refresh},
                                 {"user", user_json(user)}});
  }

  // The user's claims from the Authorization header, as GoTrue checks them.
  std::variant<Json, ServerResponse> auth_user(const ServerRequest& request) const {
    const auto authorization = request.header("Authorization");
    if (!authorization || lower(authorization->substr(0, 7)) != "bearer ") {
      return auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    }
    auto verified = verify(authorization->substr(7));
    if (!verified.claims) {
      return auth_error(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + verified.error);
    }
    const Json& claims = *verified.claims;
    if (!claims.contains("sub") || !claims.contains("session_id")) {
      return auth_error(403, "bad_jwt", "invalid claim: missing sub claim");
    }
    if (!sessions.contains(claims["session_id"].get<std::string>())) {
      return auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    }
    return claims;
  }

  ServerResponse token(const ServerRequest& request, const std::string& grant_type) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return auth_error(400, "bad_json", "Could not parse request body as JSON");
    if (grant_type == "password") {
      const std::string email = lower(body.value("email", ""));
      const std::string password = body.value("password", "");
      for (const auto& [id, user] : users) {
        if (user.email == email && user.password == password && !password.empty()) {
          const std::string session_id = uuid4();
          sessions.insert(session_id);
          return issue_session(user, session_id);
        }
      }
      return auth_error(400, "invalid_credentials", "Invalid login credentials");
    }
    if (grant_type == "refresh_token") {
      const auto found = refresh_tokens.find(body.value("refresh_token", ""));
      if (found == refresh_tokens.end()) {
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      }
      if (found->second.used) {
        return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      }
      found->second.used = true;
      return issue_session(users.at(found->second.user_id), found->second.session_id);
    }
    return auth_error(400, "validation_failed", "unsupported_grant_type");
  }

  ServerResponse logout(const ServerRequest& request, const std::string& scope) {
    auto checked = auth_user(request);
    if (auto* error = std::get_if<ServerResponse>(&checked)) return std::move(*error);
    const Json& claims = std::get<Json>(checked);
    const std::string user_id = claims["sub"];
    const std::string session_id = claims["session_id"];
    const auto revoked = [&](const RefreshToken& token) {
      if (token.user_id != user_id) return false;
      if (scope == "local") return token.session_id == session_id;
      if (scope == "others") return token.session_id != session_id;
      return true;
    };
    // Used tokens stay in the map, so every session has at least one here.
    std::erase_if(refresh_tokens, [&](const auto& entry) {
      if (!revoked(entry.second)) return false;
      sessions.erase(entry.second.session_id);
      return true;
    });
    ServerResponse response;
    response.status = 204;
    return response;
  }

  // The firm whose rows a request may touch: the signed-in user's id, or none
  // for the anonymous role.
  std::variant<std::optional<std::string>, ServerResponse> rest_role(const ServerRequest& request) const {
    const auto authorization = request.header("Authorization");
    if (!authorization) return std::optional<std::string>{};
    if (lower(authorization->substr(0, 7)) != "bearer ") {
      return rest_error(401, "PGRST301", "JWSError (CompactDecodeError Invalid number of parts)");
    }
    // The client library sends the public key itself before anyone signs in.
    if (authorization->substr(7) == anon_key) return std::optional<std::string>{};
    auto verified = verify(authorization->substr(7));
    if (!verified.claims) {
      auto response = rest_error(401, "PGRST301", verified.error);
      response.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      return response;
    }
    const Json& claims = *verified.claims;
    if (claims.value("role", "") == "authenticated" && claims.contains("sub")) {
      return std::optional<std::string>(claims["sub"].get<std::string>());
    }
    return std::optional<std::string>{};
  }

  bool owns(const std::string& table, const Json& row, const std::optional<std::string>& firm) const {
    if (!firm) return false;
    if (table == "financials_client") return row.value("firm_id", Json()) == Json(*firm);
    const auto& clients = tables.at("financials_client").rows;
    return std::ranges::any_of(clients, [&](const Json& client) {
      return client["id"] == row.value("client_id", Json()) && client["firm_id"] == Json(*firm);
    });
  }

  ServerResponse rest(const ServerRequest& request, const std::string& table_name, std::string_view query_text) {
    const auto table_it = tables.find(table_name);
    if (table_it == tables.end()) {
      return rest_error(404, "PGRST205", "Could not find the table 'public." + table_name + "' in the schema cache");
    }
    Table& table = table_it->second;
    const auto known = [&](const std::string& column) {
      return std::ranges::find(table.columns, column) != table.columns.end();
    };
    const auto missing_column = [&](const std::string& column) {
      return rest_error(400, "42703", "column " + table_name + "." + column + " does not exist");
    };

    auto role = rest_role(request);
    if (auto* error = std::get_if<ServerResponse>(&role)) return std::move(*error);
    const std::optional<std::string> firm = std::get<std::optional<std::string>>(role);

    Query query;
    if (!query_text.empty()) {
      for (const auto& pair : split(query_text, '&')) {
        const auto eq = pair.find('=');
        const std::string key = percent_decode(pair.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
        if (key == "select") {
          if (value != "*") {
            for (const auto& column : split(value, ',')) {
              if (!known(column)) return missing_column(column);
              query.select.push_back(column);
            }
          }
        } else if (key == "order") {
          for (const auto& term : split(value, ',')) {
            const auto parts = split(term, '.');
            if (!known(parts[0])) return missing_column(parts[0]);
            query.order.emplace_back(parts[0], parts.size() > 1 && parts[1] == "desc");
          }
        } else if (key == "columns") {
          // Sent with array inserts; missing keys take their defaults either way.
        } else {
          if (!known(key)) return missing_column(key);
          if (value.rfind("eq.", 0) != 0) {
            return rest_error(400, "PGRST100", "\"failed to parse filter (" + value + ")\" (line 1, column 1)");
          }
          query.equal.emplace_back(key, value.substr(3));
        }
      }
    }

    const auto matches = [&](const Json& row) {
      if (!owns(table_name, row, firm)) return false;
      return std::ranges::all_of(query.equal, [&](const auto& filter) {
        const Json& cell = row.value(filter.first, Json());
        return cell.is_string() ? cell.get<std::string>() == filter.second : cell.dump() == filter.second;
      });
    };
    const bool single =
        request.header("Accept").value_or("").find("application/vnd.pgrst.object+json") != std::string::npos;
    const bool representation =
        request.header("Prefer").value_or("").find("return=representation") != std::string::npos;

    const auto answer_rows = [&](unsigned status, std::vector<Json> rows) {
      for (auto& row : rows) {
        if (query.select.empty()) continue;
        Json picked = Json::object();
        for (const auto& column : query.select) picked[column] = row.value(column, Json());
        row = std::move(picked);
      }
      if (single) {
        if (rows.size() != 1) {
          return rest_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                            fmt::format("The result contains {} rows", rows.size()));
        }
        auto response = json_answer(status, rows.front());
        response.headers.front().second = "application/vnd.pgrst.object+json; charset=utf-8";
        return response;
      }
      auto response = json_answer(status, Json(rows));
      response.headers.emplace_back("Content-Range", rows.empty() ? "*/*" : fmt::format("0-{}/*", rows.size() - 1));
      return response;
    };
    const auto no_content = [](unsigned status) {
      ServerResponse response;
      response.status = status;
      return response;
    };
    const auto rls_violation = [&] {
      return rest_error(403, "42501", "new row violates row-level security policy for table \"" + table_name + "\"");
    };

    if (request.method == "GET") {
      std::vector<Json> rows;
      std::ranges::copy_if(table.rows, std::back_inserter(rows), matches);
      std::ranges::stable_sort(rows, [&](const Json& a, const Json& b) {
        for (const auto& [column, descending] : query.order) {
          const Json& x = a.value(column, Json());
          const Json& y = b.value(column, Json());
          if (x == y) continue;
          return descending ? y < x : x < y;
        }
        return false;
      });
      return answer_rows(200, std::move(rows));
    }

    if (request.method == "POST") {
      Json body = Json::parse(request.body, nullptr, false);
      if (body.is_object()) body = Json::array({body});
      if (!body.is_array() || !std::ranges::all_of(body, [](const Json& row) { return row.is_object(); })) {
        return rest_error(400, "PGRST102", "Empty or invalid json");
      }
      std::vector<Json> inserted;
      for (const Json& given : body) {
        Json row = Json::object();
        for (const auto& [key, value] : given.items()) {
          if (!known(key)) {
            return rest_error(400, "PGRST204",
                              "Could not find the '" + key + "' column of '" + table_name + "' in the schema cache");
          }
          row[key] = value;
        }
        for (const auto& column : table.columns) {
          if (!row.contains(column)) row[column] = nullptr;
        }
        if (table_name == "financials_client") {
          if (row["id"].is_null()) row["id"] = uuid4();
          if (row["created_at"].is_null()) row["created_at"] = next_created_at();
          if (row["name"].is_null()) {
            return rest_error(
                400, "23502",
                "null value in column \"name\" of relation \"financials_client\" violates not-null constraint");
          }
        }
        if (!owns(table_name, row, firm)) return rls_violation();
        inserted.push_back(std::move(row));
      }
      // All or nothing, as one statement would be.
      table.rows.insert(table.rows.end(), inserted.begin(), inserted.end());
      return representation ? answer_rows(201, std::move(inserted)) : no_content(201);
    }

    if (request.method == "PATCH" || request.method == "DELETE") {
      if (query.equal.empty()) {
        return rest_error(400, "21000",
                          (request.method == "PATCH" ? "UPDATE" : "DELETE") + std::string(" requires a WHERE clause"));
      }
      std::vector<Json> changed;
      if (request.method == "DELETE") {
        std::erase_if(table.rows, [&](const Json& row) {
          if (!matches(row)) return false;
          changed.push_back(row);
          return true;
        });
      } else {
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return rest_error(400, "PGRST102", "Empty or invalid json");
        for (const auto& [key, value] : body.items()) {
          if (!known(key)) {
            return rest_error(400, "PGRST204",
                              "Could not find the '" + key + "' column of '" + table_name + "' in the schema cache");
          }
        }
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < table.rows.size(); ++i) {
          if (!matches(table.rows[i])) continue;
          Json row = table.rows[i];
          row.update(body);
          if (!owns(table_name, row, firm)) return rls_violation();
          positions.push_back(i);
          changed.push_back(std::move(row));
        }
        for (std::size_t i = 0; i < positions.size(); ++i) table.rows[positions[i]] = changed[i];
      }
      return representation ? answer_rows(200, std::move(changed)) : no_content(204);
    }
    return rest_error(405, "PGRST117", "Unsupported HTTP method: " + request.method);
  }

  ServerResponse route(const ServerRequest& request) {
    const auto question = request.target.find('?');
    const std::string path = request.target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : request.target.substr(question + 1);
    const auto parameter = [&](std::string_view name) {
      for (const auto& pair : split(query, '&')) {
        const auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == name)
          return eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1));
      }
      return std::string();
    };

    const auto apikey = request.header("apikey");
    if (!apikey) {
      return json_answer(401, Json{{"message", "No API key found in request"},
                                   {"hint", "No `apikey` request header or url param was found."}});
    }
    if (apikey->size() != anon_key.size() || CRYPTO_memcmp(apikey->data(), anon_key.data(), anon_key.size()) != 0) {
      return json_answer(401, Json{{"message", "Invalid API key"},
                                   {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
    }

    if (path == "/auth/v1/token" && request.method == "POST") return token(request, parameter("grant_type"));
    if (path == "/auth/v1/user" && request.method == "GET") {
      auto checked = auth_user(request);
      if (auto* error = std::get_if<ServerResponse>(&checked)) return std::move(*error);
      return json_answer(200, user_json(users.at(std::get<Json>(checked)["sub"].get<std::string>())));
    }
    if (path == "/auth/v1/logout" && request.method == "POST") {
      const std::string scope = parameter("scope");
      return logout(request, scope.empty() ? "global" : scope);
    }
    if (path.starts_with("/rest/v1/")) return rest(request, path.substr(9), query);
    return json_answer(404, Json{{"message", "no Route matched with those values"}});
  }

  ServerResponse handle(const ServerRequest& request) {
    std::lock_guard lock(mutex);
    received.push_back(ReceivedRequest{request.method, request.target, request.headers, request.body});
    const auto origin = request.header("Origin");
    ServerResponse response;
    if (request.method == "OPTIONS") {
      // A preflight carries no apikey: browsers leave custom headers out of it.
      response.status = 200;
      response.headers.emplace_back("Access-Control-Allow-Methods", "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS");
      response.headers.emplace_back("Access-Control-Allow-Headers",
                                    "apikey,authorization,content-type,prefer,accept,x-client-info,accept-profile,"
                                    "content-profile,x-supabase-api-version");
      response.headers.emplace_back("Access-Control-Max-Age", "3600");
    } else {
      response = route(request);
    }
    if (origin) {
      response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
      response.headers.emplace_back("Access-Control-Allow-Credentials", "true");
      response.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range");
      response.headers.emplace_back("Vary", "Origin");
    }
    return response;
  }
};

HostedStandin::HostedStandin(std::uint16_t port, std::optional<std::string> anon_key)
    : state_(std::make_unique<State>()) {
  const std::int64_t now = now_seconds();
  state_->anon_key =
      anon_key
          ? std::move(*anon_key)
          : state_->sign(Json{{"iss", "supabase"}, {"role", "anon"}, {"iat", now}, {"exp", now + 10 * 365 * 86400}});
  server_ = std::make_unique<core::http::Server>(
      core::http::Handler([state = state_.get()](const ServerRequest& request) { return state->handle(request); }),
      core::http::ServerOptions{.port = port});
}

HostedStandin::~HostedStandin() { stop(); }

std::uint16_t HostedStandin::port() const { return server_->port(); }
std::string HostedStandin::url() const { return server_->url(); }
void HostedStandin::stop() { server_->stop(); }
const std::string& HostedStandin::anon_key() const { return state_->anon_key; }

std::string HostedStandin::add_user(const std::string& email, const std::string& password) {
  std::lock_guard lock(state_->mutex);
  User user{uuid4(), lower(email), password, iso_time(now_seconds() * 1'000'000)};
  const std::string id = user.id;
  state_->users.emplace(id, std::move(user));
  return id;
}

std::string HostedStandin::add_client(const std::string& firm_id, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  const std::string id = uuid4();
  state_->tables.at("financials_client")
      .rows.push_back(
          Json{{"id", id}, {"name", name}, {"firm_id", firm_id}, {"created_at", state_->next_created_at()}});
  return id;
}

void HostedStandin::set_config(const std::string& client_id, const std::string& update_timestamp) {
  std::lock_guard lock(state_->mutex);
  auto& rows = state_->tables.at("config").rows;
  std::erase_if(rows, [&](const Json& row) { return row["client_id"] == client_id; });
  rows.push_back(Json{{"client_id", client_id}, {"update_timestamp", update_timestamp}});
}

core::Json HostedStandin::rows(std::string_view table) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->tables.find(table);
  if (found == state_->tables.end()) throw std::invalid_argument("no table " + std::string(table));
  return Json(found->second.rows);
}

std::vector<HostedStandin::ReceivedRequest> HostedStandin::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::string HostedStandin::sign_token(const core::Json& claims) const { return state_->sign(claims); }

}  // namespace morvane::standins
