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
#include "core/text.hpp"
#include "tally/cleaning_blocks.hpp"
#include "tally/cleaning_bytes.hpp"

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
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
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

// Every step over the whole of `text`, in order: exact for any text, and the
// route of whatever the scanner below does not know.
std::string clean_by_steps(std::string_view piece) {
  std::string text(piece);
  text = core::replace_all(text, "<ENVELOPE>", "");
  text = core::replace_all(text, "</ENVELOPE>", "");
  text = core::replace_all(text, "<FLDBLANK></FLDBLANK>", "");
  replace_matches(text, "", space_before_line_break);
  text = core::replace_all(text, "\r\n", "");
  text = core::replace_all(text, "\t", " ");
  // Tags are handled before any reference is decoded, so a "&lt;F01>" in a
  // value can never become a tag.
  replace_matches(text, "", space_before_f_tag);
  replace_matches(text, "", numbered("</F", '>'));
  // F01 opens a record; F10, F100 and the rest only separate fields.
  text = core::replace_all(text, "<F01>", "\r\n");
  replace_matches(text, "\t", numbered("<F", '>'));
  text = core::replace_all(text, "&lt;", "<");
  text = core::replace_all(text, "&gt;", ">");
  text = core::replace_all(text, "&quot;", "\"");
  text = core::replace_all(text, "&apos;", "'");
  text = core::replace_all(text, "&tab;", "");
  replace_matches(text, "", numbered("&#", ';'));
  // Last, so "&amp;lt;" comes out as "&lt;": every reference decodes once.
  text = core::replace_all(text, "&amp;", "&");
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

bool is_ascii_space(char c) { return kClasses[static_cast<unsigned char>(c)] == kSpace; }

// The set bits of a word, counted in its register: baseline x86-64 has no
// instruction for it, and the library's count is a call.
int count_bits(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((bits * 0x0101010101010101) >> 56);
}

// Where the bytes that end plain text lie in a text, "events": white space
// (but white space right after white space), '<', '&' and the lead bytes of
// wide white space. A blank before a byte that is neither white space, '<'
// nor such a lead byte is plain: no step's match of white space ends there,
// as only tags and line breaks vanish before the white space is looked at,
// and no tag or reference holds a blank. So between two events lie plain
// text, or white space and then plain text, and the white space runs up to
// the next event where the byte before that is white space and the event is
// a '<'. They are found 64 bytes at a time and listed a window at a time, as
// the scanner reaches them, so that the scanner steps from one to the next
// without looking at the bytes in between.
class Events {
 public:
  explicit Events(std::string_view text) : text_(text) {}

  // The first event at or after `from`, the text's size for none. `taken`
  // is the caller's place in the window's list: a search starts there.
  std::size_t next(std::size_t from, std::size_t& taken) {
    if (from < base_) {
      fill(from);
      taken = 0;
    }
    for (;;) {
      while (taken > 0 && base_ + positions_[taken - 1] >= from) --taken;
      while (taken < count_ && base_ + positions_[taken] < from) ++taken;
      if (taken < count_) return base_ + positions_[taken];
      const std::size_t end = base_ + length_;
      if (end >= text_.size()) return text_.size();
      fill(std::max(from, end));
      taken = 0;
    }
  }

  // The next window is as small as the first again: the caller has moved
  // far ahead without the list and may stop soon.
  void start_small() { window_words_ = kFirstWords; }

  // The window's list, for a walk that steps through it itself: event k
  // lies at base() + positions()[k], for k < count().
  std::size_t base() const { return base_; }
  const std::uint32_t* positions() const { return positions_.data(); }
  std::size_t count() const { return count_; }

 private:
  // A window starts small, as the scanner may stop soon after it starts, and
  // doubles up to this.
  static constexpr std::size_t kFirstWords = 2;
  static constexpr std::size_t kMostWords = 64;

  // The bits of the 64 bytes at `at`, some past the text's end: those read as '<'.
  ByteBits classify_end(std::size_t at) const {
    std::array<char, 64> padded;
    padded.fill('<');
    if (at < text_.size()) std::memcpy(padded.data(), text_.data() + at, text_.size() - at);
    return classify_64(padded.data());
  }

  void fill(std::size_t at) {
    base_ = at;
    window_words_ = std::min(kMostWords, window_words_ * 2);
    length_ = std::min(text_.size() - at, window_words_ * 64);
    const std::size_t words = (length_ + 63) / 64;
    // One word more, for the byte after the window.
    std::array<ByteBits, kMostWords + 1> bits;
    const std::size_t whole = std::min(words + 1, (text_.size() - at) / 64);
    classify_words(text_.data() + at, whole, bits.data());
    for (std::size_t word = whole; word <= words; ++word) bits[word] = classify_end(at + 64 * word);
    const auto joins = [](const ByteBits& bits) { return bits.special & ~bits.ampersand; };
    std::uint64_t after_space = at > 0 && is_ascii_space(text_[at - 1]);
    count_ = 0;
    for (std::size_t word = 0; word < words; ++word) {
      const ByteBits& here = bits[word];
      const std::uint64_t before_join = (joins(here) >> 1) | (joins(bits[word + 1]) << 63);
      const std::uint64_t special = here.special & ~(here.blank & ~before_join);
      std::uint64_t events = special & ~(here.space & ((here.space << 1) | after_space));
      after_space = here.space >> 63;
      if (64 * (word + 1) > length_) events &= (std::uint64_t{1} << (length_ % 64)) - 1;
      // Eight places written whatever the count, as few words hold more.
      std::uint32_t* const listed = positions_.data() + count_;
      const auto offset = static_cast<std::uint32_t>(64 * word);
      const int count = count_bits(events);
      for (int k = 0; k < 8; ++k) {
        listed[k] = offset + std::countr_zero(events);
        events &= events - 1;
      }
      for (int k = 8; k < count; ++k) {
        listed[k] = offset + std::countr_zero(events);
        events &= events - 1;
      }
      count_ += count;
    }
  }

  std::string_view text_;
  std::size_t base_ = 0;
  std::size_t length_ = 0;  // bytes from base_ in the window
  std::size_t count_ = 0;
  std::size_t window_words_ = kFirstWords;
  std::array<std::uint32_t, 64 * kMostWords + 8> positions_;
};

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

// The length of the F tag that starts `open` ("<F" or "</F") at `p` when it
// has two ASCII digits, as Tally numbers its fields; 0 for any other. Reads
// the 8 bytes at `p`.
template <std::size_t N>
std::size_t usual_tag_length(const char* p, const char (&open)[N]) {
  constexpr std::size_t kOpen = N - 1;
  const char* digits = p + kOpen;
  const bool usual =
      std::memcmp(p, open, kOpen) == 0 && is_ascii_digit(digits[0]) && is_ascii_digit(digits[1]) && digits[2] == '>';
  return usual ? kOpen + 3 : 0;
}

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
      if (start.starts_with(text.substr(0, std::min(text.size(), start.size()))) && text.size() <= start.size()) {
        return kMore;
      }
    }
    return kUnknown;
  }
  return is_wide_space(text.data()) ? known(need) : kUnknown;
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

