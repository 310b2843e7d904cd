// Packs the front-end's static export into a C++ source that defines
// morvane::shell::embedded_assets(): every file as one Brotli stream under its
// URL path, the SHA-256 sources of every script file and of each page's
// script elements, and a nonce placeholder on each page's style elements.
//
//   asset_pack <export-folder> <output.cpp> [<depfile>]
//
// The output depends on the export's bytes alone (sorted keys, no paths or
// times), and is rewritten only when it changes, so an unchanged export does
// not recompile the table.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "shell/app_context.hpp"

namespace {

namespace fs = std::filesystem;

struct File {
  std::string key;                       // "/apps/tally-app.html"
  std::string bytes;                     // as served (pages with the nonce placeholder)
  std::string brotli;                    // compressed `bytes`
  std::vector<std::string> page_hashes;  // script elements, for pages only
  bool is_page = false;
  bool is_script = false;
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "'sha256-<Base64 of the digest>'", the form of a policy's hash source.
std::string hash_source(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
  const int written = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(written)) +
         "'";
}

// The parser turns CR LF and lone CR into LF before anything sees the text, and
// the browser hashes the element's text after that.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Where the raw text of an element named `name` ends: at "</name" (any case)
// followed by a space, "/" or ">", or at the end of the page.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after > html.size()) break;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) same = same && ascii_lower(html[at + 2 + i]) == name[i];
    if (same && (after == html.size() || is_html_space(html[after]) || html[after] == '/' || html[after] == '>')) {
      return at;
    }
  }
  return html.size();
}

// The end of a start tag whose name ends at `from`: one past its ">", with
// quoted attribute values (which may hold ">") skipped whole.
std::size_t start_tag_end(std::string_view html, std::size_t from) {
  std::size_t i = from;
  while (i < html.size() && html[i] != '>') {
    if (html[i] != '=') {
      ++i;
      continue;
    }
    ++i;
    while (i < html.size() && is_html_space(html[i])) ++i;
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
      const std::size_t close = html.find(html[i], i + 1);
      i = close == std::string_view::npos ? html.size() : close + 1;
    }
  }
  return i < html.size() ? i + 1 : html.size();
}

struct ScannedPage {
  std::string html;                  // with the nonce attribute on each style element
  std::vector<std::string> scripts;  // each script element's text, in document order
};

// A small HTML tokenizer: enough of the standard's states to find script and
// style elements the way a browser does (comments, quoted attribute values and
// the raw-text elements are skipped whole, so "<script>" inside them counts
// for nothing).
ScannedPage scan_page(std::string_view html, std::string_view key) {
  static constexpr std::array<std::string_view, 9> kRawText = {"script", "style",   "textarea", "title",   "xmp",
                                                               "iframe", "noembed", "noframes", "noscript"};
  ScannedPage page;
  page.html.reserve(html.size() + 64);
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    std::size_t next = lt + 1;
    const char c = html[lt + 1];
    if (html.substr(lt, 4) == "<!--") {
      // "<!-->" and "<!--->" are whole (empty) comments too.
      const std::size_t close = html.find("-->", lt + 2);
      next = close == std::string_view::npos ? html.size() : close + 3;
    } else if (c == '!' || c == '?' || c == '/') {
      const std::size_t close = html.find('>', lt);
      next = close == std::string_view::npos ? html.size() : close + 1;
    } else if (is_ascii_alpha(c)) {
      std::size_t name_end = lt + 1;
      while (name_end < html.size() && !is_html_space(html[name_end]) && html[name_end] != '/' &&
             html[name_end] != '>') {
        ++name_end;
      }
      std::string name;
      for (char n : html.substr(lt + 1, name_end - lt - 1)) name += ascii_lower(n);
      next = start_tag_end(html, name_end);
      if (name == "style") {
        page.html.append(html.substr(pos, name_end - pos));
        page.html.append(" nonce=\"").append(morvane::shell::kStyleNoncePlaceholder).append("\"");
        pos = name_end;
      }
      if (std::find(kRawText.begin(), kRawText.end(), name) != kRawText.end()) {
        const std::size_t text_end = raw_text_end(html, next, name);
        if (name == "script") {
          const std::string_view text = html.substr(next, text_end - next);
          // Inside "<!--" a script's "</script>" may not end it; the export
          // never needs that, so refuse rather than hash the wrong text.
          if (text.find("<!--") != std::string_view::npos) {
            throw std::runtime_error(std::string(key) + ": a script element holds \"<!--\"");
          }
          page.scripts.push_back(normalize_newlines(text));
        }
        next = text_end;
      }
    }
    page.html.append(html.substr(pos, next - pos));
    pos = next;
  }
  page.html.append(html.substr(pos));
  return page;
}

