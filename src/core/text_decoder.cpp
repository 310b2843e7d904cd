#include "core/text_decoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utypes.h>

#include "core/memory.hpp"
#include "core/text.hpp"

namespace morvane::core {
namespace {

// Enough to see a byte-order mark, and to tell UTF-16 by its zero bytes.
constexpr std::size_t kMarkBytes = 3;
constexpr std::size_t kSampleBytes = 1024;

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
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

// How many bytes at the end start a UTF-8 character that is not complete
// yet. Only a byte other than a continuation byte can start a character, so
// the bytes before it decode the same whatever follows.
std::size_t cut_character(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// "UTF-16LE" or "UTF-16BE" when a quarter or more of the code units have a
// zero byte on one side and not the other (text with ASCII in it), else null.
// A stray zero byte in UTF-8 text does not make it UTF-16.
const char* utf16_by_zero_bytes(std::string_view start) {
  const std::size_t units = start.size() / 2;
  std::size_t little = 0;
  std::size_t big = 0;
  for (std::size_t i = 0; i < units; ++i) {
    const bool first_zero = start[2 * i] == '\0';
    const bool second_zero = start[2 * i + 1] == '\0';
    if (second_zero && !first_zero) ++little;
    if (first_zero && !second_zero) ++big;
  }
  const std::size_t needed = std::max<std::size_t>(1, units / 4);
  if (little >= needed && little > big) return "UTF-16LE";
  if (big >= needed && big > little) return "UTF-16BE";
  return nullptr;
}

}  // namespace

// A streaming conversion from one character set to UTF-8, through a pivot of
// UTF-16 units that carries what is in flight from one call to the next.
struct TextDecoder::Icu {
  explicit Icu(Converter from) : source(std::move(from)), utf8(open_converter("UTF-8")) {
    if (!utf8) throw std::runtime_error("ICU has no UTF-8 converter");
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(source.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &status);
  }

