#include "core/text_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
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
  Icu(Converter from, bool utf16) : source(std::move(from)), utf8(open_converter("UTF-8")), utf16(utf16) {
    if (!utf8) throw std::runtime_error("ICU has no UTF-8 converter");
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(source.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &status);
  }

  Converter source;
  Converter utf8;
  bool utf16;
  bool reset = true;
  std::array<UChar, 8192> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  std::array<char, 65536> output{};
};

namespace {

// The converter of a charset label, read as the web reads it: "utf-16"
// without a mark is little-endian (ICU reads big-endian), and Latin-1 and
// ASCII are windows-1252. Null for an unknown label and for UTF-8, which
// `is_utf8` tells apart.
Converter converter_for_label(const std::string& label, bool& is_utf8) {
  Converter converter = open_converter(label.c_str());
  is_utf8 = false;
  if (!converter) return converter;
  UErrorCode status = U_ZERO_ERROR;
  const std::string_view name = ucnv_getName(converter.get(), &status);
  if (name == "UTF-8") {
    is_utf8 = true;
    return nullptr;
  }
  if (name == "UTF-16") return open_converter("UTF-16LE");
  if (name == "ISO-8859-1" || name == "US-ASCII") return open_converter("windows-1252");
  return converter;
}

bool is_utf16(const UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  return std::string_view(ucnv_getName(converter, &status)).starts_with("UTF-16");
}

}  // namespace

TextDecoder::TextDecoder(std::optional<std::string> label, std::optional<std::uint64_t> size_hint)
    : size_hint_(size_hint) {
  if (!label || label->empty()) return;
  if (Converter declared = converter_for_label(*label, declared_utf8_)) {
    const bool utf16 = is_utf16(declared.get());
    declared_ = std::make_unique<Icu>(std::move(declared), utf16);
  }
}

TextDecoder::~TextDecoder() = default;

void TextDecoder::choose(std::string& out) {
  chosen_ = true;
  const std::string_view start = pending_;
  const char* name = nullptr;
  std::size_t mark = 0;
  if (start.starts_with("\xEF\xBB\xBF")) {
    mark = 3;
  } else if (start.starts_with("\xFF\xFE")) {
    mark = 2;
    name = "UTF-16LE";
  } else if (start.starts_with("\xFE\xFF")) {
    mark = 2;
    name = "UTF-16BE";
  } else if (declared_) {
    icu_ = std::move(declared_);
  } else if (!declared_utf8_) {
    name = utf16_by_zero_bytes(start.substr(0, kSampleBytes));
  }
  if (name != nullptr) icu_ = std::make_unique<Icu>(open_converter(name), true);
  declared_.reset();
  pending_.erase(0, mark);

  if (size_hint_) {
    // A UTF-16 unit gives at most three bytes of UTF-8; other input is taken
    // to keep its size, and the output grows if it does not.
    const std::uint64_t bound = icu_ && icu_->utf16 ? *size_hint_ / 2 * 3 + 3 : *size_hint_;
    out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(bound, out.max_size() - out.size())));
    prefer_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  }
}

void TextDecoder::decode(std::string_view bytes, std::string& out) {
  if (!chosen_) {
    pending_.append(bytes);
    if (pending_.size() < (declared_ || declared_utf8_ ? kMarkBytes : kSampleBytes)) return;
    choose(out);
    const std::string start = std::exchange(pending_, {});
    decode(start, out);
    return;
  }
  if (icu_) {
    convert(bytes, false, out);
    return;
  }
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

void TextDecoder::finish(std::string& out) {
  if (!chosen_) {
    choose(out);
    const std::string start = std::exchange(pending_, {});
    decode(start, out);
  }
  if (icu_) {
    convert({}, true, out);
  } else {
    append_sanitized_utf8(out, pending_);
    pending_.clear();
  }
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
