#include "tally/cleaning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/memory.hpp"

namespace morvane::tally {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The bytes [begin, end) of a text; begin is npos when there is no match.
struct Match {
  std::size_t begin;
  std::size_t end;
};
constexpr Match kNoMatch{npos, npos};

// Unicode's White_Space characters, not only the ASCII ones.
bool is_white_space(UChar32 c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decimal digits of any script, ASCII ones without asking ICU. An invalid
// byte (c < 0) is none.
bool is_digit(UChar32 c) { return (c >= '0' && c <= '9') || (c > 0x7F && u_isdigit(c)); }

// End of the run of UTF-8 characters in a class from text[i] on. An invalid
// byte belongs to no class and so ends the run.
template <class InClass>
std::size_t run_end(std::string_view text, std::size_t i, InClass in_class) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < text.size()) {
    std::size_t next = i;
    UChar32 c;
    U8_NEXT(bytes, next, text.size(), c);
    if (!in_class(c)) break;
    i = next;
  }
  return i;
}

// The next maximal run of white space at or after `from`. Printable ASCII,
// most of the text, is skipped without decoding; stepping a byte at a time is
// safe, as a UTF-8 continuation byte never starts a character.
Match next_white_space_run(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte > ' ' && byte < 0x80) continue;
    const std::size_t end = run_end(text, i, is_white_space);
    if (end > i) return {i, end};
  }
  return kNoMatch;
}

// Matches of W+\r\n (W: white space). CR and LF are white space themselves,
// so a match lies inside one run: greedy W+ takes it from the run's start to
// the end of its last CR LF, which must not be the run's first character.
Match space_before_line_break(std::string_view text, std::size_t from) {
  for (Match run = next_white_space_run(text, from); run.begin != npos; run = next_white_space_run(text, run.end)) {
    const std::size_t last = text.substr(run.begin + 1, run.end - run.begin - 1).rfind("\r\n");
    if (last != npos) return {run.begin, run.begin + 1 + last + 2};
  }
  return kNoMatch;
}

// The white space run before an F tag, the W+ of W+<F.
Match space_before_f_tag(std::string_view text, std::size_t from) {
  for (Match run = next_white_space_run(text, from); run.begin != npos; run = next_white_space_run(text, run.end)) {
    if (text.substr(run.end).starts_with("<F")) return run;
  }
  return kNoMatch;
}

// Matches of `open`, one or more decimal digits, `close`. The digits must be
// the whole digit run after `open`, as `close` is no digit.
auto numbered(std::string_view open, char close) {
  return [open, close](std::string_view text, std::size_t from) {
    for (std::size_t at = text.find(open, from); at != npos; at = text.find(open, at + 1)) {
      const std::size_t digits = at + open.size();
      const std::size_t end = run_end(text, digits, is_digit);
      if (end > digits && end < text.size() && text[end] == close) return Match{at, end + 1};
    }
    return kNoMatch;
  };
}

// Every match `find` gives, left to right, replaced by `to`, in place: no
// replacement is longer than its match, so the text written never overtakes
// the text still to read. `find` searches on from where the previous match
// ended and never looks back.
template <class Find>
void replace_matches(std::string& text, std::string_view to, Find find) {
  Match match = find(text, 0);
  if (match.begin == npos) return;
  char* const data = text.data();
  std::size_t kept = 0;
  std::size_t copied = 0;
  for (; match.begin != npos; match = find(text, match.end)) {
    kept = std::copy(to.begin(), to.end(), std::copy(data + copied, data + match.begin, data + kept)) - data;
    copied = match.end;
  }
  text.erase(std::copy(data + copied, data + text.size(), data + kept) - data);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  replace_matches(text, to, [from](std::string_view text, std::size_t at) {
    const std::size_t found = text.find(from, at);
    return found == npos ? kNoMatch : Match{found, found + from.size()};
  });
}

// Every step over the whole of `text`, in order: exact for any text, and the
// route of whatever the scanner below does not know.
std::string clean_by_steps(std::string_view piece) {
  std::string text(piece);
  replace_all(text, "<ENVELOPE>", "");
  replace_all(text, "</ENVELOPE>", "");
  replace_all(text, "<FLDBLANK></FLDBLANK>", "");
  replace_matches(text, "", space_before_line_break);
  replace_all(text, "\r\n", "");
  replace_all(text, "\t", " ");
  // Tags are handled before any reference is decoded, so a "&lt;F01>" in a
  // value can never become a tag.
  replace_matches(text, "", space_before_f_tag);
  replace_matches(text, "", numbered("</F", '>'));
  // F01 opens a record; F10, F100 and the rest only separate fields.
  replace_all(text, "<F01>", "\r\n");
  replace_matches(text, "\t", numbered("<F", '>'));
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  replace_all(text, "&tab;", "");
  replace_matches(text, "", numbered("&#", ';'));
  // Last, so "&amp;lt;" comes out as "&lt;": every reference decodes once.
  replace_all(text, "&amp;", "&");
  return text;
}

