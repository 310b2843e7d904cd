#pragma once

// The classes of bytes that the answer cleaning (cleaning.cpp) looks for,
// found 64 bytes at a time as bit masks: with SSE2 on every x86-64, with
// AVX2 where the processor has it, a byte at a time elsewhere. Every path
// gives the same bits.

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace morvane::tally {

// Bit i for byte i of 64.
struct ByteBits {
  std::uint64_t special;    // what ends plain text: white space, '<', '&', the lead bytes of wide white space
  std::uint64_t space;      // ASCII white space: '\t' to '\r' and the blank
  std::uint64_t blank;      // ' '
  std::uint64_t ampersand;  // '&'

  bool operator==(const ByteBits&) const = default;
};

// The lead bytes of U+0085 and up among Unicode's white space: 0xC2, 0xE1 to 0xE3.
inline ByteBits classify_64_bytewise(const char* p) {
  ByteBits bits{0, 0, 0, 0};
  for (unsigned at = 0; at < 64; ++at) {
    const auto c = static_cast<unsigned char>(p[at]);
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    const bool wide = c == 0xC2 || (c >= 0xE1 && c <= 0xE3);
    bits.special |= std::uint64_t{space || wide || c == '<' || c == '&'} << at;
    bits.space |= std::uint64_t{space} << at;
    bits.blank |= std::uint64_t{c == ' '} << at;
    bits.ampersand |= std::uint64_t{c == '&'} << at;
  }
  return bits;
}

// Whether the bytes at `p`, from a lead byte of wide white space, are such
// a character: U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F or U+3000. Reads the byte after 0xC2, the two after the others.
inline bool is_wide_space(const char* p) {
  const auto byte = [&](int i) { return static_cast<unsigned char>(p[i]); };
  switch (byte(0)) {
    case 0xC2:
      return byte(1) == 0x85 || byte(1) == 0xA0;
    case 0xE1:
      return byte(1) == 0x9A && byte(2) == 0x80;
    case 0xE2:
      return (byte(1) == 0x80 && byte(2) >= 0x80 &&
              (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF)) ||
             (byte(1) == 0x81 && byte(2) == 0x9F);
    default:  // 0xE3
      return byte(1) == 0x80 && byte(2) == 0x80;
  }
}

#ifdef __SSE2__

inline ByteBits classify_64_sse2(const char* p) {
  ByteBits bits{0, 0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const auto within = [&](char low, int count) {  // bytes in [low, low + count]
      const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
      return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(count))), offset);
    };
    const __m128i blank = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
    const __m128i space = _mm_or_si128(blank, within('\t', '\r' - '\t'));
    const __m128i wide =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC2))), within(static_cast<char>(0xE1), 2));
    const __m128i ampersand = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'));
    const __m128i markup = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')), ampersand);
    const __m128i special = _mm_or_si128(_mm_or_si128(space, wide), markup);
    const auto mask = [&](__m128i lanes) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(lanes))) << (16 * part);
    };
    bits.special |= mask(special);
    bits.space |= mask(space);
    bits.blank |= mask(blank);
    bits.ampersand |= mask(ampersand);
  }
  return bits;
}

// Written out without lambdas, as they would not have AVX2.
[[gnu::target("avx2")]] inline ByteBits classify_64_avx2(const char* p) {
  ByteBits bits{0, 0, 0, 0};
  for (int half = 0; half < 2; ++half) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
    // '\t' to '\r', and 0xE1 to 0xE3: bytes whose distance from the first is at most 4, or 2.
    const __m256i from_tab = _mm256_sub_epi8(bytes, _mm256_set1_epi8('\t'));
    const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(from_tab, _mm256_set1_epi8('\r' - '\t')), from_tab);
    const __m256i from_e1 = _mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xE1)));
    const __m256i e1_to_e3 = _mm256_cmpeq_epi8(_mm256_min_epu8(from_e1, _mm256_set1_epi8(2)), from_e1);
    const __m256i blank = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' '));
    const __m256i space = _mm256_or_si256(blank, controls);
    const __m256i wide = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xC2))), e1_to_e3);
    const __m256i ampersand = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('&'));
    const __m256i markup = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('<')), ampersand);
    const __m256i special = _mm256_or_si256(_mm256_or_si256(space, wide), markup);
    const int shift = 32 * half;
    bits.special |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(special))} << shift;
    bits.space |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(space))} << shift;
    bits.blank |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(blank))} << shift;
    bits.ampersand |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(ampersand))} << shift;
  }
  return bits;
}

// `words` words of 64 bytes from `p` into `bits`, on each path.
inline void classify_words_sse2(const char* p, std::size_t words, ByteBits* bits) {
  for (std::size_t word = 0; word < words; ++word) bits[word] = classify_64_sse2(p + 64 * word);
}

[[gnu::target("avx2")]] inline void classify_words_avx2(const char* p, std::size_t words, ByteBits* bits) {
  for (std::size_t word = 0; word < words; ++word) bits[word] = classify_64_avx2(p + 64 * word);
}

inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }

#endif

// One word, the text's last (padded); and whole words on the fastest path
// this processor has.
inline ByteBits classify_64(const char* p) {
#ifdef __SSE2__
  return classify_64_sse2(p);
#else
  return classify_64_bytewise(p);
#endif
}

inline void classify_words(const char* p, std::size_t words, ByteBits* bits) {
#ifdef __SSE2__
  static const bool avx2 = has_avx2();
  if (avx2) {
    classify_words_avx2(p, words, bits);
  } else {
    classify_words_sse2(p, words, bits);
  }
#else
  for (std::size_t word = 0; word < words; ++word) bits[word] = classify_64_bytewise(p + 64 * word);
#endif
}

}  // namespace morvane::tally