  Converter source;
  Converter utf8;
  bool reset = true;
  std::array<UChar, 8192> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  std::array<char, 65536> output{};
};

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_lead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One UTF-16 unit as UTF-8 at `o`, a lead surrogate waiting in `lead` for
// its trail: a pair gives one character, every unpaired surrogate U+FFFD.
// Writes at most six bytes (a waiting lead's U+FFFD and the unit's three).
char* put_unit(char16_t unit, char16_t& lead, char* o) {
  const auto put = [&o](unsigned byte) { *o++ = static_cast<char>(byte); };
  if (lead != 0) {
    const char32_t pending = std::exchange(lead, 0);
    if (is_trail(unit)) {
      const char32_t c = 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00);
      put(0xF0 | c >> 18);
      put(0x80 | (c >> 12 & 0x3F));
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
      return o;
    }
    o = std::copy(kReplacement.begin(), kReplacement.end(), o);
  }
  if (unit < 0x80) {
    put(unit);
  } else if (unit < 0x800) {
    put(0xC0 | unit >> 6);
    put(0x80 | (unit & 0x3F));
  } else if (is_lead(unit)) {
    lead = unit;
  } else if (is_trail(unit)) {
    o = std::copy(kReplacement.begin(), kReplacement.end(), o);
  } else {
    put(0xE0 | unit >> 12);
    put(0x80 | (unit >> 6 & 0x3F));
    put(0x80 | (unit & 0x3F));
  }
  return o;
}

// Sixteen units at a time, in the vector registers any target has.
using Units = std::uint16_t __attribute__((vector_size(16)));
using Bytes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kVectorBytes = 32;

// The units of [p, end) (an even number of bytes, at most a third of the
// buffer's room in units) as UTF-8 from `o` on; returns the end of the text.
// Runs of ASCII, most of Tally's text, go sixteen units at a time: all
// sixteen are written, and the output moves on past the ASCII ones only.
template <bool kLittle>
char* decode_units(const char* p, const char* end, char16_t& lead, char* o) {
  static_assert(std::endian::native == std::endian::little);
  while (p < end) {
    if (lead == 0) {
      for (; end - p >= static_cast<std::ptrdiff_t>(kVectorBytes); p += kVectorBytes, o += 16) {
        Units first, second;
        std::memcpy(&first, p, sizeof first);
        std::memcpy(&second, p + sizeof first, sizeof second);
        if constexpr (!kLittle) {
          first = first << 8 | first >> 8;
          second = second << 8 | second >> 8;
        }
        const Bytes ascii = __builtin_shufflevector(std::bit_cast<Bytes>(first), std::bit_cast<Bytes>(second), 0, 2, 4,
                                                    6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        std::memcpy(o, &ascii, sizeof ascii);
        // The bits that are not ASCII's, lane by lane; the first lane that
        // has one ends the run.
        const auto wide = std::bit_cast<std::array<std::uint64_t, 4>>(std::array{first & 0xFF80, second & 0xFF80});
        if ((wide[0] | wide[1] | wide[2] | wide[3]) == 0) continue;
        std::size_t units = 0;
        for (const std::uint64_t four : wide) {
          if (four != 0) {
            units += std::countr_zero(four) / 16;
            break;
          }
          units += 4;
        }
        p += 2 * units;
        o += units;
        break;
      }
      if (p == end) break;
    }
    const auto first = static_cast<unsigned char>(p[0]);
    const auto second = static_cast<unsigned char>(p[1]);
    o = put_unit(static_cast<char16_t>(kLittle ? second << 8 | first : first << 8 | second), lead, o);
    p += 2;
  }
  return o;
}

}  // namespace

TextDecoder::TextDecoder(std::optional<std::string> label, std::optional<std::uint64_t> size_hint)
    : size_hint_(size_hint) {
  if (!label || label->empty()) return;
  Converter converter = open_converter(label->c_str());
  if (!converter) return;
  // Labels keep the web's meaning where ICU's differs: "utf-16" without a
  // mark is little-endian (ICU reads big-endian), and Latin-1 and ASCII are
  // windows-1252.
  UErrorCode status = U_ZERO_ERROR;
  const std::string_view name = ucnv_getName(converter.get(), &status);
  if (name == "UTF-8") {
    declared_ = Form::utf8;
  } else if (name == "UTF-16" || name == "UTF-16LE") {
    declared_ = Form::utf16le;
  } else if (name == "UTF-16BE") {
    declared_ = Form::utf16be;
  } else {
    if (name == "ISO-8859-1" || name == "US-ASCII") converter = open_converter("windows-1252");
    declared_ = Form::other;
    declared_icu_ = std::make_unique<Icu>(std::move(converter));
  }
}

TextDecoder::~TextDecoder() = default;

void TextDecoder::choose(std::string& out) {
  chosen_ = true;
  const std::string_view start = pending_;
  std::size_t mark = 0;
  if (start.starts_with("\xEF\xBB\xBF")) {
    mark = 3;
    form_ = Form::utf8;
  } else if (start.starts_with("\xFF\xFE")) {
    mark = 2;
    form_ = Form::utf16le;
  } else if (start.starts_with("\xFE\xFF")) {
    mark = 2;
    form_ = Form::utf16be;
  } else if (declared_) {
    form_ = *declared_;
    icu_ = std::move(declared_icu_);
  } else if (const char* name = utf16_by_zero_bytes(start.substr(0, kSampleBytes))) {
    form_ = std::string_view(name) == "UTF-16LE" ? Form::utf16le : Form::utf16be;
  }
  declared_icu_.reset();
  pending_.erase(0, mark);

  if (size_hint_) {
    // A UTF-16 unit gives at most three bytes of UTF-8; other input is taken
    // to keep its size, and the output grows if it does not.
    const bool utf16 = form_ == Form::utf16le || form_ == Form::utf16be;
    const std::uint64_t bound = utf16 ? *size_hint_ / 2 * 3 + 3 : *size_hint_;
    out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(bound, out.max_size() - out.size())));
    prefer_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  }
}

