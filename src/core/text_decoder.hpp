#pragma once
// Bytes of a known or guessed character set to UTF-8, a piece at a time, so
// that a large answer is never held both as bytes and as text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::core {

// Which character set the bytes are in, in this order: a byte-order mark
// (UTF-8, UTF-16LE or UTF-16BE; the mark itself is dropped); else the declared
// label, when ICU knows it ("utf-16" without a mark is little-endian, Latin-1
// and ASCII are windows-1252, as on the web); else, with no label or an
// unknown one, UTF-16 when zero bytes show it (a quarter or more of the first
// code units have one zero byte, on the same side), else UTF-8. Malformed
// sequences become U+FFFD; decoding never fails on content.
class TextDecoder {
 public:
  // `size_hint`: the number of bytes to come, when known. Once the character
  // set is known, the output gets room for all of their text at once, so it
  // never moves (and is never held twice) while it grows.
  explicit TextDecoder(std::optional<std::string> label, std::optional<std::uint64_t> size_hint = std::nullopt);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // Appends the text of `bytes` to `out`. The bytes of a character cut off at
  // the end wait for the next call.
  void decode(std::string_view bytes, std::string& out);

  // The input has ended: what waits is decoded (a cut character gives U+FFFD).
  void finish(std::string& out);

 private:
  struct Icu;
  // UTF-8 and UTF-16 are decoded here; every other set through ICU.
  enum class Form { utf8, utf16le, utf16be, other };

  void choose(std::string& out);
  void decode_utf8(std::string_view bytes, std::string& out);
  void decode_utf16(std::string_view bytes, std::string& out);
  void convert(std::string_view bytes, bool flush, std::string& out);

  std::optional<Form> declared_;       // the form of a known label
  std::unique_ptr<Icu> declared_icu_;  // its converter, for the other sets
  std::optional<std::uint64_t> size_hint_;
  bool chosen_ = false;
  Form form_ = Form::utf8;
  std::unique_ptr<Icu> icu_;  // the chosen converter, for the other sets
  // Bytes not yet decoded: the start before the choice, or a UTF-8 character
  // cut off at the end of the last piece.
  std::string pending_;
  std::optional<char> odd_byte_;  // UTF-16: the first byte of a cut unit
  char16_t lead_ = 0;             // UTF-16: a lead surrogate waiting for its trail
};

}  // namespace morvane::core
