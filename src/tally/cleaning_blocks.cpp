#include "tally/cleaning_blocks.hpp"
#include "tally/cleaning_bytes.hpp"

#ifdef __SSE2__

#include <cstdint>
#include <cstring>
#include <string_view>

#include <immintrin.h>

namespace morvane::tally {
namespace {

// The bits of a block's first `count` bytes (bit i for byte i), count < 64.
constexpr std::uint64_t low_bits(unsigned count) { return (std::uint64_t{1} << count) - 1; }

// A block's bytes are all looked at, but only those before this are
// cleaned: whatever starts before it (a tag of at most six bytes, a
// reference of at most eight, the byte after a white-space run) lies whole
// in the block.
constexpr unsigned kCleaned = 56;

// What a reference the cleaning decodes where it lies turns into: the '&'
// stays for &amp;, becomes one of kDecodedBytes, or goes with the rest.
enum Decoded : std::uint8_t { kToLess, kToGreater, kToQuote, kToApostrophe, kToSame, kToNothing };
constexpr char kDecodedBytes[] = {'<', '>', '"', '\''};

struct BlockDecoding {
  unsigned length;  // 0 for no reference
  Decoded decoded;
};

struct BlockReference {
  std::uint64_t word;  // its bytes as a little-endian word
  std::uint64_t mask;  // the word's bytes it has
  BlockDecoding decoding;
};

constexpr BlockReference block_reference(std::string_view text, Decoded decoded) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < text.size(); ++i) word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  const auto length = static_cast<unsigned>(text.size());
  return {word, low_bits(8 * length), {length, decoded}};
}

constexpr BlockReference kBlockReferences[] = {
    block_reference("&amp;", kToSame),   block_reference("&lt;", kToLess),         block_reference("&gt;", kToGreater),
    block_reference("&quot;", kToQuote), block_reference("&apos;", kToApostrophe), block_reference("&tab;", kToNothing),
};

// The reference that starts the 8 bytes of `word`: a named one, or "&#",
// one to five ASCII digits and ';' (dropped). Longer ones are left to the
// walk.
BlockDecoding reference_in(std::uint64_t word) {
  for (const BlockReference& reference : kBlockReferences) {
    if ((word & reference.mask) == reference.word) return reference.decoding;
  }
  const auto byte = [&](unsigned i) { return static_cast<char>(word >> (8 * i)); };
  if (byte(0) != '&' || byte(1) != '#') return {0, kToNothing};
  unsigned end = 2;
  while (end < 7 && byte(end) >= '0' && byte(end) <= '9') ++end;
  return {end > 2 && byte(end) == ';' ? end + 1 : 0, kToNothing};
}