// ---------------------------------------------------------------------------
// The one-pass scanner. A regular answer holds tags, references, white space
// and plain text only, and for such text the steps amount to a left-to-right
// pass: envelope and blank-line tags vanish, a white-space run before an
// opening F tag vanishes, any other run keeps only what follows its last
// CR LF (tabs made blanks), closing F tags vanish, opening ones become CR LF
// or a tab, references are decoded. Anything else (a '<' or '&' that starts
// none of those, say) goes to clean_by_steps, a stretch at a time.
//
// Stretches are cut where no step's match can cross: after a CR LF whose
// stretch was regular, after an opening F tag (no match spans one), and at a
// byte that no pattern holds (no match contains it, so it splits any text).

enum Class : std::uint8_t { kPlain, kSpace, kLess, kAmpersand, kWide };

constexpr std::array<Class, 256> kClasses = [] {
  std::array<Class, 256> classes{};
  for (const unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) classes[c] = kSpace;
  classes['<'] = kLess;
  classes['&'] = kAmpersand;
  // Lead bytes of the white space beyond ASCII (U+0085 and up).
  for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) classes[c] = kWide;
  return classes;
}();

// Bytes that no step's pattern can match: ASCII other than white space,
// digits and the characters of the tags and references.
constexpr std::array<bool, 256> kSplitters = [] {
  std::array<bool, 256> split{};
  for (int c = 0x00; c < 0x80; ++c) split[c] = true;
  for (const unsigned char c : std::string_view("\t\n\v\f\r <>/&;#0123456789ENVLOPFDBAKltgquoapsbm")) split[c] = false;
  return split;
}();

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Plain text and white space, sixteen bytes at a time.
using Chunk = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kChunkBytes = sizeof(Chunk);

// The first byte of a mask (each byte all ones or none) that is set; 16 for none.
std::size_t first_set(const Chunk& lanes) {
  const auto halves = std::bit_cast<std::array<std::uint64_t, 2>>(lanes);
  if (halves[0] != 0) return std::countr_zero(halves[0]) / 8;
  if (halves[1] != 0) return 8 + std::countr_zero(halves[1]) / 8;
  return kChunkBytes;
}

// How many of the sixteen bytes at `p` are ASCII white space, before any other.
std::size_t space_prefix(const char* p) {
  Chunk bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  // '\t' to '\r' and the blank.
  return first_set(~((bytes == ' ') | (bytes - '\t' < 5)));
}

// How many of the sixteen bytes at `p` come before the first that may be
// other than plain: white space or a control byte, '<', '&', or a lead byte
// from 0xC2 up (more than kClasses holds, which then tells).
std::size_t plain_prefix(const char* p) {
  Chunk bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return first_set((bytes <= ' ') | (bytes == '<') | (bytes == '&') | (bytes >= 0xC2));
}

// What a scanner finds at a position: a known thing of `length` bytes,
// something it does not know, or the end of the input before it can tell.
enum class Found { known, unknown, more };
struct Token {
  Found found;
  std::size_t length = 0;
};

Token known(std::size_t length) { return {Found::known, length}; }
constexpr Token kUnknown{Found::unknown};
constexpr Token kMore{Found::more};

// `literal` at the start of `text`.
Token literal_at(std::string_view text, std::string_view literal) {
  if (text.starts_with(literal)) return known(literal.size());
  if (text.size() < literal.size() && literal.starts_with(text)) return kMore;
  return kUnknown;
}

// `open`, ASCII digits and `close` at the start of `text`; other digits are
// left to the steps.
Token numbered_at(std::string_view text, std::string_view open, char close) {
  const Token start = literal_at(text, open);
  if (start.found != Found::known) return start;
  std::size_t end = open.size();
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  if (end == text.size()) return kMore;
  if (end == open.size() || text[end] != close) return kUnknown;
  return known(end + 1);
}

