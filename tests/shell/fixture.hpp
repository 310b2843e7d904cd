#pragma once
// The tests' own small export, read straight from its folder, and the
// browser's view of it worked out independently of the packing tool.

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <re2/re2.h>

namespace morvane::shell::test {

// Every file of the fixture export by URL path, in byte order of the paths.
inline std::map<std::string, std::string> fixture_files() {
  const std::filesystem::path root = MORVANE_FIXTURE_EXPORT;
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + entry.path().lexically_relative(root).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

inline std::string hash_source(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  EVP_Digest(text.data(), text.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  std::array<unsigned char, 45> base64{};
  EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data())) + "'";
}

// The text of each script element, as the browser hashes it: comments hold no
// elements, and the parser has turned CR LF into LF.
inline std::vector<std::string> script_texts(std::string html) {
  RE2::GlobalReplace(&html, R"((?s)<!--.*?-->)", "");
  RE2::GlobalReplace(&html, "\r\n", "\n");
  static const RE2 element(R"re((?is)<script(?:[^>"']|"[^"]*"|'[^']*')*>(.*?)</script[\s/>])re");
  std::vector<std::string> texts;
  re2::StringPiece rest(html);
  std::string text;
  while (RE2::FindAndConsume(&rest, element, &text)) texts.push_back(text);
  return texts;
}

inline std::vector<std::string> strings(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

}  // namespace morvane::shell::test
