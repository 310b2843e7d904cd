#pragma once
// Values as Tally writes them inside its report answers: texts carry XML
// character references, figures carry Tally's own minus sign, digit grouping
// and units. Every report parser reads its texts and figures through these.

#include <string>
#include <string_view>

namespace morvane::reports {

// The text with its XML references decoded: the five named ones (&amp; &lt;
// &gt; &quot; &apos;) and character references (&#65; or &#x41;). Each
// reference decodes once ("&amp;lt;" gives "&lt;"); an unknown or unfinished
// reference, or one that names no character (0, a surrogate, beyond
// U+10FFFF), stays as written.
std::string decode_references(std::string_view text);
// The same, without a copy: `text` itself when it holds no reference, else
// `buffer`, which holds the decoded text.
std::string_view decode_references(std::string_view text, std::string& buffer);

// A figure in the form a number reader takes: Tally's "(-)" before a
// negative figure becomes "-", the commas that group the digits of its whole
// part (Indian "1,23,456.00" or Western "123,456.00") go, and so does a unit
// word after it ("45 days"; "Dr" and "Cr" are marks, not units). A text in
// any other form comes back as it stands, so it reads, or fails to read, as
// it always has.
std::string plain_figure(std::string_view text);
// The same, without a copy: a part of `text` when only blanks, a unit or
// nothing goes, `text` when it stays, else `buffer`, which holds the figure.
std::string_view plain_figure(std::string_view text, std::string& buffer);

}  // namespace morvane::reports