// The tags a '<' of a regular answer starts: the envelope's and blank lines'
// (they vanish before anything else is looked at), closing and opening F tags.
enum class Tag { unseen, closing, opening };

// What tag_at finds where no whole F tag with ASCII digits is.
std::pair<Token, Tag> any_tag_at(std::string_view text) {
  const Token opening = numbered_at(text, "<F", '>');
  if (opening.found == Found::known) return {opening, Tag::opening};
  const Token closing = numbered_at(text, "</F", '>');
  if (closing.found == Found::known) return {closing, Tag::closing};
  bool more = opening.found == Found::more || closing.found == Found::more;
  for (const std::string_view literal : {"<ENVELOPE>", "</ENVELOPE>", "<FLDBLANK></FLDBLANK>"}) {
    const Token token = literal_at(text, literal);
    if (token.found == Found::known) return {token, Tag::unseen};
    more = more || token.found == Found::more;
  }
  return {more ? kMore : kUnknown, Tag::unseen};
}

// A whole F tag with ASCII digits at `p` (a '<'), nearly every tag: its
// length, 0 for none.
struct FTag {
  std::size_t length;
  bool closing;
};

FTag f_tag_at(const char* p, const char* end) {
  const char* at = p + 1;
  const bool closing = at < end && *at == '/';
  at += closing;
  if (end - at < 3 || at[0] != 'F' || !is_ascii_digit(at[1])) return {0, false};
  // Two digits, as Tally numbers its fields, without a loop.
  if (end - at > 3 && is_ascii_digit(at[2]) && at[3] == '>') return {static_cast<std::size_t>(at + 4 - p), closing};
  at += 2;
  while (at < end && is_ascii_digit(*at)) ++at;
  if (at == end || *at != '>') return {0, false};
  return {static_cast<std::size_t>(at + 1 - p), closing};
}

std::pair<Token, Tag> tag_at(std::string_view text) {
  if (const FTag tag = f_tag_at(text.data(), text.data() + text.size()); tag.length != 0) {
    return {known(tag.length), tag.closing ? Tag::closing : Tag::opening};
  }
  return any_tag_at(text);
}

// The reference a '&' of a regular answer starts, and its text.
std::pair<Token, std::string_view> reference_at(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&tab;", ""}};
  bool more = false;
  for (const auto& [reference, decoded] : kReferences) {
    const Token token = literal_at(text, reference);
    if (token.found == Found::known) return {token, decoded};
    more = more || token.found == Found::more;
  }
  // Decimal character references are dropped.
  const Token numeric = numbered_at(text, "&#", ';');
  if (numeric.found == Found::known) return {numeric, ""};
  more = more || numeric.found == Found::more;
  return {more ? kMore : kUnknown, ""};
}

// Length of the white-space character beyond ASCII at the start of `text`
// (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000), 0 for none.
Token wide_space_at(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t need = byte(0) == 0xC2 ? 2 : 3;
  if (text.size() < need) {
    // Cut short: a space only if the bytes so far may still make one.
    static constexpr std::string_view kStarts[] = {"\xC2", "\xE1\x9A", "\xE2\x80", "\xE2\x81\x9F", "\xE3\x80"};
    for (const auto start : kStarts) {
      if (start.starts_with(text.substr(0, std::min(text.size(), start.size()))) &&
          text.size() <= start.size()) {
        return kMore;
      }
    }
    return kUnknown;
  }
  switch (byte(0)) {
    case 0xC2:
      return byte(1) == 0x85 || byte(1) == 0xA0 ? known(2) : kUnknown;
    case 0xE1:
      return byte(1) == 0x9A && byte(2) == 0x80 ? known(3) : kUnknown;
    case 0xE2:
      if (byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF) &&
          byte(2) >= 0x80) {
        return known(3);
      }
      return byte(1) == 0x81 && byte(2) == 0x9F ? known(3) : kUnknown;
    default:  // 0xE3
      return byte(1) == 0x80 && byte(2) == 0x80 ? known(3) : kUnknown;
  }
}

// The whole UTF-8 character that a lead byte of wide white space (0xC2,
// 0xE1 to 0xE3) starts at the start of `text`.
Token character_at(std::string_view text) {
  const std::size_t length = static_cast<unsigned char>(text[0]) == 0xC2 ? 2 : 3;
  for (std::size_t i = 1; i < length; ++i) {
    if (i == text.size()) return kMore;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return kUnknown;
  }
  return known(length);
}

