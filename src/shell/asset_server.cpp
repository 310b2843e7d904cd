#include "shell/asset_server.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/string.hpp>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/json.hpp"

namespace morvane::shell {
namespace {

namespace asio = boost::asio;
using core::http::Respond;
using core::http::ServerRequest;
using core::http::ServerResponse;

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kLaunchParameter = "launch";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: a "%" without two hex digits makes the whole path unreadable rather
// than passing through as it is.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The target's path without query or fragment, decoded.
std::optional<std::string> decoded_path(std::string_view target) {
  return percent_decode(target.substr(0, target.find_first_of("?#")));
}

// The path itself, the path + ".html", the path + "/index.html", and at last
// the dashboard page, which every export has.
const Asset& look_up(const AssetTable& table, std::string_view url_path) {
  if (const std::optional<std::string> path = decoded_path(url_path)) {
    const std::string_view name = std::string_view(*path).substr(path->starts_with('/') ? 1 : 0);
    if (!name.empty()) {
      std::string key = "/";
      key += name;
      for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (const Asset* asset = table.find(candidate)) return *asset;
      }
    }
  }
  const Asset* index = table.find("/index.html");
  if (index == nullptr) throw std::runtime_error("the front-end has no index.html");
  return *index;
}

std::string decompress(std::string_view stream) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) throw std::bad_alloc();
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::string out;
  for (;;) {
    std::size_t available_out = 0;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) throw std::runtime_error("a front-end file is damaged");
  }
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      // Route payloads: the page router takes them only as text/plain.
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

// A 128-bit number from the system's secure source, in decimal digits.
std::string random_decimal() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random source");
  const std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
      BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
  if (!number) throw std::bad_alloc();
  const std::unique_ptr<char, void (*)(char*)> digits(BN_bn2dec(number.get()), [](char* text) { OPENSSL_free(text); });
  if (!digits) throw std::bad_alloc();
  return digits.get();
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> secret(bytes);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) throw std::runtime_error("no random source");
  std::string out;
  for (unsigned char b : secret) out += fmt::format("{:02x}", b);
  return out;
}

// The configured directives, the nonce (if any) added to style-src, and
// script-src with every script file's hash and the page's own.
std::string page_policy(const AppContext& context, std::string_view page_key, const std::optional<std::string>& nonce) {
  std::vector<std::string> directives;
  for (std::string_view rest = context.security_policy; !rest.empty();) {
    const std::size_t end = rest.find(';');
    std::string_view directive = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (directive.empty()) continue;
    std::string text(directive);
    if (nonce && (text == "style-src" || text.starts_with("style-src "))) text += " 'nonce-" + *nonce + "'";
    directives.push_back(std::move(text));
  }
  std::string scripts = "script-src 'self'";
  for (std::string_view hash : context.assets->script_hashes) scripts.append(" ").append(hash);
  for (std::string_view hash : context.assets->page_script_hashes(page_key)) scripts.append(" ").append(hash);
  directives.push_back(std::move(scripts));
  std::string policy;
  for (const std::string& directive : directives) policy.append(policy.empty() ? "" : "; ").append(directive);
  return policy;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string attribute_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The settings the pages read at run time: a meta element, which needs no
// place in the script policy and is parsed before any of the page's scripts.
std::string runtime_element(const AppContext& context, Bridge bridge) {
  const core::Json settings = {{"hostedUrl", context.hosted_url},
                               {"hostedAnonKey", context.hosted_anon_key},
                               {"sqlEditorAllowedEmails", context.sql_editor_allowed_emails},
                               {"bridge", bridge == Bridge::http ? "http" : "window"}};
  return R"(<meta name="morvane-runtime" content=")" + attribute_text(core::write_json(settings)) + R"("/>)";
}

bool same_secret(std::string_view given, std::string_view secret) {
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

ServerResponse text_answer(unsigned status, std::string text) {
  ServerResponse answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"},
                    {"Cache-Control", "no-store"}};
  answer.body = std::move(text);
  return answer;
}

// The value of the query parameter `name` in `target`, and the target without it.
struct QueryParameter {
  std::string value;
  std::string rest;  // the target without the parameter
};

std::optional<QueryParameter> take_parameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view path = target.substr(0, question);
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> value;
  std::string kept;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!value && pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      value = pair.substr(name.size() + 1);
    } else if (!pair.empty()) {
      kept.append(kept.empty() ? "?" : "&").append(pair);
    }
  }
  if (!value) return std::nullopt;
  return QueryParameter{std::move(*value), std::string(path) + kept};
}