// Per block of 64 bytes, bit masks of the bytes that matter; from them the
// tags (a '<', then "F" or "/F", two digits and '>'), the white-space runs
// that vanish (those right before an opening tag: the byte after a run is
// found by adding its first bit, and the runs whose byte after is a tag's
// '<' are taken back to their first bits with pext and pdep), and so the
// bytes that stay. Those are changed where they become other bytes and
// packed together with one compress. A block ends early where a tag,
// reference or run would reach past kCleaned, so that the next one starts
// with it whole; a run longer than that is left to the caller's walk.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")]] BlockCut clean_blocks_avx512(const char* text,
                                                                                             std::size_t end,
                                                                                             char* out) {
  BlockCut cut{0, 0};
  std::size_t at = 0;
  char* to = out;
  // The bytes compared with, in every lane: set once here, as the compiler
  // would build them again for every block.
  const __m512i less_bytes = _mm512_set1_epi8('<');
  const __m512i slash_bytes = _mm512_set1_epi8('/');
  const __m512i f_bytes = _mm512_set1_epi8('F');
  const __m512i greater_bytes = _mm512_set1_epi8('>');
  const __m512i zero_bytes = _mm512_set1_epi8('0');
  const __m512i one_bytes = _mm512_set1_epi8('1');
  const __m512i ten_bytes = _mm512_set1_epi8(10);
  const __m512i ampersand_bytes = _mm512_set1_epi8('&');
  const __m512i tab_bytes = _mm512_set1_epi8('\t');
  const __m512i cr_bytes = _mm512_set1_epi8('\r');
  const __m512i lf_bytes = _mm512_set1_epi8('\n');
  const __m512i blank_bytes = _mm512_set1_epi8(' ');
  const __m512i five_bytes = _mm512_set1_epi8(5);
  const __m512i c2_bytes = _mm512_set1_epi8(static_cast<char>(0xC2));
  const __m512i e1_bytes = _mm512_set1_epi8(static_cast<char>(0xE1));
  const __m512i three_bytes = _mm512_set1_epi8(3);
  while (at < end) {
    const char* const p = text + at;
    const __m512i bytes = _mm512_loadu_si512(p);
    const std::uint64_t less = _mm512_cmpeq_epi8_mask(bytes, less_bytes);
    const std::uint64_t slash = _mm512_cmpeq_epi8_mask(bytes, slash_bytes);
    const std::uint64_t f = _mm512_cmpeq_epi8_mask(bytes, f_bytes);
    const std::uint64_t greater = _mm512_cmpeq_epi8_mask(bytes, greater_bytes);
    const std::uint64_t zero = _mm512_cmpeq_epi8_mask(bytes, zero_bytes);
    const std::uint64_t one = _mm512_cmpeq_epi8_mask(bytes, one_bytes);
    const std::uint64_t digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, zero_bytes), ten_bytes);
    const std::uint64_t ampersand = _mm512_cmpeq_epi8_mask(bytes, ampersand_bytes);
    const std::uint64_t tab = _mm512_cmpeq_epi8_mask(bytes, tab_bytes);
    const std::uint64_t line_break = _mm512_cmpeq_epi8_mask(bytes, cr_bytes) | _mm512_cmpeq_epi8_mask(bytes, lf_bytes);
    // '\t' to '\r' and the blank; the lead bytes of wide white space, 0xC2 and 0xE1 to 0xE3.
    const std::uint64_t space = _mm512_cmpeq_epi8_mask(bytes, blank_bytes) |
                                _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, tab_bytes), five_bytes);
    const std::uint64_t wide =
        _mm512_cmpeq_epi8_mask(bytes, c2_bytes) | _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, e1_bytes), three_bytes);

    // Where the tags start; F01 opens a record.
    const std::uint64_t opening = less & f >> 1 & digit >> 2 & digit >> 3 & greater >> 4;
    const std::uint64_t closing = less & slash >> 1 & f >> 2 & digit >> 3 & digit >> 4 & greater >> 5;
    const std::uint64_t record = opening & zero >> 2 & one >> 3;

    // Where a tag, or else a run, reaches past kCleaned, the block ends at its
    // start; without branches, as one of them does in about every other block.
    const std::uint64_t run_starts = space & ~(space << 1);
    const std::uint64_t tag_across = (opening & low_bits(kCleaned) & ~low_bits(kCleaned - 4)) |
                                     (closing & low_bits(kCleaned) & ~low_bits(kCleaned - 5));
    const auto tag_start = static_cast<unsigned>(__builtin_ctzll(tag_across | std::uint64_t{1} << kCleaned));
    const auto run_start =
        63 - static_cast<unsigned>(__builtin_clzll((run_starts & low_bits(kCleaned)) | std::uint64_t{1}));
    unsigned cleaned = (space >> (kCleaned - 1) & 3) == 3 ? run_start : tag_start;
    const std::uint64_t after_runs = space + run_starts;  // a run up to the block's end drops out
    const std::uint64_t before_tags = after_runs & opening;
    const std::uint64_t vanishing = before_tags - _pdep_u64(_pext_u64(before_tags, after_runs), run_starts);

    // Closing tags go whole, opening ones but their first byte (two for F01).
    std::uint64_t gone = closing * 0x3F | opening * 0x1C | (opening & ~record) << 1 | vanishing;
    std::uint64_t unknown = 0;
    std::uint64_t decoded[kToSame] = {};
    for (std::uint64_t references = ampersand & low_bits(cleaned); references != 0; references &= references - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(references));
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      const BlockDecoding found = reference_in(word);
      if (found.length == 0) {
        unknown |= std::uint64_t{1} << i;
        break;
      }
      if (i + found.length > cleaned) {
        cleaned = i;
        break;
      }
      gone |= (low_bits(found.length) & ~std::uint64_t{found.decoded != kToNothing}) << i;
      if (found.decoded < kToSame) decoded[found.decoded] |= std::uint64_t{1} << i;
    }
    // A character of more than one byte whose lead byte may start wide white
    // space is plain text when it is whole and is no white space.
    for (std::uint64_t leads = wide & low_bits(cleaned); leads != 0; leads &= leads - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(leads));
      const auto follows = [&](unsigned at) { return (static_cast<unsigned char>(p[at]) & 0xC0) == 0x80; };
      const bool whole = follows(i + 1) && (static_cast<unsigned char>(p[i]) == 0xC2 || follows(i + 2));
      if (!whole || is_wide_space(p + i)) {
        unknown |= std::uint64_t{1} << i;
        break;
      }
    }
    // Anything else among the bytes cleaned, and a run with a line break that
    // stays. What follows them may still change the last of them (a run
    // that a wide space joins), but only up to the last cut is given out,
    // and a block that meets such a thing first gives out none of its own.
    unknown |= ((less & ~(opening | closing)) | (space & ~vanishing & line_break)) & low_bits(cleaned);
    const std::uint64_t cuts = opening << 5;
    bool last = false;
    if (unknown != 0) {
      const std::uint64_t cuts_before = cuts & low_bits(static_cast<unsigned>(__builtin_ctzll(unknown)) + 1);
      if (cuts_before == 0) break;
      cleaned = 63 - static_cast<unsigned>(__builtin_clzll(cuts_before));
      last = true;
    }
    if (cleaned == 0) break;

    __m512i changed = _mm512_mask_mov_epi8(bytes, tab, blank_bytes);
    changed = _mm512_mask_mov_epi8(changed, opening & ~record, tab_bytes);
    changed = _mm512_mask_mov_epi8(changed, record, cr_bytes);
    changed = _mm512_mask_mov_epi8(changed, record << 1, lf_bytes);
    for (unsigned k = 0; k < kToSame; ++k) {
      changed = _mm512_mask_mov_epi8(changed, decoded[k], _mm512_set1_epi8(kDecodedBytes[k]));
    }
    const std::uint64_t kept = ~gone & low_bits(cleaned);
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(kept, changed));
    if (const std::uint64_t passed = cuts & low_bits(cleaned + 1); passed != 0) {
      const auto last_cut = 63 - static_cast<unsigned>(__builtin_clzll(passed));
      cut = {at + last_cut, static_cast<std::size_t>(to - out) + _mm_popcnt_u64(kept & low_bits(last_cut))};
    }
    to += _mm_popcnt_u64(kept);
    at += cleaned;
    if (last) break;
  }
  return cut;
}

}  // namespace

bool has_block_cleaning() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

BlockCut clean_blocks(const char* text, std::size_t end, char* out) { return clean_blocks_avx512(text, end, out); }

}  // namespace morvane::tally

#endif