// Where the scanner stopped.
struct Stop {
  std::size_t cut;         // input taken, its text appended: a cut
  bool unknown;            // stopped at something it does not know (else at the input's end)
  std::size_t unknown_at;  // where that is
};

// Cleans `text` from its start, a regular stretch at a time, appending to
// `out` up to the last cut it passed. Without `final`, text that the next
// piece may still change waits.
Stop scan(std::string_view text, bool final, std::string& out) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  // Written in place, a block at a time: no step of a regular stretch gives
  // more text than it takes, or more than three bytes for one thing.
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kMostForOne = 3;
  char* start = nullptr;
  char* o = nullptr;
  std::size_t cut = 0;
  std::size_t cut_out = out.size();
  bool in_run = false;       // in a white-space run
  std::size_t run_out = 0;   // where the run's text starts in `out`
  bool after_cr = false;     // the run's last character was a CR
  std::size_t i = 0;
  std::size_t block_end = 0;
  const auto next_block = [&] {
    const std::size_t written = o == nullptr ? out.size() : static_cast<std::size_t>(o - start);
    block_end = std::min(size, i + kBlock);
    out.resize(written + (block_end - i) + kMostForOne);
    start = out.data();
    o = start + written;
  };
  next_block();

  const auto put = [&](std::string_view piece) { o = std::copy(piece.begin(), piece.end(), o); };
  const auto written = [&] { return static_cast<std::size_t>(o - start); };
  const auto space = [&](std::string_view character) {
    if (!in_run) {
      in_run = true;
      run_out = written();
    }
    put(character);
  };
  // An opening F tag of `length` bytes at `at`: the white space before it
  // goes; F01 starts a record.
  const auto opening_tag = [&](std::size_t at, std::size_t length) {
    if (in_run) o = start + run_out;
    in_run = false;
    if (length == 5 && data[at + 2] == '0' && data[at + 3] == '1') {
      *o++ = '\r';
      *o++ = '\n';
    } else {
      *o++ = '\t';
    }
    i = at + length;
    cut = i;
    cut_out = written();
  };
  // Outside a run, the line break and indentation before an element (the
  // usual run) vanish whole with the element's tag, in one step: whether the
  // white space from i on ends in an opening F tag.
  const auto next_element = [&] {
    std::size_t end = i;
    if (size - end >= kChunkBytes) end += space_prefix(data + end);
    while (end < size && kClasses[static_cast<unsigned char>(data[end])] == kSpace) ++end;
    if (end == i || end == size || data[end] != '<') return false;
    const FTag tag = f_tag_at(data + end, data + size);
    if (tag.length == 0 || tag.closing) return false;
    opening_tag(end, tag.length);
    return true;
  };
  // Stops at i: at something unknown, or (without `final`) for more input.
  const auto stop = [&](bool unknown) {
    out.resize(cut_out);
    return Stop{cut, unknown, i};
  };

  while (i < size) {
    if (i >= block_end) next_block();
    const auto c = static_cast<unsigned char>(data[i]);
    switch (kClasses[c]) {
      case kPlain:
        in_run = false;
        for (;;) {
          if (block_end - i >= kChunkBytes) {
            // Sixteen bytes written at once; the output moves on past the plain ones.
            const std::size_t plain = plain_prefix(data + i);
            std::memcpy(o, data + i, kChunkBytes);
            i += plain;
            o += plain;
            if (plain == kChunkBytes) continue;
          }
          if (i == block_end) break;
          if (kClasses[static_cast<unsigned char>(data[i])] == kPlain) {
            *o++ = data[i++];
            continue;
          }
          // A single blank between words stays as it is, and a reference in a
          // value is decoded, without leaving the value.
          if (data[i] == ' ' && i + 1 < size && kClasses[static_cast<unsigned char>(data[i + 1])] == kPlain) {
            *o++ = data[i++];
            continue;
          }
          if (data[i] != '&') break;
          const auto [token, decoded] = reference_at(text.substr(i));
          if (token.found != Found::known) break;
          put(decoded);
          i += token.length;
        }
        // The usual end of a value: its closing tag, then the next element.
        if (i < size && data[i] == '<') {
          if (const FTag tag = f_tag_at(data + i, data + size); tag.closing) {
            i += tag.length;
            next_element();
          }
        }
        break;
      case kSpace:
        if (!in_run && next_element()) break;
        if (c == '\n' && in_run && after_cr) {
          // A CR LF: the run keeps only what follows it.
          o = start + run_out;
          after_cr = false;
          if (data[i - 1] == '\r') {
            cut = i + 1;
            cut_out = written();
          }
        } else {
          space(c == '\t' ? std::string_view(" ") : std::string_view(data + i, 1));
          after_cr = c == '\r';
        }
        ++i;
        break;
      case kWide: {
        const Token wide = wide_space_at(text.substr(i));
        if (wide.found == Found::more && !final) return stop(false);
        if (wide.found == Found::known) {
          space(text.substr(i, wide.length));
          after_cr = false;
          i += wide.length;
          break;
        }
        // Any other whole character is plain text. A cut one is not: once a
        // tag or line break after it vanishes, its rest may follow and make
        // it white space.
        const Token character = character_at(text.substr(i));
        if (character.found == Found::more && !final) return stop(false);
        if (character.found != Found::known) return stop(true);
        in_run = false;
        put(text.substr(i, character.length));
        i += character.length;
        break;
      }
      case kLess: {
        const auto [token, tag] = tag_at(text.substr(i));
        if (token.found == Found::more && !final) return stop(false);
        if (token.found != Found::known) return stop(true);
        if (tag == Tag::opening) {
          opening_tag(i, token.length);
        } else {
          // A closing tag ends a run (which stays); the envelope and blank-line
          // tags vanish inside a run as outside it.
          i += token.length;
          if (tag == Tag::closing) {
            in_run = false;
            next_element();
          }
        }
        break;
      }
      case kAmpersand: {
        const auto [token, decoded] = reference_at(text.substr(i));
        if (token.found == Found::more && !final) return stop(false);
        if (token.found != Found::known) return stop(true);
        in_run = false;
        put(decoded);
        i += token.length;
        break;
      }
    }
  }
  if (!final) return stop(false);
  out.resize(written());
  return Stop{size, false, size};
}

