#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include "core/http.hpp"
#include "core/text.hpp"

namespace morvane::core::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::string_view kUserAgent = "MorvaneHub/0.1";
// Tally answers run to megabytes; Beast's own default (8 MB) is too small.
constexpr std::uint64_t kBodyLimit = std::uint64_t{1} << 30;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  const auto found =
      std::find_if(headers.begin(), headers.end(), [&](const auto& header) { return iequals(header.first, name); });
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// Where a request goes, taken apart once.
struct Target {
  bool tls = false;
  std::string host;         // name or address, without brackets
  std::string port;         // service for the resolver
  std::string host_header;  // host[:port] as written in the URL
  std::string path;         // path and query
  std::string shown;        // the URL for messages: no user name or password
};

Target parse_target(const std::string& text) {
  // The URL may carry credentials, so it never appears in this message.
  const auto parsed = urls::parse_uri(text);
  if (!parsed) throw HttpError(ErrorKind::send, "error building request: invalid URL");
  const urls::url_view& url = *parsed;

  Target target;
  if (url.scheme_id() == urls::scheme::https) {
    target.tls = true;
  } else if (url.scheme_id() != urls::scheme::http) {
    throw HttpError(ErrorKind::send, fmt::format("error building request: unsupported URL scheme {}", url.scheme()));
  }
  target.host = url.host_address();
  if (target.host.empty()) throw HttpError(ErrorKind::send, "error building request: URL without a host");
  target.port = url.has_port() ? std::string(url.port()) : (target.tls ? "443" : "80");
  target.host_header = url.encoded_host_and_port();
  target.path = url.encoded_target();
  if (target.path.empty() || target.path.front() != '/') target.path.insert(0, "/");

  // Rebuilt without user name and password.
  const std::string_view path = url.encoded_path();
  target.shown = fmt::format("{}://{}{}", std::string_view(url.scheme()), target.host_header, path.empty() ? "/" : path);
  if (url.has_query()) target.shown += "?" + std::string(url.encoded_query());
  return target;
}

Clock::time_point deadline_after(Duration timeout) {
  const auto now = Clock::now();
  // Callers without a real limit pass huge values; now + timeout must not overflow.
  const auto room = std::chrono::duration_cast<Duration>(Clock::time_point::max() - now);
  return timeout < room ? now + timeout : Clock::time_point::max();
}

bool timed_out(const error_code& error) { return error == beast::error::timeout; }

[[noreturn]] void fail_sending(ErrorKind kind, const Target& target, std::string_view reason) {
  throw HttpError(kind, fmt::format("error sending request for url ({}): {}", target.shown, reason));
}

[[noreturn]] void fail_before_head(const Target& target, const error_code& error, ErrorKind kind) {
  if (timed_out(error)) fail_sending(ErrorKind::timeout, target, "operation timed out");
  fail_sending(kind, target, error.message());
}

// The resolver ignores cancellation while the system lookup runs, so it is
// raced against the deadline instead of awaited: on time-out the coroutine
// leaves and the lookup's late completion lands in this shared state. Only
// safe because everything runs on one strand.
struct PendingLookup {
  explicit PendingLookup(const asio::any_io_executor& executor) : wake(executor) {}
  asio::steady_timer wake;
  std::optional<error_code> error;
  tcp::resolver::results_type endpoints;
};

Task<tcp::resolver::results_type> resolve(const Target& target, Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto lookup = std::make_shared<PendingLookup>(executor);
  lookup->wake.expires_at(deadline);
  resolver.async_resolve(target.host, target.port,
                         [lookup](const error_code& error, tcp::resolver::results_type endpoints) {
                           lookup->error = error;
                           lookup->endpoints = std::move(endpoints);
                           lookup->wake.cancel();
                         });
  error_code ignored;
  co_await lookup->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (!lookup->error) {
    resolver.cancel();
    fail_sending(ErrorKind::timeout, target, "operation timed out");
  }
  if (*lookup->error) fail_sending(ErrorKind::connect, target, lookup->error->message());
  co_return std::move(lookup->endpoints);
}

ssl::context make_tls_context() {
  ssl::context context(ssl::context::tls_client);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  return context;
}

// Loading the system's certificate store is costly, so one context serves
// every connection; a configured SSL_CTX is safe to share between threads.
ssl::context& tls_context(const Target& target) {
  try {
    static ssl::context context = make_tls_context();
    return context;
  } catch (const boost::system::system_error& error) {
    fail_sending(ErrorKind::connect, target, fmt::format("TLS setup failed: {}", error.code().message()));
  }
}

bhttp::request<bhttp::string_body> make_message(Request& request, const Target& target) {
  bhttp::request<bhttp::string_body> message;
  message.version(11);
  message.method_string(request.method);
  message.target(target.path);
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  if (message.find(bhttp::field::host) == message.end()) message.set(bhttp::field::host, target.host_header);
  if (message.find(bhttp::field::user_agent) == message.end()) message.set(bhttp::field::user_agent, kUserAgent);
  // Every call has its own connection; tell the server not to keep it.
  message.keep_alive(false);
  message.body() = std::move(request.body);
  message.prepare_payload();
  return message;
}