// What the opening F tag of `length` bytes at `tag` becomes, written at
// `to`: F01 starts a record, the others separate fields. Two bytes are
// written either way, the output moving on past one or both without a
// branch, as records are too few for a guess to pay. Returns the new end.
char* put_separator(char* to, const char* tag, std::size_t length) {
  const bool record = length == 5 && tag[2] == '0' && tag[3] == '1';
  to[0] = record ? '\r' : '\t';
  to[1] = '\n';
  return to + 1 + record;
}

// The bytes of a value the walk below copies at once.
constexpr std::size_t kAtOnce = 64;

// Where a walk over elements is: the input it has taken and the output
// written for it, the last cut and the output up to it, and its place in
// the events' window.
struct Walk {
  std::size_t at;
  char* to;
  std::size_t cut;
  char* cut_to;
  std::size_t taken;
};

// From a value's start, outside a run: the usual elements, one after
// another, stepping from event to event while 64 bytes (and a tag's 8 after
// them) can be read and written at once, before `end`. The value runs to the
// next event, copied 64 bytes at a time; a reference goes inside it; after
// the closing tag, the white space up to the next opening F tag vanishes
// with it. Anything else is left to the scanner. The walk has taken every
// event before where it is. Its state is in locals, as every byte written
// may otherwise be taken to change it. Where the processor has AVX-512, the
// elements are cleaned a block of bytes at a time first, and the walk goes
// on from where that stops.
Walk walk_elements(std::string_view text, Events& events, std::size_t end, Walk walk) {
#ifdef __SSE2__
  static const bool blocks = has_block_cleaning();
  if (blocks && walk.at < end) {
    const BlockCut block = clean_blocks(text.data() + walk.at, end - walk.at, walk.to);
    if (block.taken > 0) {
      events.start_small();
      walk.at += block.taken;
      walk.to += block.written;
      walk.cut = walk.at;
      walk.cut_to = walk.to;
    }
  }
#endif
  const char* const data = text.data();
  const char* const text_end = data + text.size();
  std::size_t at = walk.at;
  char* to = walk.to;
  std::size_t taken = walk.taken;
  std::size_t base = 0;
  const std::uint32_t* positions = nullptr;
  std::size_t count = 0;
  const auto search = [&](std::size_t from) {
    const std::size_t found = events.next(from, taken);
    base = events.base();
    positions = events.positions();
    count = events.count();
    return found;
  };
  const auto next_event = [&](std::size_t from) { return taken < count ? base + positions[taken] : search(from); };
  for (std::size_t event = search(at);; event = next_event(at)) {
    if (event >= end) break;
    std::memcpy(to, data + at, kAtOnce);
    for (std::size_t done = kAtOnce; done < event - at; done += kAtOnce) {
      std::memcpy(to + done, data + at + done, kAtOnce);
    }
    to += event - at;
    at = event;
    if (data[at] == '&') {
      const auto [token, decoded] = reference_at(text.substr(at));
      if (token.found != Found::known) break;
      to = std::copy(decoded.begin(), decoded.end(), to);
      at += token.length;
      ++taken;
      continue;
    }
    if (data[at] != '<') break;
    std::size_t length = usual_tag_length(data + at, "</F");
    if (length == 0) {
      const FTag closing = f_tag_at(data + at, text_end);
      if (!closing.closing) break;
      length = closing.length;
    }
    at += length;
    ++taken;
    event = next_event(at);
    if (event != at) break;
    if (is_ascii_space(data[event])) {
      ++taken;
      event = next_event(event + 1);
      if (event >= end || !is_ascii_space(data[event - 1])) break;
    }
    if (data[event] != '<') break;
    length = usual_tag_length(data + event, "<F");
    if (length == 0) {
      const FTag opening = f_tag_at(data + event, text_end);
      if (opening.length == 0 || opening.closing) break;
      length = opening.length;
    }
    to = put_separator(to, data + event, length);
    at = event + length;
    ++taken;
    walk.cut = at;
    walk.cut_to = to;
  }
  return {at, to, walk.cut, walk.cut_to, taken};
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
  Events events(text);
  std::size_t taken = 0;  // the scanner's place in the events' window
  // Written in place, a block at a time: no step of a regular stretch gives
  // more text than it takes, or more than three bytes for one thing; a
  // value's bytes are copied 64 at a time, and the output moves on past
  // those that are plain.
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kMostForOne = 3;
  char* start = nullptr;
  char* o = nullptr;
  std::size_t cut = 0;
  std::size_t cut_out = out.size();
  bool in_run = false;      // in a white-space run
  std::size_t run_out = 0;  // where the run's text starts in `out`
  bool after_cr = false;    // the run's last character was a CR
  std::size_t i = 0;
  std::size_t block_end = 0;
  std::size_t walk_end = 0;  // the walk over elements below reads and writes 64 bytes at once before this
  const auto next_block = [&] {
    const std::size_t written = o == nullptr ? out.size() : static_cast<std::size_t>(o - start);
    block_end = std::min(size, i + kBlock);
    walk_end = std::min(block_end, size >= kAtOnce + 8 ? size - kAtOnce - 8 + 1 : 0);
    out.resize(written + (block_end - i) + kAtOnce + kMostForOne);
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
  // goes.
  const auto opening_tag = [&](std::size_t at, std::size_t length) {
    if (in_run) o = start + run_out;
    in_run = false;
    o = put_separator(o, data + at, length);
    i = at + length;
    cut = i;
    cut_out = written();
  };
  // The usual elements, from a value's start outside a run.
  const auto elements = [&] {
    const Walk walk = walk_elements(text, events, walk_end, {i, o, cut, start + cut_out, taken});
    i = walk.at;
    o = walk.to;
    cut = walk.cut;
    cut_out = static_cast<std::size_t>(walk.cut_to - start);
    taken = walk.taken;
  };
  // Outside a run, the line break and indentation before an element (the
  // usual run) vanish whole with the element's tag, in one step: whether the
  // white space from i on ends in an opening F tag.
  const auto next_element = [&] {
    if (i + 1 >= size || !is_ascii_space(data[i])) return false;
    const std::size_t end = events.next(i + 1, taken);
    if (end == size || !is_ascii_space(data[end - 1]) || data[end] != '<') return false;
    const FTag tag = f_tag_at(data + end, data + size);
    if (tag.length == 0 || tag.closing) return false;
    opening_tag(end, tag.length);
    elements();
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
        // Plain text, single blanks and references: a value, up to the
        // block's end at most.
        while (i < block_end) {
          const std::size_t end = std::min(block_end, events.next(i, taken));
          o = std::copy(data + i, data + end, o);
          i = end;
          if (i == block_end || data[i] != '&') break;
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
          elements();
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