// Where the stretch that holds something unknown at `from` can end: at the
// next byte that splits any text, or after the next opening F tag; none when
// the input ends first.
std::optional<std::size_t> stretch_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from + 1; i < text.size(); ++i) {
    if (kSplitters[static_cast<unsigned char>(text[i])]) return i;
    if (text[i] == '<') {
      const Token tag = numbered_at(text.substr(i), "<F", '>');
      if (tag.found == Found::known) return i + tag.length;
    }
  }
  return std::nullopt;
}

}  // namespace

void ResponseCleaner::feed(std::string_view piece, std::string& out) {
  if (pending_.empty()) {
    pending_ = clean(piece, false, out);
    return;
  }
  // What waits is joined with the piece's start only, which settles it (it
  // is about a line); from where that leaves off, the piece is cleaned where
  // it lies instead of copied.
  constexpr std::size_t kJoinBytes = 64 * 1024;
  const std::size_t head = std::min(piece.size(), kJoinBytes);
  pending_.append(piece.substr(0, head));
  pending_ = clean(pending_, false, out);
  if (head == piece.size()) return;
  if (pending_.size() <= head) {
    pending_ = clean(piece.substr(head - pending_.size()), false, out);
  } else {
    pending_.append(piece.substr(head));
    pending_ = clean(pending_, false, out);
  }
}

void ResponseCleaner::finish(std::string& out) {
  clean(pending_, true, out);
  pending_.clear();
  unknown_at_.reset();
}

std::string ResponseCleaner::clean(std::string_view text, bool final, std::string& out) {
  std::size_t at = 0;
  for (;;) {
    if (!unknown_at_) {
      const Stop stop = scan(text.substr(at), final, out);
      at += stop.cut;
      if (!stop.unknown) break;
      unknown_at_ = stop.unknown_at - stop.cut;
    }
    // Something unknown lies at unknown_at_ (from `at`): the steps take the
    // stretch that holds it.
    const std::string_view rest = text.substr(at);
    auto end = stretch_end(rest, *unknown_at_);
    if (!end) {
      if (!final) {
        unknown_at_ = std::max<std::size_t>(*unknown_at_, rest.size() - 1);
        break;
      }
      end = rest.size();
    }
    out += clean_by_steps(rest.substr(0, *end));
    at += *end;
    unknown_at_.reset();
  }
  return std::string(text.substr(at));
}

std::string clean_tally_response(std::string_view answer) {
  std::string cleaned;
  cleaned.reserve(answer.size());
  core::prefer_huge_pages(cleaned.data(), cleaned.capacity());
  ResponseCleaner cleaner;
  cleaner.feed(answer, cleaned);
  cleaner.finish(cleaned);
  return cleaned;
}

}  // namespace morvane::tally
