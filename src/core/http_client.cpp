#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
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

#include "core/http.hpp"
#include "core/memory.hpp"
#include "core/text_decoder.hpp"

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
// How much one read of an answer's body may take. Each read wakes a thread
// of the pool, so large answers want large reads (Beast's own loop reads at
// most 64 KiB, and only 512 bytes once the head is consumed).
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// An answer taken in pieces is handed on once this much text has come.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// An answer read whole of at least this many bytes is decoded beside its
// reading (see DecodingBeside).
constexpr std::uint64_t kDecodeBesideBytes = std::uint64_t{16} << 20;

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
  target.shown =
      fmt::format("{}://{}{}", std::string_view(url.scheme()), target.host_header, path.empty() ? "/" : path);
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
  // An address and a port number need no lookup (nor a hop to the
  // resolver's own thread).
  error_code not_an_address;
  const auto address = asio::ip::make_address(target.host, not_an_address);
  std::uint16_t port = 0;
  const char* const port_end = target.port.data() + target.port.size();
  if (const auto read = std::from_chars(target.port.data(), port_end, port);
      !not_an_address && read.ec == std::errc{} && read.ptr == port_end) {
    co_return tcp::resolver::results_type::create(tcp::endpoint(address, port), target.host, target.port);
  }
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

// The charset parameter of a Content-Type value, if it names one.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::string_view rest = content_type;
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

// Decodes a large answer read whole on a thread of its own, while the next
// bytes are read: the bytes are copied to it a read at a time, and the reading
// waits only while a few reads' worth wait to be decoded.
class DecodingBeside {
 public:
  DecodingBeside(TextDecoder& decoder, std::string& text)
      : decoder_(decoder), text_(text), thread_([this] { run(); }) {}

  // Stops at once, whatever waits.
  ~DecodingBeside() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  DecodingBeside(const DecodingBeside&) = delete;
  DecodingBeside& operator=(const DecodingBeside&) = delete;

  // Throws what decoding threw.
  void put(std::string_view bytes) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return waiting_.size() < kWaitingBytes || failure_; });
      if (failure_) std::rethrow_exception(failure_);
      waiting_.append(bytes);
    }
    woken_.notify_one();
  }

  // Returns once every byte put is decoded; throws what decoding threw.
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    woken_.notify_one();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kWaitingBytes = std::size_t{2} << 20;

  void run() {
    std::string taken;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        woken_.wait(lock, [&] { return !waiting_.empty() || ended_ || stop_; });
        if (stop_ || waiting_.empty()) return;
        std::swap(taken, waiting_);
      }
      room_.notify_one();
      try {
        decoder_.decode(taken, text_);
      } catch (...) {
        {
          const std::lock_guard lock(mutex_);
          failure_ = std::current_exception();
        }
        room_.notify_one();
        return;
      }
      taken.clear();
    }
  }

  TextDecoder& decoder_;
  std::string& text_;
  std::mutex mutex_;
  std::condition_variable woken_;  // bytes wait, or the end came
  std::condition_variable room_;   // the bytes waiting were taken
  std::string waiting_;
  bool ended_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// An answer's body, decoded to UTF-8 as it arrives: its bytes are never held
// whole beside its text.
struct TextBody {
  struct value_type {
    std::string text;
    std::optional<std::uint64_t> limit;  // the most bytes the caller takes
    bool in_pieces = false;              // handed on as it comes: no room for the whole
  };

  class reader {
   public:
    // Made with the parser, before the head has arrived.
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>& head, value_type& body)
        : content_type_([&head] { return std::string_view(head[bhttp::field::content_type]); }), body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& error) {
      // Without a length, a capped answer may still fill its cap.
      guarded(error, [&] {
        std::optional<std::uint64_t> size_hint = length ? std::optional<std::uint64_t>(*length) : body_.limit;
        if (body_.in_pieces) size_hint.reset();
        decoder_.emplace(charset_of(content_type_()), size_hint);
        if (!body_.in_pieces && length && *length >= kDecodeBesideBytes) beside_.emplace(*decoder_, body_.text);
      });
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& error) {
      std::size_t used = 0;
      guarded(error, [&] {
        for (const auto buffer : beast::buffers_range_ref(buffers)) {
          const std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
          if (beside_) {
            beside_->put(bytes);
          } else {
            decoder_->decode(bytes, body_.text);
          }
          used += buffer.size();
        }
      });
      return used;
    }

    // An empty body ends without being started.
    void finish(error_code& error) {
      guarded(error, [&] {
        if (beside_) beside_->finish();
        if (decoder_) decoder_->finish(body_.text);
      });
    }

   private:
    // The parser lets no exception through: running out of memory for a
    // large text, or ICU failing, ends the reading instead.
    template <class Step>
    static void guarded(error_code& error, Step step) {
      error = {};
      try {
        step();
      } catch (const std::bad_alloc&) {
        error = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
      } catch (const std::exception&) {
        error = boost::system::errc::make_error_code(boost::system::errc::illegal_byte_sequence);
      }
    }

    std::function<std::string_view()> content_type_;
    value_type& body_;
    std::optional<TextDecoder> decoder_;
    std::optional<DecodingBeside> beside_;  // for a large answer read whole
  };
};

