#pragma once

// The usual elements of an answer cleaned a block of bytes at a time with
// AVX-512, where the processor has it: cleaning.cpp's walk over elements
// hands them here first and goes on from where this stops.

#include <cstddef>

namespace morvane::tally {

#ifdef __SSE2__

// Where clean_blocks stopped: the input taken, up to a cut (just after an
// opening F tag), and the output written for it.
struct BlockCut {
  std::size_t taken;
  std::size_t written;
};

// Whether this processor can run clean_blocks: AVX-512 BW and VBMI2, BMI2.
bool has_block_cleaning();

// Cleans `text` from a value's start (the byte before it, if any, is no
// white space) while the text is regular: F tags with two ASCII digits,
// the named references and decimal ones of up to five ASCII digits, whole
// characters beyond ASCII but for white space, ASCII white space, and
// white-space runs with CR or LF only where they vanish. Stops at
// the last cut before anything else or, once it reaches `end`, at the last
// cut it passed; {0, 0} for none. For each place p before `end` it reads the
// 64 bytes from text + p and writes 64 bytes from where its output has got
// to, which is never past out + p.
BlockCut clean_blocks(const char* text, std::size_t end, char* out);

#endif

}  // namespace morvane::tally