template <class Stream>
Task<Response> exchange(Stream& stream, bhttp::request<bhttp::string_body> message, const Target& target) {
  error_code error;
  co_await bhttp::async_write(stream, message, asio::redirect_error(asio::use_awaitable, error));
  if (error) fail_before_head(target, error, ErrorKind::send);

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(kBodyLimit);
  // An answer to HEAD announces a length but carries no body.
  if (message.method() == bhttp::verb::head) parser.skip(true);
  co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  if (error == bhttp::error::end_of_stream) {
    fail_sending(ErrorKind::send, target, "connection closed before an answer arrived");
  }
  if (error) fail_before_head(target, error, ErrorKind::send);

  co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    if (timed_out(error)) throw HttpError(ErrorKind::timeout, "error reading response body: operation timed out");
    throw HttpError(ErrorKind::body, fmt::format("error reading response body: {}", error.message()));
  }

  auto answer = parser.release();
  Response response;
  response.status = answer.result_int();
  for (const auto& field : answer) response.headers.emplace_back(field.name_string(), field.value());
  response.body = std::move(answer.body());
  co_return response;
}

Task<Response> run_request(Request request, Clock::time_point deadline) {
  const Target target = parse_target(request.url);
  auto message = make_message(request, target);
  const auto executor = co_await asio::this_coro::executor;
  const auto endpoints = co_await resolve(target, deadline);

  beast::tcp_stream connection(executor);
  // Set once: every later connect, read and write shares this one deadline.
  connection.expires_at(deadline);
  error_code error;
  co_await connection.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) fail_before_head(target, error, ErrorKind::connect);

  if (!target.tls) co_return co_await exchange(connection, std::move(message), target);

  beast::ssl_stream<beast::tcp_stream> stream(std::move(connection), tls_context(target));
  error_code not_an_address;
  asio::ip::make_address(target.host, not_an_address);
  // SNI carries host names only, never addresses.
  if (not_an_address && !SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) {
    fail_sending(ErrorKind::connect, target, "TLS setup failed: server name rejected");
  }
  stream.set_verify_callback(ssl::host_name_verification(target.host));
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    if (timed_out(error)) fail_sending(ErrorKind::timeout, target, "operation timed out");
    fail_sending(ErrorKind::connect, target, fmt::format("TLS handshake failed: {}", error.message()));
  }
  co_return co_await exchange(stream, std::move(message), target);
}

std::optional<std::string> charset_of(const Response& response) {
  const auto content_type = response.header("Content-Type");
  if (!content_type) return std::nullopt;
  std::string_view rest(*content_type);
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto equals = part.find('=');
    if (equals == std::string_view::npos) continue;
    auto trim = [](std::string_view text) {
      const auto first = text.find_first_not_of(" \t");
      if (first == std::string_view::npos) return std::string_view();
      return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    };
    if (!iequals(trim(part.substr(0, equals)), "charset")) continue;
    std::string_view value = trim(part.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// ICU's stock substitution callback writes U+001A instead of U+FFFD for
// converters with a one-byte substitution character (Shift-JIS among them).
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                      UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone carry no bad input
  static constexpr UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const char* label) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(label, &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
}

// nullopt when ICU knows no character set of that label.
std::optional<std::string> decode_with_icu(std::string_view bytes, const std::string& label) {
  Converter converter = open_converter(label.c_str());
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const std::string_view name = ucnv_getName(converter.get(), &status);
  if (name == "UTF-8") return sanitize_utf8(bytes);
  // Labels keep the web's meaning where ICU's differs: "utf-16" without a
  // byte-order mark is little-endian (ICU reads big-endian), and Latin-1 and
  // ASCII are windows-1252.
  if (name == "UTF-16") converter = open_converter("UTF-16LE");
  if (name == "ISO-8859-1" || name == "US-ASCII") converter = open_converter("windows-1252");
  if (!converter) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &status);
  // kBodyLimit keeps a body within ICU's 32-bit lengths.
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string> ServerRequest::header(std::string_view name) const { return find_header(headers, name); }

Task<Response> request(Request request, Duration timeout) {
  // The clock starts at the call, before the name lookup.
  const auto deadline = deadline_after(timeout);
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto work = run_request(std::move(request), deadline);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

std::string body_text(const Response& response) {
  std::string_view bytes(response.body);
  std::optional<std::string> label;
  // A byte-order mark outranks the declared charset, as browsers do.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    label = "UTF-16LE";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    label = "UTF-16BE";
  } else {
    label = charset_of(response);
  }
  if (label) {
    if (auto text = decode_with_icu(bytes, *label)) return *text;
  }
  return sanitize_utf8(bytes);
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  const std::string credentials = fmt::format("{}:{}", user, password);
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(credentials.data()),
                                     static_cast<int>(credentials.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

std::string status_line(unsigned status) {
  std::string_view phrase;
  switch (status) {
    // Registered codes Beast does not know.
    case 103: phrase = "Early Hints"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 425: phrase = "Too Early"; break;
    // Beast knows these, but they are vendor codes, not standard ones.
    case 444:
    case 499:
    case 599: break;
    default:
      if (status <= 999) phrase = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
      if (phrase == "<unknown-status>") phrase = {};
  }
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace morvane::core::http