// `status`: the answer's, its head having arrived.
[[noreturn]] void fail_reading_body(const error_code& error, std::optional<std::uint64_t> limit, unsigned status) {
  if (error == bhttp::error::body_limit) {
    throw HttpError(ErrorKind::payload_too_large,
                    fmt::format("error reading response body: payload too large (more than {} bytes)", *limit), status);
  }
  if (timed_out(error)) throw HttpError(ErrorKind::timeout, "error reading response body: operation timed out");
  throw HttpError(ErrorKind::body, fmt::format("error reading response body: {}", error.message()));
}

// How long each read of an answer may wait: under an idle time-out that long
// from its start, but never past the whole exchange's limit; without one,
// the exchange's one deadline stands.
struct Waits {
  std::optional<Duration> idle;
  Clock::time_point limit = Clock::time_point::max();

  // A time-out that came from the limit rather than from a silence.
  void check_limit(const error_code& error) const {
    if (timed_out(error) && Clock::now() >= limit) {
      throw HttpError(ErrorKind::time_limit, "error reading response: the exchange's time limit ran out");
    }
  }
};

// The layer of a stream that holds its time-out.
beast::tcp_stream& timed_layer(beast::tcp_stream& stream) { return stream; }
beast::tcp_stream& timed_layer(beast::ssl_stream<beast::tcp_stream>& stream) { return stream.next_layer(); }

// Before every read of an answer: under an idle time-out the peer has that
// long again (up to the limit), so an answer that keeps coming runs out only
// at the limit, and the time a taker of pieces spends is never the peer's
// silence.
template <class Stream>
void before_read(Stream& stream, const Waits& waits) {
  if (waits.idle) timed_layer(stream).expires_at(std::min(deadline_after(*waits.idle), waits.limit));
}

// Beast's read loop, with reads of up to kReadBytes. With `pieces`, the text
// is handed on as it comes.
template <class Stream>
Task<void> read_body(Stream& stream, beast::flat_buffer& buffer, bhttp::response_parser<TextBody>& parser,
                     const TextPieces& pieces, const Waits& waits, error_code& error) {
  std::string& text = parser.get().body().text;
  const auto hand_on = [&]() -> Task<void> {
    co_await pieces(text);
    text.clear();
  };
  bool need_more = buffer.size() == 0;
  while (!parser.is_done()) {
    if (need_more) {
      before_read(stream, waits);
      const std::size_t got =
          co_await stream.async_read_some(buffer.prepare(kReadBytes), asio::redirect_error(asio::use_awaitable, error));
      buffer.commit(got);
      if (error == asio::error::eof) {
        // The end of an answer that has no length, or an answer cut short.
        error = {};
        parser.put_eof(error);
        break;
      }
      if (error) co_return;
    }
    buffer.consume(parser.put(buffer.data(), error));
    need_more = error == bhttp::error::need_more || buffer.size() == 0;
    if (error == bhttp::error::need_more) error = {};
    if (error) co_return;
    if (pieces && text.size() >= kPieceBytes) {
      co_await hand_on();
      // A taker that keeps the reading waiting spends the exchange's time too.
      if (Clock::now() >= waits.limit) {
        error = beast::error::timeout;
        co_return;
      }
    }
  }
  if (pieces && !error && !text.empty()) co_await hand_on();
}