// The value of cookie `name` in the request's Cookie headers.
std::optional<std::string> cookie(const ServerRequest& request, std::string_view name) {
  for (const auto& [field, value] : request.headers) {
    if (!boost::beast::iequals(field, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      std::string_view pair = rest.substr(0, semicolon);
      rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
      while (pair.starts_with(' ')) pair.remove_prefix(1);
      if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
    }
  }
  return std::nullopt;
}

// Whether the client takes Brotli: "br" in Accept-Encoding with a weight
// above zero.
bool accepts_brotli(const ServerRequest& request) {
  const std::optional<std::string> accepted = request.header("Accept-Encoding");
  if (!accepted) return false;
  std::string_view rest = *accepted;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view coding = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    std::string_view weight;
    if (const std::size_t semicolon = coding.find(';'); semicolon != std::string_view::npos) {
      weight = coding.substr(semicolon + 1);
      coding = coding.substr(0, semicolon);
    }
    while (coding.starts_with(' ')) coding.remove_prefix(1);
    while (coding.ends_with(' ')) coding.remove_suffix(1);
    if (!boost::beast::iequals(coding, "br")) continue;
    while (weight.starts_with(' ')) weight.remove_prefix(1);
    return !(weight.starts_with("q=0") && weight.find_first_not_of("0.", 3) == std::string_view::npos);
  }
  return false;
}

bool has_body(const ServerRequest& head) {
  if (head.header("Transfer-Encoding")) return true;
  const std::optional<std::string> length = head.header("Content-Length");
  return length && *length != "0";
}

}  // namespace

AssetAnswer answer_asset(const AppContext& context, std::string_view url_path, Bridge bridge) {
  const Asset& asset = look_up(*context.assets, url_path);
  AssetAnswer answer;
  answer.content_type = content_type(asset.key);
  answer.body = decompress(asset.brotli);
  if (asset.key.ends_with(".html")) {
    std::optional<std::string> nonce;
    if (answer.body.find(kStyleNoncePlaceholder) != std::string::npos) {
      nonce = random_decimal();
      replace_all(answer.body, kStyleNoncePlaceholder, *nonce);
    }
    if (const std::size_t head = answer.body.find("<head>"); head != std::string::npos) {
      answer.body.insert(head + 6, runtime_element(context, bridge));
    }
    answer.policy = page_policy(context, asset.key, nonce);
  }
  return answer;
}

