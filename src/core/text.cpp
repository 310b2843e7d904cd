#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace morvane::core {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// icu::UnicodeString holds at most INT32_MAX units; refuse rather than
// silently truncate.
std::int32_t icu_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("text too long for Unicode conversion");
  }
  return static_cast<std::int32_t>(size);
}

icu::UnicodeString from_utf8(std::string_view utf8) {
  // fromUTF8 replaces each maximal ill-formed subsequence with U+FFFD.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), icu_length(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  // toUTF8String writes U+FFFD for unpaired surrogates.
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - from;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  return text.size() == lower_word.size() &&
         std::equal(text.begin(), text.end(), lower_word.begin(), [](char c, char lower) {
           return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
         });
}

// from_chars reports overflow and underflow alike as out of range; the decimal
// order of the first significant digit plus the exponent tells them apart.
// `mantissa` holds a nonzero digit, `exponent` is empty or e/E, sign, digits.
bool above_double_range(std::string_view mantissa, std::string_view exponent) {
  const auto point = static_cast<std::int64_t>(std::min(mantissa.find('.'), mantissa.size()));
  const auto first = static_cast<std::int64_t>(mantissa.find_first_of("123456789"));
  std::int64_t order = first < point ? point - first : point - first + 1;
  if (!exponent.empty()) {
    exponent.remove_prefix(1);
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '+' || negative) exponent.remove_prefix(1);
    // Saturate: any exponent this large decides the outcome on its own.
    constexpr std::int64_t kLimit = 1'000'000'000;
    std::int64_t magnitude = 0;
    for (const char digit : exponent) magnitude = std::min(kLimit, magnitude * 10 + (digit - '0'));
    order += negative ? -magnitude : magnitude;
  }
  return order > 0;
}

}  // namespace

std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement) {
  const std::size_t first_match = text.find(find);
  if (first_match == std::string_view::npos) return std::string(text);
  // Matches may lie a byte apart (the commas of a figure), where a search
  // call per match would cost more than the bytes between them: from the
  // first match on, the bytes are read one by one into a buffer sized once.
  // Plain pointers, so that writing the buffer does not make the compiler
  // read the views again at every byte.
  const char* const end = text.data() + text.size();
  const char* const pattern = find.data();
  const std::size_t length = find.size();
  const auto matches = [&](const char* at) {
    if (*at != *pattern || static_cast<std::size_t>(end - at) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if (at[i] != pattern[i]) return false;
    }
    return true;
  };
  std::size_t size = text.size();
  if (replacement.size() > length) {
    for (const char* at = text.data() + first_match; at < end;) {
      const bool match = matches(at);
      if (match) size += replacement.size() - length;
      at += match ? length : 1;
    }
  }
  std::string result(size, '\0');
  char* out = std::copy_n(text.data(), first_match, result.data());
  for (const char* at = text.data() + first_match; at < end;) {
    if (matches(at)) {
      out = std::copy(replacement.begin(), replacement.end(), out);
      at += length;
    } else {
      *out++ = *at++;
    }
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || count_digits(digits, 0) != digits.size()) return std::nullopt;
  // from_chars reads a leading '-' but not a '+'.
  const std::string_view numeral = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto result = std::from_chars(numeral.data(), numeral.data() + numeral.size(), value);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return negative ? -kInfinity : kInfinity;
  }
  if (equals_ignoring_ascii_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // from_chars accepts more than this grammar (inf and nan spellings, a
  // missing exponent's digits), so the form is checked here first.
  const std::size_t integer_digits = count_digits(text, 0);
  std::size_t end = integer_digits;
  std::size_t fraction_digits = 0;
  if (end < text.size() && text[end] == '.') {
    fraction_digits = count_digits(text, end + 1);
    end += 1 + fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = end;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    ++end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    const std::size_t exponent_digits = count_digits(text, end);
    if (exponent_digits == 0) return std::nullopt;
    end += exponent_digits;
  }
  if (end != text.size()) return std::nullopt;

  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = above_double_range(text.substr(0, mantissa_end), text.substr(mantissa_end)) ? kInfinity : 0.0;
  }
  return negative ? -value : value;
}

std::string trim_unicode(std::string_view text) {
  // Decode in place and keep the original bytes between the first and last
  // non-space code point (ill-formed bytes count as non-space).
  const std::uint8_t* bytes = bytes_of(text);
  const std::size_t size = text.size();
  std::size_t begin = size;
  std::size_t end = 0;
  for (std::size_t i = 0; i < size;) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      if (begin == size) begin = start;
      end = i;
    }
  }
  if (begin == size) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string to_lower_unicode(std::string_view text) {
  icu::UnicodeString unicode = from_utf8(text);
  unicode.toLower(icu::Locale::getRoot());
  return to_utf8(unicode);
}

std::string utf8_to_utf16le(std::string_view utf8) {
  const icu::UnicodeString unicode = from_utf8(utf8);
  const std::int32_t units = unicode.length();
  std::string out(static_cast<std::size_t>(units) * 2, '\0');
  for (std::int32_t i = 0; i < units; ++i) {
    const char16_t unit = unicode.charAt(i);
    out[2 * static_cast<std::size_t>(i)] = static_cast<char>(unit & 0xff);
    out[2 * static_cast<std::size_t>(i) + 1] = static_cast<char>(unit >> 8);
  }
  return out;
}

std::string escape_xml(std::string_view text) {
  // One pass; since each character is replaced on its own, this equals
  // replacing "&" first and then the other four.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_peer_text(std::string_view text) {
  static_assert(kPeerTextBytes == 4096, "the mark names the size");
  if (text.size() <= kPeerTextBytes) return std::string(text);
  std::string cut(utf8_prefix(text, kPeerTextBytes));
  cut += " \xE2\x80\xA6 (cut at 4 KiB)";
  return cut;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_sanitized_utf8(out, text);
  return out;
}

void append_sanitized_utf8(std::string& out, std::string_view text) {
  // Stays in UTF-8 and copies well-formed runs as they are; ICU's decoder
  // decides what one maximal ill-formed subsequence is.
  const std::uint8_t* bytes = bytes_of(text);
  const std::size_t size = text.size();
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < size;) {
    // Runs of ASCII, eight bytes at a time.
    std::uint64_t eight = 0;
    if (i + 8 <= size && (std::memcpy(&eight, bytes + i, 8), (eight & 0x8080808080808080) == 0)) {
      i += 8;
      continue;
    }
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (c < 0) {
      out.append(text.data() + run_start, start - run_start);
      out.append(kReplacementUtf8);
      run_start = i;
    }
  }
  out.append(text.data() + run_start, size - run_start);
}

}  // namespace morvane::core
