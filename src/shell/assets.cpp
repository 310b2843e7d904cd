// The embedded files: looked up by a request's path, decompressed from
// Brotli, typed, and, for pages, filled in per answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <brotli/decode.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <boost/beast/core/string.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "shell/asset_server.hpp"
#include "shell/asset_server_parts.hpp"

namespace morvane::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once only: "%2541" becomes "%41", not "A". A "+" stays a plus sign. The result may
// contain any byte, "/" included, so callers that care about separators must check after decoding.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie within the text: "%41" has size 3 and passes at i = 0, while "%4" has
    // size 2 and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Expects the whole stream at once and grows the output as the decoder produces it.
std::string decompress(std::string_view stream) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) throw std::bad_alloc();
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::string out;
  for (;;) {
    // With no output room offered, the decoder keeps its output in its own buffer, and
    // BrotliDecoderTakeOutput hands it over without a size known beforehand. That buffer is valid
    // only until the next decoder call, so it is copied at once.
    std::size_t available_out = 0;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    // All the input was given at the start, so a request for more means a truncated stream. Bytes
    // left over after a successful end also arrive here and count as damage.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) throw std::runtime_error("a front-end file is damaged");
  }
}

// A 128-bit number from the system's secure source, in decimal digits.
std::string random_decimal() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random source");
  const std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
      BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
  if (!number) throw std::bad_alloc();
  // OpenSSL allocates the digits, so they must go back through OPENSSL_free; the return copies
  // them into a string first. The result has at most 39 characters, all digits, and so needs no
  // escaping in HTML or in the policy.
  const std::unique_ptr<char, void (*)(char*)> digits(BN_bn2dec(number.get()), [](char* text) { OPENSSL_free(text); });
  if (!digits) throw std::bad_alloc();
  return digits.get();
}

// The settings the pages read at run time: a meta element, which needs no
// place in the script policy and is parsed before any of the page's scripts.
std::string runtime_element(const AppContext& context, Bridge bridge) {
  const core::Json settings = {{"hostedUrl", context.hosted_url},
                               {"hostedAnonKey", context.hosted_anon_key},
                               {"sqlEditorAllowedEmails", context.sql_editor_allowed_emails},
                               {"bridge", bridge == Bridge::http ? "http" : "window"}};
  // JSON puts its strings in double quotes, the same character that ends the content attribute,
  // hence the escaping around the whole text.
  return R"(<meta name="morvane-runtime" content=")" + core::escape_xml(core::write_json(settings)) + R"("/>)";
}

}  // namespace

namespace serving {

std::optional<std::string> decoded_path(std::string_view target) {
  // The cut comes before the decoding, so an encoded "?" stays part of the path: "/a%3Fb?x=1"
  // gives "/a?b".
  return percent_decode(target.substr(0, target.find_first_of("?#")));
}

// An unknown or undecodable path is no error here: it falls back to the index page. The reference
// points into the table's own storage.
const Asset& look_up(const AssetTable& table, std::string_view target) {
  if (const std::optional<std::string> path = decoded_path(target)) {
    // Drops one leading slash, which is put back below, so "about" and "/about" find the same
    // file. An empty name, as from "/", goes straight to the index page.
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

// The comparison is case-sensitive, and a key with no listed extension is served as plain bytes.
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

// The first "br" entry decides. A missing header or a bare "*" counts as no, which only costs the
// client the compressed form.
bool accepts_brotli(const core::http::ServerRequest& request) {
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
    // No weight means accepted. After "q=0", any character other than "0" or "." makes the weight
    // count as above zero: "q=0" and "q=0.00" refuse, "q=0.5" accepts.
    return !(weight.starts_with("q=0") && weight.find_first_not_of("0.", 3) == std::string_view::npos);
  }
  return false;
}

}  // namespace serving

AssetAnswer answer_asset(const AppContext& context, std::string_view url_path, Bridge bridge) {
  const Asset& asset = serving::look_up(*context.assets, url_path);
  AssetAnswer answer;
  answer.content_type = serving::content_type(asset.key);
  answer.body = decompress(asset.brotli);
  if (asset.key.ends_with(".html")) {
    std::optional<std::string> nonce;
    if (answer.body.find(kStyleNoncePlaceholder) != std::string::npos) {
      nonce = random_decimal();
      // The page and its policy must carry the same nonce, or the browser would block the styles.
      // Replacing before the settings are inserted leaves the settings' own text untouched.
      answer.body = core::replace_all(answer.body, kStyleNoncePlaceholder, *nonce);
    }
    if (const std::size_t head = answer.body.find("<head>"); head != std::string::npos) {
      // The 6 is the length of "<head>". A page without that exact tag is sent without settings.
      answer.body.insert(head + 6, runtime_element(context, bridge));
    }
    // Uses the stored key, not the requested path, because the script hashes are filed by key: a
    // request for "/about" answered by "/about.html" needs that page's hashes.
    answer.policy = serving::page_policy(context, asset.key, nonce);
  }
  return answer;
}

}  // namespace morvane::shell