template <class Stream>
Task<Response> exchange(Stream& stream, bhttp::request<bhttp::string_body> message, const Target& target,
                        std::optional<std::uint64_t> limit, const TextPieces& pieces, const Waits& waits) {
  error_code error;
  co_await bhttp::async_write(stream, message, asio::redirect_error(asio::use_awaitable, error));
  if (error) fail_before_head(target, error, ErrorKind::send);
  const bool head = message.method() == bhttp::verb::head;
  message = {};  // sent: a large request body need not wait for the answer

  beast::flat_buffer buffer;
  bhttp::response_parser<TextBody> parser;
  parser.body_limit(limit ? boost::optional<std::uint64_t>(*limit) : boost::none);
  parser.get().body().limit = limit;
  parser.get().body().in_pieces = static_cast<bool>(pieces);
  // An answer to HEAD announces a length but carries no body.
  if (head) parser.skip(true);
  before_read(stream, waits);
  co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  if (error == bhttp::error::end_of_stream) {
    fail_sending(ErrorKind::send, target, "connection closed before an answer arrived");
  }
  // A length beyond the cap shows in the head already.
  if (error == bhttp::error::body_limit) fail_reading_body(error, limit, parser.get().result_int());
  waits.check_limit(error);
  if (error) fail_before_head(target, error, ErrorKind::send);

  co_await read_body(stream, buffer, parser, pieces, waits, error);
  waits.check_limit(error);
  if (error) fail_reading_body(error, limit, parser.get().result_int());

  auto answer = parser.release();
  Response response;
  response.status = answer.result_int();
  for (const auto& field : answer) response.headers.emplace_back(field.name_string(), field.value());
  response.body = std::move(answer.body().text);
  co_return response;
}

Task<Response> run_request(Request request, Clock::time_point deadline, Waits waits, std::optional<std::uint64_t> limit,
                           TextPieces pieces) {
  const Target target = parse_target(request.url);
  auto message = make_message(request, target);
  const auto executor = co_await asio::this_coro::executor;
  const auto endpoints = co_await resolve(target, deadline);

  beast::tcp_stream connection(executor);
  // Set once: every later connect, write and, without an idle time-out,
  // read shares this one deadline.
  connection.expires_at(deadline);
  error_code error;
  co_await connection.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) fail_before_head(target, error, ErrorKind::connect);

  if (!target.tls) co_return co_await exchange(connection, std::move(message), target, limit, pieces, waits);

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
  co_return co_await exchange(stream, std::move(message), target, limit, pieces, waits);
}

// `timeout` covers the whole exchange, or with `idle` all up to the
// request's end, and `whole` then the whole exchange.
Task<Response> run_on_strand(Request request, Duration timeout, std::optional<Duration> idle, Duration whole,
                             std::optional<std::uint64_t> max_body, TextPieces pieces) {
  // The clock starts at the call, before the name lookup.
  const auto deadline = deadline_after(timeout);
  const Waits waits{idle, deadline_after(whole)};
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto work = run_request(std::move(request), deadline, waits, max_body, std::move(pieces));
  std::optional<HttpError> too_large;
  try {
    co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
  } catch (const HttpError& error) {
    if (error.kind() != ErrorKind::payload_too_large) throw;
    too_large = error;
  }
  // What was read up to the cap is gone by now; the heap need not keep it.
  give_back_memory();
  throw *too_large;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string> ServerRequest::header(std::string_view name) const { return find_header(headers, name); }

Task<Response> request(Request request, Duration timeout, std::optional<std::uint64_t> max_body) {
  return run_on_strand(std::move(request), timeout, std::nullopt, Duration::max(), max_body, nullptr);
}

Task<Response> request(Request request, IdleTimeouts timeouts, std::optional<std::uint64_t> max_body) {
  return run_on_strand(std::move(request), timeouts.sending, timeouts.idle, timeouts.whole, max_body, nullptr);
}

Task<Response> request(Request request, IdleTimeouts timeouts, TextPieces pieces,
                       std::optional<std::uint64_t> max_body) {
  return run_on_strand(std::move(request), timeouts.sending, timeouts.idle, timeouts.whole, max_body,
                       std::move(pieces));
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  const std::string credentials = fmt::format("{}:{}", user, password);
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

std::string status_line(unsigned status) {
  std::string_view phrase;
  switch (status) {
    // Registered codes Beast does not know.
    case 103:
      phrase = "Early Hints";
      break;
    case 418:
      phrase = "I'm a teapot";
      break;
    case 425:
      phrase = "Too Early";
      break;
    // Beast knows these, but they are vendor codes, not standard ones.
    case 444:
    case 499:
    case 599:
      break;
    default:
      if (status <= 999) phrase = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
      if (phrase == "<unknown-status>") phrase = {};
  }
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace morvane::core::http