void TextDecoder::decode(std::string_view bytes, std::string& out) {
  if (!chosen_) {
    pending_.append(bytes);
    if (pending_.size() < (declared_ ? kMarkBytes : kSampleBytes)) return;
    choose(out);
    const std::string start = std::exchange(pending_, {});
    decode(start, out);
    return;
  }
  switch (form_) {
    case Form::utf8:
      decode_utf8(bytes, out);
      break;
    case Form::utf16le:
    case Form::utf16be:
      decode_utf16(bytes, out);
      break;
    case Form::other:
      convert(bytes, false, out);
      break;
  }
}

void TextDecoder::finish(std::string& out) {
  if (!chosen_) {
    choose(out);
    const std::string start = std::exchange(pending_, {});
    decode(start, out);
  }
  switch (form_) {
    case Form::utf8:
      append_sanitized_utf8(out, pending_);
      pending_.clear();
      break;
    case Form::utf16le:
    case Form::utf16be:
      // A lead surrogate without its trail, or half a unit.
      if (lead_ != 0) out.append(kReplacement);
      if (odd_byte_) out.append(kReplacement);
      lead_ = 0;
      odd_byte_.reset();
      break;
    case Form::other:
      convert({}, true, out);
      break;
  }
}

void TextDecoder::decode_utf8(std::string_view bytes, std::string& out) {
  std::string joined;
  if (!pending_.empty()) {
    joined = std::exchange(pending_, {});
    joined.append(bytes);
    bytes = joined;
  }
  const std::size_t cut = cut_character(bytes);
  append_sanitized_utf8(out, bytes.substr(0, bytes.size() - cut));
  pending_.assign(bytes.substr(bytes.size() - cut));
}

void TextDecoder::decode_utf16(std::string_view bytes, std::string& out) {
  const bool little = form_ == Form::utf16le;
  // Written through a buffer of whole pieces: three bytes at most for each
  // unit, and the U+FFFD of a lead surrogate left waiting by the last piece.
  constexpr std::size_t kBufferBytes = 32 * 1024;
  constexpr std::size_t kPieceUnits = (kBufferBytes - kReplacement.size()) / 3;
  char buffer[kBufferBytes];
  const auto put = [&](const char* begin, const char* end) {
    out.append(buffer,
               little ? decode_units<true>(begin, end, lead_, buffer) : decode_units<false>(begin, end, lead_, buffer));
  };
  if (odd_byte_ && !bytes.empty()) {
    const std::array<char, 2> unit{*std::exchange(odd_byte_, std::nullopt), bytes[0]};
    put(unit.data(), unit.data() + unit.size());
    bytes.remove_prefix(1);
  }
  while (bytes.size() >= 2) {
    const std::size_t piece = std::min(bytes.size() / 2, kPieceUnits) * 2;
    put(bytes.data(), bytes.data() + piece);
    bytes.remove_prefix(piece);
  }
  if (!bytes.empty()) odd_byte_ = bytes[0];
}

void TextDecoder::convert(std::string_view bytes, bool flush, std::string& out) {
  Icu& icu = *icu_;
  static constexpr char kNothing = 0;  // ICU takes no null source, even an empty one
  const char* source = bytes.empty() ? &kNothing : bytes.data();
  const char* const source_end = source + bytes.size();
  for (;;) {
    char* target = icu.output.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(icu.utf8.get(), icu.source.get(), &target, icu.output.data() + icu.output.size(), &source,
                   source_end, icu.pivot.data(), &icu.pivot_source, &icu.pivot_target,
                   icu.pivot.data() + icu.pivot.size(), icu.reset, flush, &status);
    icu.reset = false;
    out.append(icu.output.data(), target);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    // Malformed input never gets here (it becomes U+FFFD); only ICU itself failing does.
    if (U_FAILURE(status)) throw std::runtime_error(std::string("character conversion failed: ") + u_errorName(status));
    return;
  }
}

}  // namespace morvane::core