struct AssetServer::Impl {
  Impl(const AppContext& c, std::optional<CommandHandler> i, std::uint16_t p)
      : context(c),
        ipc(std::move(i)),
        secret(random_hex(32)),
        launch_secret(random_hex(32)),
        server([this](ServerRequest request, Respond respond) { handle(std::move(request), std::move(respond)); },
               core::http::ServerOptions{.port = p,
                                         .admit = [this](const ServerRequest& head) { return admit(head); }}) {
    port = server.port();
  }

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port.load()); }
  std::string session_cookie() const { return fmt::format("morvane_session_{}", port.load()); }

  // The request's Host when it is one of our own addresses. Only those: a
  // page of another site that a DNS name rebinds to 127.0.0.1 sends its own
  // name as Host.
  std::optional<std::string> own_host(const ServerRequest& request) const {
    if (port.load() == 0) return std::nullopt;  // nothing is ours before the server is up
    std::optional<std::string> host;
    int hosts = 0;
    for (const auto& [name, value] : request.headers) {
      if (!boost::beast::iequals(name, "Host")) continue;
      ++hosts;
      host = value;
    }
    if (hosts != 1) return std::nullopt;
    if (*host != fmt::format("127.0.0.1:{}", port.load()) && *host != fmt::format("localhost:{}", port.load())) {
      return std::nullopt;
    }
    return host;
  }

  // Same-origin calls only (the origin keeps out pages of other sites), with
  // the session or the secret (which keep out other local programs).
  bool caller_is_ours(const ServerRequest& head, const std::string& host) const {
    if (head.header("Origin") != "http://" + host) return false;
    if (const std::optional<std::string> token = head.header("X-Morvane-Token")) return same_secret(*token, secret);
    const std::optional<std::string> session = cookie(head, session_cookie());
    if (!session) return false;
    std::lock_guard lock(mutex);
    bool known = false;
    for (const std::string& id : sessions) known = same_secret(*session, id) || known;
    return known;
  }

  // On the head alone, before any body is read.
  std::optional<ServerResponse> admit(const ServerRequest& head) const {
    const std::optional<std::string> host = own_host(head);
    if (!host) return text_answer(421, "This server answers only for its own address.\n");
    if (head.method == "GET" || head.method == "HEAD") {
      if (has_body(head)) return text_answer(400, "A GET or HEAD request carries no body.\n");
      return std::nullopt;
    }
    if (ipc && head.method == "POST" && head.target.starts_with(kIpcPrefix)) {
      if (!caller_is_ours(head, *host)) return text_answer(403, "Forbidden.\n");
      return std::nullopt;
    }
    ServerResponse refusal = text_answer(405, "Method not allowed.\n");
    refusal.headers.emplace_back("Allow", ipc ? "GET, HEAD, POST" : "GET, HEAD");
    return refusal;
  }

  void handle(ServerRequest request, Respond respond) {
    if (request.method == "GET" || request.method == "HEAD") {
      if (ipc) {
        if (std::optional<QueryParameter> launch = take_parameter(request.target, kLaunchParameter)) {
          return respond(open_session(*launch));
        }
      }
      // Decompressing and filling in pages takes time: done on the workers,
      // so one client's many requests do not hold up another's.
      return asio::post(workers, [this, request = std::move(request), respond = std::move(respond)] {
        respond(serve_file(request));
      });
    }
    call_command(std::move(request), std::move(respond));
  }

  // The printed address, opened: its token buys one session, once.
  ServerResponse open_session(const QueryParameter& launch) {
    std::lock_guard lock(mutex);
    if (launch_used || !same_secret(launch.value, launch_secret)) {
      return text_answer(403,
                         "This address has been opened already, or is not this run's. Open the address that "
                         "MorvaneHub printed when it started, in the browser that opened it first.\n");
    }
    launch_used = true;
    sessions.push_back(random_hex(32));
    ServerResponse answer = text_answer(303, "");
    answer.headers.emplace_back("Location", launch.rest);
    answer.headers.emplace_back(
        "Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", session_cookie(), sessions.back()));
    return answer;
  }

  ServerResponse serve_file(const ServerRequest& request) const {
    ServerResponse answer;
    answer.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}};
    // Files other than pages go out as they are stored to a client that
    // takes Brotli; pages are filled in per answer, so they go out plain.
    if (const Asset& stored = look_up(*context.assets, request.target); !stored.key.ends_with(".html")) {
      answer.headers.emplace_back("Vary", "Accept-Encoding");
      if (accepts_brotli(request)) {
        answer.headers.emplace_back("Content-Type", content_type(stored.key));
        answer.headers.emplace_back("Content-Encoding", "br");
        answer.body = stored.brotli;
        return answer;
      }
    }
    AssetAnswer asset = answer_asset(context, request.target, ipc ? Bridge::http : Bridge::window);
    answer.headers.emplace_back("Content-Type", std::move(asset.content_type));
    if (asset.policy) answer.headers.emplace_back("Content-Security-Policy", std::move(*asset.policy));
    answer.body = std::move(asset.body);
    return answer;
  }

  // Admitted already: from our own origin, with the session or the secret.
  void call_command(ServerRequest request, Respond respond) {
    const std::optional<std::string> name = decoded_path(std::string_view(request.target).substr(kIpcPrefix.size()));
    if (!name || name->empty() || name->find('/') != std::string::npos) {
      return respond(text_answer(404, "No such command.\n"));
    }
    (*ipc)(*name, std::move(request.body), [respond = std::move(respond)](bool resolved, std::string payload) {
      if (!resolved) return respond(text_answer(400, std::move(payload)));
      ServerResponse answer;
      answer.headers = {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}};
      answer.body = std::move(payload);
      respond(std::move(answer));
    });
  }

  const AppContext& context;
  const std::optional<CommandHandler> ipc;
  const std::string secret;
  const std::string launch_secret;
  mutable std::mutex mutex;           // guards the two below
  bool launch_used = false;
  std::vector<std::string> sessions;  // browser mode's session cookies
  std::atomic<std::uint16_t> port{0};  // 0 until the server is up: nothing is "ours" before
  asio::thread_pool workers{2};        // files; after the server stops, what is left of them is dropped
  core::http::Server server;           // last: stops before what its handler uses goes away
};

AssetServer::AssetServer(const AppContext& context, std::optional<CommandHandler> ipc, std::uint16_t port)
    : impl_(std::make_unique<Impl>(context, std::move(ipc), port)) {}

AssetServer::~AssetServer() = default;

std::string AssetServer::origin() const { return impl_->origin(); }

const std::string& AssetServer::token() const { return impl_->secret; }

const std::string& AssetServer::launch_token() const { return impl_->launch_secret; }

std::string AssetServer::launch_url() const {
  return fmt::format("{}/?{}={}", impl_->origin(), kLaunchParameter, impl_->launch_secret);
}

std::string AssetServer::session_cookie() const { return impl_->session_cookie(); }

void AssetServer::stop() { impl_->server.stop(); }

}  // namespace morvane::shell
