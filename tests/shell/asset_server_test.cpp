/*
 * Drives the asset server at two levels: by calling answer_asset directly with a context, and by
 * sending real HTTP requests over loopback to a running AssetServer. The expected bodies come from
 * fixture_files(), after without_nonce has taken out what is filled in per answer, while
 * directives and runtime_settings take the policy and the page settings apart for exact
 * comparison. Requests are described as Exchange values and go through send_all, or through
 * send_raw when the bytes must break the usual framing. The command tests pass the server a
 * handler and check who may call it, how its reply becomes a status, and what happens when the
 * reply comes late or not at all.
 */
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <brotli/decode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/json.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"
#include "shell/fixture.hpp"

namespace morvane::shell::test {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using testing::HasSubstr;
using testing::Not;

// Shared by the path table and the HTTP header checks, so both levels must agree on the charset as
// well as the type.
constexpr std::string_view kPage = "text/html; charset=utf-8";

// The policy as directive name -> sources.
std::map<std::string, std::vector<std::string>> directives(std::string_view policy) {
  // The name runs to the first space or semicolon, the sources to the next semicolon, and the last
  // semicolon may be missing. "default-src 'self'; img-src 'self' data:" gives two matches, the
  // second with the sources " 'self' data:".
  static const RE2 directive(R"(\s*([^\s;]+)([^;]*);?)");
  static const RE2 word(R"(\s*(\S+))");
  std::map<std::string, std::vector<std::string>> out;
  // Consume moves this view forward past each match, so the loop ends once no further directive
  // can be read. It only points into the policy text, which must stay alive meanwhile.
  re2::StringPiece rest(policy);
  std::string name;
  std::string sources;
  while (RE2::Consume(&rest, directive, &name, &sources)) {
    // Indexing creates the entry even for a directive without sources, so the size of the map
    // counts it too. A repeated name would add to the same list.
    auto& list = out[name];
    re2::StringPiece words(sources);
    std::string source;
    while (RE2::Consume(&words, word, &source)) list.push_back(source);
  }
  return out;
}

// A page as built: without the style nonce and the run-time settings that
// the server puts in.
std::string without_nonce(std::string body) {
  // The leading space is part of the pattern, so a style tag with a nonce goes back to a bare
  // <style> and can be compared byte for byte.
  RE2::GlobalReplace(&body, R"( nonce="\d+")", "");
  // Stopping at the first double quote takes the whole tag, because quotes inside the settings are
  // written as entities.
  RE2::GlobalReplace(&body, R"re(<meta name="morvane-runtime" content="[^"]*"/>)re", "");
  return body;
}

// The run-time settings a page carries, as JSON.
core::Json runtime_settings(std::string_view page) {
  std::string content;
  // The pattern is anchored at the document start, so the settings must be the first element of
  // the head, ahead of any script there. A page without them gives a JSON null, which then fails
  // the comparison with the expected object.
  if (!RE2::PartialMatch(
          page, R"re(^<!DOCTYPE html><html[^>]*><head><meta name="morvane-runtime" content="([^"]*)"/>)re", &content)) {
    return nullptr;
  }
  // The ampersand entity must come last. The text "&amp;lt;" stands for "&lt;"; if "&amp;" were
  // replaced first, the next step would wrongly turn it into "<". A vector is used because it
  // keeps this order.
  for (const auto& [entity, text] : std::vector<std::pair<std::string, std::string>>{
           {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    RE2::GlobalReplace(&content, RE2::QuoteMeta(entity), text);
  }
  return core::Json::parse(content);
}

// Each path is answered in-process and matched with the fixture file under the expected key. For
// example "/log%69n" decodes to "/login", which has no file of its own name and so finds
// "/login.html".
TEST(AnswerAsset, AnswersEveryPathWithItsFileOrTheDashboard) {
  struct Case {
    std::string_view path;
    std::string_view key;
    std::string_view type;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", kPage},
      {"", "/index.html", kPage},
      {"/login", "/login.html", kPage},
      {"/apps/tally-app", "/apps/tally-app.html", kPage},
      {"/guide", "/guide/index.html", kPage},
      {"/404.html", "/404.html", kPage},
      {"/nowhere", "/index.html", kPage},  // an unknown route is the dashboard, not the 404 page
      {"/apps/nowhere", "/index.html", kPage},
      {"/login.txt?_rsc=x1", "/login.txt", "text/plain; charset=utf-8"},
      {"/login?next=/apps#top", "/login.html", kPage},
      {"/log%69n", "/login.html", kPage},
      {"/apps%2Ftally-app", "/apps/tally-app.html", kPage},
      // Unreadable or escaping paths reach no file.
      {"/login%", "/index.html", kPage},
      {"/login%6", "/index.html", kPage},
      {"/login%zz", "/index.html", kPage},
      {"/login.html%00", "/index.html", kPage},
      {"/../login.html", "/index.html", kPage},
      {"/%2e%2e/login.html", "/index.html", kPage},
      {"/_next/app.js", "/_next/app.js", "text/javascript; charset=utf-8"},
      {"/_next/site.css", "/_next/site.css", "text/css; charset=utf-8"},
      {"/media/inter.woff2", "/media/inter.woff2", "font/woff2"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/favicon.ico", "/favicon.ico", "image/x-icon"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/manifest.json", "/manifest.json", "application/json"},
      {"/data.bin", "/data.bin", "application/octet-stream"},
  };
  // Looking up a key with at() throws when the fixture lacks it, so a mistyped row fails instead
  // of comparing with an empty body.
  const auto files = fixture_files();
  const AppContext context = generate_app_context();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const AssetAnswer answer = answer_asset(context, c.path);
    EXPECT_EQ(answer.content_type, c.type);
    EXPECT_EQ(without_nonce(answer.body), files.at(std::string(c.key)));
    // A policy must be there for HTML and absent for the rest, so a page that loses its policy and
    // a script that gains one both fail.
    EXPECT_EQ(answer.policy.has_value(), c.key.ends_with(".html"));
  }
}

TEST(AnswerAsset, PagePolicyAllowsExactlyTheBuiltScripts) {
  const auto files = fixture_files();
  // Collected in the iteration order of the fixture, and that order matters because the source
  // lists are compared as vectors further down.
  std::vector<std::string> script_files;
  for (const auto& [key, bytes] : files) {
    if (key.ends_with(".js")) script_files.push_back(hash_source(bytes));
  }
  const AppContext context = generate_app_context();
  // The 404 page is left out because its style-src has a nonce as third source, which the
  // two-source check below would refuse. It has its own test.
  for (std::string_view key : {"/index.html", "/login.html", "/apps/tally-app.html", "/guide/index.html"}) {
    SCOPED_TRACE(key);
    const AssetAnswer answer = answer_asset(context, key);
    ASSERT_TRUE(answer.policy);
    // The expected order is 'self', then the hashes of the script files, then those of the page's
    // own script elements in document order. The file hashes are the same for each page; only the
    // tail differs.
    std::vector<std::string> scripts = {"'self'"};
    scripts.insert(scripts.end(), script_files.begin(), script_files.end());
    for (const std::string& text : script_texts(files.at(std::string(key)))) scripts.push_back(hash_source(text));

    const auto policy = directives(*answer.policy);
    // Using at() makes a missing directive throw, so it cannot pass as an empty list.
    EXPECT_EQ(policy.at("script-src"), scripts);
    EXPECT_EQ(policy.at("default-src"), (std::vector<std::string>{"'self'"}));
    EXPECT_EQ(policy.at("connect-src"), (std::vector<std::string>{"'self'", MORVANE_HOSTED_URL}));
    EXPECT_EQ(policy.at("img-src"), (std::vector<std::string>{"'self'", "data:"}));
    EXPECT_EQ(policy.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    // Together with the five lookups above this shuts out any additional directive.
    EXPECT_EQ(policy.size(), 5u);
    // Tally's interface and the other local port stay out of reach.
    EXPECT_THAT(*answer.policy, Not(HasSubstr("5661")));
    // Searches the raw policy text, so the port is found in whichever directive it might appear.
    EXPECT_THAT(*answer.policy, Not(HasSubstr("9000")));
  }
}

TEST(AnswerAsset, PagesCarryTheRunTimeHostedServiceAndThePolicyFollowsIt) {
  // Not const, unlike in the other tests, because the hosted service and the email list are
  // changed halfway through.
  AppContext context = generate_app_context();
  // No bridge is passed here, so this also fixes the default as "window".
  EXPECT_EQ(runtime_settings(answer_asset(context, "/").body),
            (core::Json{{"hostedUrl", MORVANE_HOSTED_URL},
                        {"hostedAnonKey", context.hosted_anon_key},
                        {"sqlEditorAllowedEmails", core::Json::array()},
                        {"bridge", "window"}}))
      << "nobody may use the SQL editor until the setting names someone";

  // The key holds all five characters that runtime_settings decodes. If one were left unescaped
  // the attribute could end early or decode to something else, and the comparison below would
  // fail.
  use_hosted_service(context, "http://127.0.0.1:4242", R"(key"<&'>)");
  context.sql_editor_allowed_emails = {"owner@acme.test", R"(o"<&'>@acme.test)"};
  for (std::string_view key : {"/index.html", "/404.html", "/guide/index.html"}) {
    SCOPED_TRACE(key);
    const AssetAnswer answer = answer_asset(context, key, Bridge::http);
    EXPECT_EQ(runtime_settings(answer.body),
              (core::Json{{"hostedUrl", "http://127.0.0.1:4242"},
                          {"hostedAnonKey", R"(key"<&'>)"},
                          {"sqlEditorAllowedEmails", {"owner@acme.test", R"(o"<&'>@acme.test)"}},
                          {"bridge", "http"}}));
    // The new origin replaces the built-in one: the exact two-element list would fail if both were
    // present.
    EXPECT_EQ(directives(*answer.policy).at("connect-src"),
              (std::vector<std::string>{"'self'", "http://127.0.0.1:4242"}));
  }
  // Scripts are answered as stored. Their hashes are in the page policy, so a single changed byte
  // would make the browser refuse them.
  EXPECT_EQ(answer_asset(context, "/_next/app.js").body, fixture_files().at("/_next/app.js"));

  // Only an origin can go into the policy.
  for (const std::string bad : {"https://auth.example; script-src *", "https://auth.example/path", "ftp://auth.example",
                                "https://auth.example:80 'unsafe-eval'", "javascript:alert(1)", ""}) {
    // The rows cover a semicolon that would start another directive, a path, other schemes, a
    // space that would add a source, and empty text.
    EXPECT_THROW(use_hosted_service(context, bad, "k"), std::invalid_argument) << bad;
  }
  // Checked after all refusals, so the address has to be judged before anything is stored in the
  // context.
  EXPECT_EQ(context.hosted_url, "http://127.0.0.1:4242") << "a refused address changes nothing";
}

TEST(ReadEmailList, SplitsAtCommasTrimsAndDropsEmptyEntries) {
  // The last row shows the rules together: letter case is kept, a tab and a no-break space are
  // trimmed like blanks, and the gap between two commas yields no entry.
  const struct {
    std::string_view setting;
    std::vector<std::string> emails;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"owner@acme.test", {"owner@acme.test"}},
      {" Owner@Acme.test ,\tclerk@acme.test\u00a0,, ", {"Owner@Acme.test", "clerk@acme.test"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_email_list(c.setting), c.emails) << c.setting;
}

TEST(AnswerAsset, EachNotFoundPageAnswerCarriesAFreshStyleNonce) {
  const AppContext context = generate_app_context();
  const std::string page = fixture_files().at("/404.html");
  std::vector<std::string> nonces;
  // Both answers come from one context, so the nonce must be drawn per answer and not once when
  // the context is made.
  for (int i = 0; i < 2; ++i) {
    const AssetAnswer answer = answer_asset(context, "/404.html");
    ASSERT_TRUE(answer.policy);
    const auto styles = directives(*answer.policy).at("style-src");
    // Has to stop the test on failure, since the next lines index the third source.
    ASSERT_EQ(styles.size(), 3u);
    std::string nonce;
    ASSERT_TRUE(RE2::FullMatch(styles[2], R"('nonce-(\d{20,})')", &nonce)) << styles[2];
    // The same number must stand in the policy and in the tag, or the browser would not apply the
    // style element.
    EXPECT_THAT(answer.body, HasSubstr("<style nonce=\"" + nonce + "\">"));
    EXPECT_EQ(without_nonce(answer.body), page);
    nonces.push_back(nonce);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

// One request on a fresh connection, in blocking mode.
struct Exchange {
  // The defaults describe a plain GET of the root. No Host header is added on the way, so a test
  // that wants a normal answer has to supply one.
  bhttp::verb method = bhttp::verb::get;
  std::string target = "/";
  // A list of pairs instead of a map, so that a name can occur twice, as the case with two Host
  // headers needs.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Requests one after the other on one connection, in blocking mode.
std::vector<bhttp::response<bhttp::string_body>> send_all(std::uint16_t port, const std::vector<Exchange>& exchanges) {
  // Only blocking calls are made on the socket, so the context is never run.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // Shared by all answers on the connection: a read may already take in bytes of the following
  // answer, and a fresh buffer per answer would lose them.
  boost::beast::flat_buffer buffer;
  std::vector<bhttp::response<bhttp::string_body>> answers;
  for (const Exchange& exchange : exchanges) {
    // The number 11 means HTTP/1.1, whose connections stay open by default, so the next exchange
    // can follow on the same socket.
    bhttp::request<bhttp::string_body> request(exchange.method, exchange.target, 11);
    // Inserting keeps an earlier field of the same name, where setting would replace it and two
    // Host headers would shrink to one.
    for (const auto& [name, value] : exchange.headers) request.insert(name, value);
    request.body() = exchange.body;
    // Derives the length header from the body, so it has to follow the assignment of the body.
    request.prepare_payload();
    bhttp::write(socket, request);
    bhttp::response_parser<bhttp::string_body> parser;
    // A HEAD answer announces a length but brings no body. Without the skip the parser would wait
    // for those bytes, or take them from the next answer.
    parser.skip(exchange.method == bhttp::verb::head);
    bhttp::read(socket, buffer, parser);
    answers.push_back(parser.release());
  }
  return answers;
}

bhttp::response<bhttp::string_body> send(std::uint16_t port, const Exchange& exchange) {
  return send_all(port, {exchange}).front();
}

std::uint16_t port_of(const AssetServer& server) {
  int port = 0;
  // On a mismatch the port stays 0 and the failure is recorded. A fatal assertion is not possible
  // here because the function returns a value.
  EXPECT_TRUE(RE2::FullMatch(server.origin(), R"(http://127\.0\.0\.1:(\d+))", &port)) << server.origin();
  return static_cast<std::uint16_t>(port);
}

std::string host_of(const AssetServer& server) { return server.origin().substr(std::string_view("http://").size()); }

TEST(AssetServer, AnswersOnlyUnderItsOwnAddress) {
  const AppContext context = generate_app_context();
  // The empty optional stands for no command handler, which leaves a server for files only.
  AssetServer server(context, std::nullopt);
  const std::uint16_t port = port_of(server);
  const std::string ours = host_of(server);
  struct Case {
    std::vector<std::string> hosts;
    unsigned status;
  };
  // Both loopback names count, but only with the exact port. An empty list sends no Host at all,
  // and two Host headers are refused even though one of them is right.
  const std::vector<Case> cases = {
      {{ours}, 200},
      {{"localhost:" + std::to_string(port)}, 200},
      {{"localhost:" + std::to_string(port + 1)}, 421},
      {{"localhost"}, 421},
      {{"rebound.example:" + std::to_string(port)}, 421},
      {{"127.0.0.1"}, 421},
      {{"127.0.0.1:" + std::to_string(port + 1)}, 421},
      {{}, 421},
      {{"rebound.example", ours}, 421},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    for (const std::string& host : c.hosts) exchange.headers.emplace_back("Host", host);
    const auto answer = send(port, exchange);
    EXPECT_EQ(answer.result_int(), c.status) << testing::PrintToString(c.hosts);
    if (c.status != 200) {
      // A refusal must not carry a page, or a foreign name resolving to this machine could still
      // read it.
      EXPECT_EQ(answer.body().find("<html"), std::string::npos);
    }
  }
}

TEST(AssetServer, ServesFilesWithTheirHeaders) {
  const AppContext context = generate_app_context();
  AssetServer server(context, std::nullopt);
  const std::uint16_t port = port_of(server);
  const auto files = fixture_files();

  const auto page = send(port, {.target = "/login", .headers = {{"Host", host_of(server)}}});
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page[bhttp::field::content_type], kPage);
  EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(page[bhttp::field::cache_control], "no-cache");
  // This comparison with a separate answer works because the login page's policy has no nonce and
  // is therefore the same each time.
  EXPECT_EQ(page["Content-Security-Policy"], *answer_asset(context, "/login").policy);
  EXPECT_EQ(without_nonce(page.body()), files.at("/login.html"));

  const auto script = send(port, {.target = "/_next/app.js", .headers = {{"Host", host_of(server)}}});
  EXPECT_EQ(script[bhttp::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(script["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(script.count("Content-Security-Policy"), 0u);

  // HEAD sends the head alone: the next answer on the connection is whole.
  const auto answers = send_all(port, {{.method = bhttp::verb::head, .headers = {{"Host", host_of(server)}}},
                                       {.target = "/login.txt", .headers = {{"Host", host_of(server)}}}});
  EXPECT_EQ(answers[0].result_int(), 200u);
  // The length must be that of the body a GET would have brought, here measured on a separate
  // answer for the same page.
  EXPECT_EQ(answers[0][bhttp::field::content_length], std::to_string(answer_asset(context, "/").body.size()));
  EXPECT_TRUE(answers[0].body().empty());
  EXPECT_EQ(answers[1].body(), files.at("/login.txt"));

  // Without a command handler there is nothing to post to.
  for (const std::string target : {"/", "/ipc/list_clients"}) {
    // Origin and Host are correct, so the 405 can only come from the method, on a page path and on
    // a command path alike.
    const auto post = send(port, {.method = bhttp::verb::post,
                                  .target = target,
                                  .headers = {{"Host", host_of(server)}, {"Origin", server.origin()}},
                                  .body = "{}"});
    EXPECT_EQ(post.result_int(), 405u) << target;
  }
}

// The size is the capacity of the output buffer, not the exact length. The decoder overwrites the
// count with what it really produced, and the string is cut to that.
std::string brotli_decoded(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t written = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                    &written, reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(written);
  return out;
}

TEST(AssetServer, SendsStoredBrotliToClientsThatTakeItAndPagesPlain) {
  const AppContext context = generate_app_context();
  AssetServer server(context, std::nullopt);
  const auto files = fixture_files();
  struct Case {
    const char* accept_encoding;
    const char* target;
    bool brotli;
  };
  // The rows turn on the header's grammar: coding names ignore case, a weight above zero accepts,
  // and a weight of zero refuses however it is written, with or without a space before it.
  const Case cases[] = {
      {"gzip, deflate, br, zstd", "/_next/app.js", true},
      {"BR;q=0.5", "/_next/site.css", true},
      {"gzip, deflate", "/_next/app.js", false},
      {"br;q=0", "/_next/app.js", false},
      {"br; q=0.000", "/_next/app.js", false},
      {"", "/_next/app.js", false},
      {"br", "/login", false},  // a page is filled in per answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accept_encoding) + " " + c.target);
    Exchange exchange{.target = c.target, .headers = {{"Host", host_of(server)}}};
    // The empty string means that the header is left out, not that it is sent empty.
    if (*c.accept_encoding != '\0') exchange.headers.emplace_back("Accept-Encoding", c.accept_encoding);
    const auto answer = send(port_of(server), exchange);
    EXPECT_EQ(answer.result_int(), 200u);
    EXPECT_EQ(answer[bhttp::field::content_type], answer_asset(context, c.target).content_type);
    const std::string plain = answer_asset(context, c.target).body;
    if (c.brotli) {
      EXPECT_EQ(answer[bhttp::field::content_encoding], "br");
      EXPECT_EQ(brotli_decoded(answer.body(), plain.size() + 1), plain);
    } else {
      EXPECT_EQ(answer.count(bhttp::field::content_encoding), 0u);
      // The page's text is compared in ServesFilesWithTheirHeaders, after its filled-in parts are
      // removed; here only the missing encoding counts.
      if (std::string_view(c.target) != "/login") {
        EXPECT_EQ(answer.body(), plain);
      }
    }
    // A file varies even when it goes out plain, so that a cache does not hand one client's form
    // to another. Reading an absent field gives empty text, which is how the page row says there
    // is no Vary header.
    EXPECT_EQ(answer[bhttp::field::vary], std::string_view(c.target) == "/login" ? "" : "Accept-Encoding");
  }
}

// Browser mode with a command handler that answers at once: "fail" rejects,
// anything else resolves with the name and the arguments.
class CommandServer : public testing::Test {
 protected:
  // The handler runs away from the test's thread, which is blocked in send meanwhile, so the
  // counter is atomic.
  CommandServer()
      : server_(context_, [this](std::string name, std::string body, auto reply) {
          calls_.fetch_add(1);
          if (name == "fail") return reply(false, "invalid args `id` for command `fail`: missing");
          // The body is pasted in as it stands, so the result is JSON only if the arguments are.
          reply(true, R"({"name":")" + name + R"(","args":)" + body + "}");
        }) {}

  // Builds a call that passes all checks. Tests of refusals start from it and replace the headers
  // to spoil one thing at a time.
  Exchange call(std::string command, std::string args) const {
    return {.method = bhttp::verb::post,
            .target = "/ipc/" + std::move(command),
            .headers = {{"Host", host_of(server_)}, {"Origin", server_.origin()}, {"X-Morvane-Token", server_.token()}},
            .body = std::move(args)};
  }

  // Declaration order matters: the server is built from the context and its handler touches the
  // counter, so it comes last and is destroyed first.
  const AppContext context_ = generate_app_context();
  std::atomic<int> calls_{0};
  AssetServer server_;
};

TEST_F(CommandServer, RefusesCallsWithoutTheTokenOrFromAnotherOrigin) {
  EXPECT_TRUE(RE2::FullMatch(server_.token(), "[0-9a-f]{64}")) << server_.token();
  // A second server from the same context gets another token, so the token belongs to the server
  // and not to the context.
  EXPECT_NE(server_.token(), AssetServer(context_, std::nullopt).token());

  // Changes only the last of the 64 digits, to "1" if it is "0" and to "0" otherwise, so the value
  // surely differs and a comparison that stops early would accept it.
  const std::string wrong_token = std::string(server_.token()).replace(63, 1, server_.token()[63] == '0' ? "1" : "0");
  struct Case {
    std::string_view what;
    std::optional<std::string> token;
    std::optional<std::string> origin;
  };
  // Each row has one thing wrong. In the last one the origin is a name of this server but not the
  // one in the Host header, and the two have to agree.
  const std::vector<Case> cases = {
      {"no token", std::nullopt, server_.origin()},
      {"wrong token", wrong_token, server_.origin()},
      {"token cut short", server_.token().substr(0, 32), server_.origin()},
      {"empty token", "", server_.origin()},
      {"no origin", server_.token(), std::nullopt},
      {"another site", server_.token(), "https://attacker.example"},
      {"another port", server_.token(), "http://127.0.0.1:1"},
      {"null origin", server_.token(), "null"},
      {"our other address", server_.token(), "http://localhost:" + std::to_string(port_of(server_))},
  };
  for (const Case& c : cases) {
    Exchange exchange = call("list_clients", "{}");
    // Drops the valid headers that call put in. A nullopt then leaves a header out, while an empty
    // token is still sent as an empty field.
    exchange.headers = {{"Host", host_of(server_)}};
    if (c.token) exchange.headers.emplace_back("X-Morvane-Token", *c.token);
    if (c.origin) exchange.headers.emplace_back("Origin", *c.origin);
    EXPECT_EQ(send(port_of(server_), exchange).result_int(), 403u) << c.what;
  }
  // The status alone would not show whether the command ran before the refusal; the counter does.
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(CommandServer, AnswersWithTheResultOrTheRejection) {
  // The escape %5F is decoded to an underscore before the handler sees the name, as the echoed
  // result shows.
  const auto resolved = send(port_of(server_), call("get%5Fsync_status", R"({"clientId":"c1"})"));
  EXPECT_EQ(resolved.result_int(), 200u);
  EXPECT_EQ(resolved[bhttp::field::content_type], "application/json");
  EXPECT_EQ(resolved.body(), R"({"name":"get_sync_status","args":{"clientId":"c1"}})");

  const auto rejected = send(port_of(server_), call("fail", "{}"));
  EXPECT_EQ(rejected.result_int(), 400u);
  EXPECT_EQ(rejected[bhttp::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(rejected.body(), "invalid args `id` for command `fail`: missing");

  // These carry a valid token and still get 404: the decoded name must be non-empty and one path
  // segment, so an encoded slash counts like a plain one.
  for (const std::string bad : {"", "a/b", "a%2Fb", "a%zz"}) {
    EXPECT_EQ(send(port_of(server_), call(bad, "{}")).result_int(), 404u) << bad;
  }
  // One resolved and one rejected call; the malformed names never reached the handler.
  EXPECT_EQ(calls_.load(), 2);
}

// The counterpart of the fixture's call for tests that build a server with a handler of their own.
Exchange command_call(const AssetServer& server, std::string command) {
  return {.method = bhttp::verb::post,
          .target = "/ipc/" + std::move(command),
          .headers = {{"Host", host_of(server)}, {"Origin", server.origin()}, {"X-Morvane-Token", server.token()}},
          .body = "{}"};
}

TEST(AssetServer, ALongCommandDoesNotHoldUpOtherRequests) {
  const AppContext context = generate_app_context();
  // Carries the reply function from the handler to the test. A promise can be set only once, so
  // the handler may run only once here.
  std::promise<std::function<void(bool, std::string)>> pending;
  AssetServer server(context, [&](std::string, std::string, auto reply) { pending.set_value(std::move(reply)); });
  const std::uint16_t port = port_of(server);

  // Runs on its own thread because send blocks until the command is answered.
  auto slow = std::async(std::launch::async, [&] { return send(port, command_call(server, "sync_to_clickhouse")); });
  auto reply = pending.get_future().get();  // the command has started and not answered

  const auto page = send(port, {.headers = {{"Host", host_of(server)}}});
  EXPECT_EQ(page.result_int(), 200u);
  // A wait of zero only polls. A timeout shows that the slow call was still open when the page had
  // already come back.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Answers from a thread that belongs to neither the test nor the server, since a command may
  // finish anywhere. Joining keeps the captured references valid.
  std::thread([&] { reply(true, R"({"success":true})"); }).join();
  const auto answer = slow.get();
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_EQ(answer.body(), R"({"success":true})");
}

TEST(AssetServer, ACommandThatNeverAnswersFailsItsCallOnly) {
  const AppContext context = generate_app_context();
  std::promise<std::function<void(bool, std::string)>> kept;
  // Held in an optional so that the test can destroy the server while a call is still open.
  std::optional<AssetServer> server;
  server.emplace(context, [&](std::string name, std::string, auto reply) {
    if (name == "throws") throw std::runtime_error("command table broke");
    if (name == "keeps") kept.set_value(std::move(reply));
    // "drops": the reply goes out of scope unanswered
  });
  const std::uint16_t port = port_of(*server);
  // Letting go of the unanswered reply must itself end the call with 500, otherwise this send
  // would block for good.
  EXPECT_EQ(send(port, command_call(*server, "drops")).result_int(), 500u);
  EXPECT_EQ(send(port, command_call(*server, "throws")).result_int(), 500u);
  // A normal page request afterwards shows that the exception stayed within its own call.
  EXPECT_EQ(send(port, {.headers = {{"Host", host_of(*server)}}}).result_int(), 200u);

  // A reply after the server is gone reaches nothing and breaks nothing.
  auto waiting =
      std::async(std::launch::async, [&, call = command_call(*server, "keeps")] { return send(port, call); });
  // Waits until the handler has stored the reply, so the server is destroyed with the call surely
  // open. The waiting thread has its request by value, built beforehand, and does not touch the
  // server.
  auto reply = kept.get_future().get();
  server.reset();
  // The closed connection makes the blocking read throw on the other thread, and the future
  // rethrows it here.
  EXPECT_THROW(waiting.get(), boost::system::system_error);
  std::thread([&] { reply(true, "{}"); }).join();
}

// Writes `bytes` as they stand and reads one answer; gives up after 10 s
// instead of hanging when the server waits for more.
bhttp::response<bhttp::string_body> send_raw(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Nothing is derived from the bytes, so a head can announce a body that never follows, which
  // prepare_payload in send_all would not allow.
  asio::write(socket, asio::buffer(bytes));
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> answer;
  bhttp::read(socket, buffer, answer);
  return answer;
}

TEST_F(CommandServer, JudgesACallOnItsHeadBeforeItsBodyArrives) {
  const std::string host = host_of(server_);
  struct Case {
    const char* what;
    std::string head;
    unsigned status;
  };
  // No body follows any of these heads, so a server that read the body first would not answer. The
  // foreign host also lacks a token yet gets 421, so the host is judged before the token.
  const std::vector<Case> cases = {
      {"a call without the token",
       "POST /ipc/run_query HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + server_.origin() +
           "\r\nContent-Length: 60000000\r\n\r\n",
       403},
      {"a foreign host", "POST /ipc/run_query HTTP/1.1\r\nHost: rebound.example\r\nContent-Length: 60000000\r\n\r\n",
       421},
      {"a page request with a body", "GET / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 60000000\r\n\r\n", 400},
      {"another method", "PUT / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 60000000\r\n\r\n", 405},
      {"a call with the token, past the body limit",
       "POST /ipc/run_query HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + server_.origin() +
           "\r\nX-Morvane-Token: " + server_.token() + "\r\nContent-Length: 70000000\r\n\r\n",
       413},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send_raw(port_of(server_), c.head).result_int(), c.status) << c.what;
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(CommandServer, AnswersCallsUnderItsLocalhostNameToo) {
  // Host and Origin use the same name here. The pair is accepted, whereas a localhost origin with
  // the numeric host is refused in the token test.
  const std::string host = "localhost:" + std::to_string(port_of(server_));
  Exchange exchange = call("check_tally_status", "{}");
  exchange.headers = {{"Host", host}, {"Origin", "http://" + host}, {"X-Morvane-Token", server_.token()}};
  EXPECT_EQ(send(port_of(server_), exchange).result_int(), 200u);
}

TEST_F(CommandServer, ThePrintedAddressOpensOneSessionWhoseCookieCallsCommands) {
  const std::string host = host_of(server_);
  EXPECT_TRUE(RE2::FullMatch(server_.launch_token(), "[0-9a-f]{64}"));
  EXPECT_NE(server_.launch_token(), server_.token());
  EXPECT_EQ(server_.launch_url(), server_.origin() + "/?launch=" + server_.launch_token());
  // The port is in the name because browsers do not keep cookies apart by port, and two servers on
  // one host would overwrite each other's session.
  EXPECT_EQ(server_.session_cookie(), "morvane_session_" + std::to_string(port_of(server_)));

  // Pages are public; commands are not.
  EXPECT_EQ(send(port_of(server_), {.headers = {{"Host", host}}}).result_int(), 200u);
  // The launch token is taken out of the address while the other query part stays and the fragment
  // goes, so the redirect leads to an address that can be kept without the token.
  const auto opened = send(port_of(server_), {.target = "/apps?tab=2&launch=" + server_.launch_token() + "#top",
                                              .headers = {{"Host", host}}});
  EXPECT_EQ(opened.result_int(), 303u);
  EXPECT_EQ(opened[bhttp::field::location], "/apps?tab=2");
  std::string session;
  // The full match fixes the attributes: page scripts cannot read the cookie, and other sites
  // cannot have it sent along. The captured value is used for the calls below.
  ASSERT_TRUE(RE2::FullMatch(std::string(opened[bhttp::field::set_cookie]),
                             server_.session_cookie() + "=([0-9a-f]{64}); Path=/; HttpOnly; SameSite=Strict", &session))
      << opened[bhttp::field::set_cookie];

  // Once only: a second opening gets no session.
  const auto again =
      send(port_of(server_), {.target = "/?launch=" + server_.launch_token(), .headers = {{"Host", host}}});
  EXPECT_EQ(again.result_int(), 403u);
  EXPECT_EQ(again.count(bhttp::field::set_cookie), 0u);

  struct Case {
    const char* what;
    std::string cookie;
    std::string origin;
    unsigned status;
  };
  const std::string name = server_.session_cookie();
  // The refused rows each keep the right form, 64 characters or a real session value, so they fail
  // for an unknown value, a wrong cookie name or a wrong origin.
  const std::vector<Case> cases = {
      {"the session", name + "=" + session, server_.origin(), 200},
      {"the session among other cookies", "theme=dark; " + name + "=" + session + "; x=1", server_.origin(), 200},
      {"from another origin", name + "=" + session, "https://attacker.example", 403},
      {"a made-up session", name + "=" + std::string(64, 'a'), server_.origin(), 403},
      {"the launch token as a session", name + "=" + server_.launch_token(), server_.origin(), 403},
      {"another port's cookie", "morvane_session_1=" + session, server_.origin(), 403},
  };
  for (const Case& c : cases) {
    Exchange exchange = call("check_tally_status", "{}");
    // The token header is left out on purpose, which makes the cookie the only proof.
    exchange.headers = {{"Host", host}, {"Origin", c.origin}, {"Cookie", c.cookie}};
    EXPECT_EQ(send(port_of(server_), exchange).result_int(), c.status) << c.what;
  }
  // Only the two accepted rows ran a command; opening pages and the launch address does not count.
  EXPECT_EQ(calls_.load(), 2);
}

TEST(AssetServer, WithoutTheCommandEndpointThereIsNoSessionToOpen) {
  const AppContext context = generate_app_context();
  // The launch token exists even without a handler, but the parameter is then ignored and the
  // address answers like an ordinary page.
  AssetServer server(context, std::nullopt);
  const auto page =
      send(port_of(server), {.target = "/?launch=" + server.launch_token(), .headers = {{"Host", host_of(server)}}});
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page.count(bhttp::field::set_cookie), 0u);
}

}  // namespace
}  // namespace morvane::shell::test