std::string compress(std::string_view bytes) {
  std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Quality 11 is slow; the files are independent, so spread them over the cores.
void compress_all(std::vector<File>& files) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  for (unsigned w = 0; w < count; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
        try {
          files[i].brotli = compress(files[i].bytes);
        } catch (...) {
          if (!failed.exchange(true)) failure = std::current_exception();
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

// A string literal of any bytes, in lines of adjacent literals. Octal escapes
// are always three digits, so a following digit can never extend one; "?" is
// escaped so that no trigraph can form.
void append_literal(std::string& out, std::string_view bytes) {
  constexpr std::size_t kLine = 160;
  static constexpr char kOctal[] = "01234567";
  std::size_t line = 0;
  out += '"';
  for (unsigned char c : bytes) {
    if (line >= kLine) {
      out += "\"\n\"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      out += '\\';
      out += kOctal[c >> 6];
      out += kOctal[(c >> 3) & 7];
      out += kOctal[c & 7];
      line += 4;
    }
  }
  out += '"';
}

// `{"text", length}`: a string_view that also holds NUL bytes safely.
std::string view_literal(std::string_view text) {
  std::string out = "{";
  append_literal(out, text);
  return out + ", " + std::to_string(text.size()) + "}";
}

std::string generate(const std::vector<File>& files) {
  std::string out;
  out +=
      "// Generated by asset_pack from the front-end's static export. Do not edit.\n"
      "#include <span>\n#include <string_view>\n\n#include \"shell/app_context.hpp\"\n\n"
      "namespace morvane::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "// " + std::to_string(files[i].bytes.size()) + " bytes: ";
    // A key is a file name; keep "*/" and line breaks out of the comment.
    for (char c : files[i].key) out += (c == '\n' || c == '\r' || c == '*') ? '_' : c;
    out += "\nconstexpr char kFile" + std::to_string(i) + "[] =\n";
    append_literal(out, files[i].brotli);
    out += ";\n\n";
  }

  out += "constexpr Asset kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "kFile" + std::to_string(i);
    out += "    {" + view_literal(files[i].key) + ", {" + name + ", sizeof " + name + " - 1}},\n";
  }
  out += "};\n\n";

  std::vector<std::string> script_hashes;
  for (const File& file : files) {
    if (file.is_script) script_hashes.push_back(hash_source(file.bytes));
  }
  std::string script_span = "{}";
  if (!script_hashes.empty()) {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : script_hashes) out += "    " + view_literal(hash) + ",\n";
    out += "};\n\n";
    script_span = "kScriptHashes";
  }

  std::string pages = "constexpr PageScripts kPages[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].is_page) continue;
    std::string span = "{}";
    if (!files[i].page_hashes.empty()) {
      span = "kPage" + std::to_string(i);
      out += "constexpr std::string_view " + span + "[] = {\n";
      for (const std::string& hash : files[i].page_hashes) out += "    " + view_literal(hash) + ",\n";
      out += "};\n";
    }
    pages += "    {" + view_literal(files[i].key) + ", " + span + "},\n";
  }
  out += "\n" + pages + "};\n\n}  // namespace\n\n";
  out +=
      "const AssetTable& embedded_assets() {\n"
      "  static constexpr AssetTable table{kFiles, " +
      script_span +
      ", kPages};\n"
      "  return table;\n"
      "}\n\n"
      "}  // namespace morvane::shell\n";
  return out;
}

// Make's depfile syntax, as Ninja reads it.
std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.generic_string()) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ignored;
  if (fs::exists(path, ignored) && read_file(path) == text) return;
  fs::create_directories(path.parent_path());
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, path);
}

int run(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: asset_pack <export-folder> <output.cpp> [<depfile>]\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const fs::path output = fs::absolute(argv[2]);
  if (!fs::is_directory(root)) throw std::runtime_error("no export folder at " + root.string());

  std::vector<File> files;
  std::vector<fs::path> inputs{root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    inputs.push_back(entry.path());
    if (!entry.is_regular_file()) continue;
    File file;
    file.key = "/" + entry.path().lexically_relative(root).generic_string();
    file.bytes = read_file(entry.path());
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  std::sort(inputs.begin(), inputs.end());
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; })) {
    throw std::runtime_error("the export at " + root.string() + " has no index.html");
  }

  for (File& file : files) {
    file.is_script = file.key.ends_with(".js");
    file.is_page = file.key.ends_with(".html");
    if (!file.is_page) continue;
    ScannedPage page = scan_page(file.bytes, file.key);
    file.bytes = std::move(page.html);
    for (const std::string& script : page.scripts) file.page_hashes.push_back(hash_source(script));
  }
  compress_all(files);
  write_if_changed(output, generate(files));

  if (argc == 4) {
    std::string deps = depfile_path(output) + ":";
    for (const fs::path& input : inputs) deps += " \\\n  " + depfile_path(input);
    std::ofstream(argv[3], std::ios::binary | std::ios::trunc) << deps << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "asset_pack: " << failure.what() << "\n";
    return 1;
  }
}
