#include "reports/answer_values.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include <unicode/utf8.h>

#include "reports/answer_lines.hpp"

namespace morvane::reports {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNamedReferences{
    {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}};

int digit_value(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Reference {
  std::size_t length = 0;  // 0: no reference starts here
  std::string text;
};

// The character reference "&#" (decimal) or "&#x" (hexadecimal) at the start
// of `text`, when its digits name a character.
Reference character_reference(std::string_view text) {
  const int base = text.starts_with("&#x") ? 16 : 10;
  std::size_t at = base == 16 ? 3 : 2;
  const std::size_t first_digit = at;
  std::uint32_t code = 0;
  for (int digit = 0; at < text.size() && (digit = digit_value(text[at], base)) >= 0; ++at) {
    code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    if (code > 0x10FFFF) return {};
  }
  if (at == first_digit || at == text.size() || text[at] != ';') return {};
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return {};
  std::array<std::uint8_t, U8_MAX_LENGTH> bytes{};
  std::int32_t written = 0;
  U8_APPEND_UNSAFE(bytes.data(), written, static_cast<UChar32>(code));
  return {at + 1, std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(written))};
}

Reference reference_at(std::string_view text) {
  if (text.starts_with("&#")) return character_reference(text);
  for (const auto& [reference, character] : kNamedReferences) {
    if (text.starts_with(reference)) return {reference.size(), std::string(character)};
  }
  return {};
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the digits of a whole part are grouped as Tally groups them: in
// threes (123,456,789), or the Indian way with the last three together and
// twos before them (12,34,56,789).
bool grouped(std::string_view whole) {
  // Read group by group, holding sizes only: a figure may be as long as its line.
  std::size_t groups = 0, first = 0, previous = 0;
  bool twos = true, threes = true;  // every group between the first and the last
  for (std::size_t start = 0;;) {
    const auto comma = whole.find(',', start);
    const std::string_view group = whole.substr(start, comma == npos ? npos : comma - start);
    if (!all_digits(group)) return false;
    // A group before this one that is not the first lies between the first and the last.
    if (groups >= 2) {
      twos = twos && previous == 2;
      threes = threes && previous == 3;
    }
    if (groups == 0) first = group.size();
    previous = group.size();
    ++groups;
    if (comma == npos) break;
    start = comma + 1;
  }
  return groups >= 2 && previous == 3 && ((first <= 3 && threes) || (first <= 2 && twos));
}

// Where the first character for which `is` holds stands in `text`, or npos.
// A figure may be as long as its line, and find_first_of would call into the
// C library once for each of its characters.
template <class Is>
std::size_t position_of(std::string_view text, Is is) {
  const auto found = std::find_if(text.begin(), text.end(), is);
  return found == text.end() ? npos : static_cast<std::size_t>(found - text.begin());
}

// A word after a figure that names its unit: letters only, and not one of
// the debit and credit marks.
bool unit_word(std::string_view word) {
  if (word.empty() ||
      !std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
    return false;
  }
  // Letters only, so setting the case bit lowers each.
  const auto lowered = [&](std::size_t at) { return static_cast<char>(word[at] | 0x20); };
  return word.size() != 2 || (lowered(0) != 'd' && lowered(0) != 'c') || lowered(1) != 'r';
}

}  // namespace

std::string decode_references(std::string_view text) {
  std::string buffer;
  const std::string_view decoded = decode_references(text, buffer);
  return decoded.data() == buffer.data() ? std::move(buffer) : std::string(decoded);
}

std::string_view decode_references(std::string_view text, std::string& buffer) {
  std::size_t copied = 0;
  for (auto amp = text.find('&'); amp != npos; amp = text.find('&', amp + 1)) {
    const Reference reference = reference_at(text.substr(amp));
    if (reference.length == 0) continue;
    if (copied == 0) buffer.clear();
    buffer.append(text.substr(copied, amp - copied)).append(reference.text);
    copied = amp + reference.length;
    amp = copied - 1;
  }
  if (copied == 0) return text;
  return buffer.append(text.substr(copied));
}

std::string plain_figure(std::string_view text) {
  std::string buffer;
  const std::string_view plain = plain_figure(text, buffer);
  return plain.data() == buffer.data() ? std::move(buffer) : std::string(plain);
}

std::string_view plain_figure(std::string_view text, std::string& buffer) {
  std::string_view rest = trim_view(text);
  const bool tally_minus = rest.starts_with("(-)");
  if (tally_minus) rest.remove_prefix(3);
  std::string_view figure = rest;
  if (const auto blank = position_of(rest, [](char c) { return c == ' ' || c == '\t'; }); blank != npos) {
    if (!unit_word(trim_view(rest.substr(blank)))) return text;
    figure = rest.substr(0, blank);
  }
  const bool commas = figure.find(',') != npos;
  if (!tally_minus && !commas) return figure;
  if (commas) {
    const std::size_t sign = figure.starts_with('-') || figure.starts_with('+') ? 1 : 0;
    const std::string_view number = figure.substr(sign);
    const auto whole_end =
        sign + std::min(position_of(number, [](char c) { return c == '.' || c == 'e' || c == 'E'; }), number.size());
    if (!grouped(figure.substr(sign, whole_end - sign)) || figure.find(',', whole_end) != npos) return text;
  }
  buffer.clear();
  if (tally_minus) buffer.push_back('-');
  std::ranges::copy_if(figure, std::back_inserter(buffer), [](char c) { return c != ','; });
  return buffer;
}

}  // namespace morvane::reports
