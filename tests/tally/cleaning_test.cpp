#include "tally/cleaning.hpp"
#include "tally/cleaning_blocks.hpp"
#include "tally/cleaning_bytes.hpp"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace morvane::tally {
namespace {

struct Case {
  const char* label;
  std::string answer;
  std::string expected;
};

void expect_cleaned(const Case& c) {
  SCOPED_TRACE(c.label);
  EXPECT_EQ(clean_tally_response(c.answer), c.expected);
}

TEST(ResponseCleaning, RecordsAndFieldsFromTheElementLayout) {
  const Case cases[] = {
      {"two objects of three fields, indented, one element a line",
       "<ENVELOPE>\r\n"
       "  <F01>Cash</F01>\r\n  <F02>Assets</F02>\r\n  <F03>12.50</F03>\r\n"
       "  <F01>Bank</F01>\r\n  <F02>Assets</F02>\r\n  <F03>-3</F03>\r\n"
       "</ENVELOPE>\r\n",
       "\r\nCash\tAssets\t12.50\r\nBank\tAssets\t-3"},
      {"blank explode-line elements between objects vanish",
       "<ENVELOPE>\r\n <FLDBLANK></FLDBLANK>\r\n <F01>a</F01>\r\n <F02>b</F02>\r\n"
       " <FLDBLANK></FLDBLANK>\r\n <FLDBLANK></FLDBLANK>\r\n <F01>c</F01>\r\n <F02>d</F02>\r\n</ENVELOPE>",
       "\r\na\tb\r\nc\td"},
      {"an empty second element gives two tabs in a row", "<F01>a</F01><F02></F02><F03>c</F03>", "\r\na\t\tc"},
      {"F10 and F100 separate fields, only F01 starts a record", "<F01>a</F01><F10>b</F10><F100>c</F100><F010>d</F010>",
       "\r\na\tb\tc\td"},
      {"only the envelope", "<ENVELOPE>\r\n</ENVELOPE>\r\n", ""},
      {"no F01 element: no record", "<ENVELOPE><LINEERROR>Could not find Report</LINEERROR></ENVELOPE>",
       "<LINEERROR>Could not find Report</LINEERROR>"},
      {"line feeds without carriage returns between elements", "<F01>a</F01>\n    <F02>b</F02>\n", "\r\na\tb\n"},
      // Unicode white space counts, vertical tab and no-break spaces too.
      {"Unicode white space before an F tag",
       "<F01>a</F01>\v<F02>b</F02>\u00A0\u3000<F03>c</F03>\u2028\u0085<F04>d</F04>", "\r\na\tb\tc\td"},
      {"Arabic-Indic digits are decimal digits of a tag", "<F01>a</F01><F\u0661\u0662>b</F\u0661\u0662>", "\r\na\tb"},
  };
  for (const Case& c : cases) expect_cleaned(c);
}

TEST(ResponseCleaning, WhiteSpaceInsideValues) {
  const Case cases[] = {
      {"a tab in a value becomes a blank", "<F01>a\tb</F01><F02>\t</F02>", "\r\na b\t "},
      {"a line break inside a value goes with the white space before it", "<F01>line one  \r\n  line two</F01>",
       "\r\nline one  line two"},
      {"Unicode white space before a line break goes too", "<F01>x\u2003\u00A0\r\ny</F01>", "\r\nxy"},
      {"a line break with no white space before it goes alone", "<F01>x\r\ny</F01>", "\r\nxy"},
      {"blanks at the start of a value stay, those before the next tag go", "<F01>  x</F01>   <F02>  y  </F02>",
       "\r\n  x\t  y  "},
      {"white space before a non-F tag stays", "<F01>x</F01>  <G>y</G>", "\r\nx  <G>y</G>"},
  };
  for (const Case& c : cases) expect_cleaned(c);
}

TEST(ResponseCleaning, ReferencesDecodeExactlyOnce) {
  const Case cases[] = {
      {"ampersand", "<F01>A &amp; B</F01>", "\r\nA & B"},
      {"escaped reference comes out as the reference", "<F01>&amp;lt;</F01><F02>&amp;amp;</F02>", "\r\n&lt;\t&amp;"},
      {"the named references", "<F01>&lt;b&gt; &quot;q&quot; &apos;s&apos;</F01>", "\r\n<b> \"q\" 's'"},
      {"decimal character references are dropped", "<F01>x&#13;&#10;y</F01><F02>&#4;</F02>", "\r\nxy\t"},
      {"non-ASCII decimal digits in a character reference", "<F01>x&#\u0661\u0663;y</F01>", "\r\nxy"},
      {"hexadecimal references are left alone", "<F01>&#x41;</F01>", "\r\n&#x41;"},
      {"&tab; is dropped", "<F01>a&tab;b</F01>", "\r\nab"},
      {"an escaped tag in a value is never a tag", "<F01>&lt;F01&gt;x&lt;/F02&gt;</F01><F02>y</F02>",
       "\r\n<F01>x</F02>\ty"},
      {"an escaped character reference survives as text", "<F01>&amp;#13;</F01>", "\r\n&#13;"},
  };
  for (const Case& c : cases) expect_cleaned(c);
}

// The cleaning as RE2 did it, the five patterns verbatim and the fixed texts
// quoted: the reference the hand-written scanners must match byte for byte.
std::string clean_with_re2(std::string text) {
  static const std::string w =
      R"([\t\n\v\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
  struct Step {
    RE2 pattern;
    const char* rewrite;
  };
  static const Step steps[] = {
      {RE2::QuoteMeta("<ENVELOPE>"), ""},
      {RE2::QuoteMeta("</ENVELOPE>"), ""},
      {RE2::QuoteMeta("<FLDBLANK></FLDBLANK>"), ""},
      {w + "+\r\n", ""},
      {RE2::QuoteMeta("\r\n"), ""},
      {RE2::QuoteMeta("\t"), " "},
      {w + "+<F", "<F"},
      {R"(</F\p{Nd}+>)", ""},
      {RE2::QuoteMeta("<F01>"), "\r\n"},
      {R"(<F\p{Nd}+>)", "\t"},
      {RE2::QuoteMeta("&lt;"), "<"},
      {RE2::QuoteMeta("&gt;"), ">"},
      {RE2::QuoteMeta("&quot;"), "\""},
      {RE2::QuoteMeta("&apos;"), "'"},
      {RE2::QuoteMeta("&tab;"), ""},
      {R"(&#\p{Nd}+;)", ""},
      {RE2::QuoteMeta("&amp;"), "&"},
  };
  for (const Step& step : steps) RE2::GlobalReplace(&text, step.pattern, step.rewrite);
  return text;
}

TEST(ResponseCleaning, AgreesWithTheRegularExpressionsOnRandomAnswers) {
  // Pieces that meet at the scanners' edges: tags and references whole, cut
  // and without digits, digits of other scripts (U+0663, U+FF11), CR without
  // LF, white space of one to three bytes up to U+200A and U+200B just past
  // it, a cut U+3000 and an invalid byte.
  const std::string pieces[] = {
      "<F01>",  "</F02>", "<F1",    "<F\u0663>", "</F",        "<F",          "&#",
      "7",      "\u0663", "\uFF11", ">",         ";",          "&#13;",       "&#x;",
      "\r\n",   "\r",     "\n",     " ",         "\t",         "\v",          "\u00A0",
      "\u3000", "\u0085", "\u200A", "\u200B",    "\xE3\x80",   "\xFF",        "a",
      "<",      "&amp;",  "&lt;",   "&tab;",     "<ENVELOPE>", "</ENVELOPE>", "<FLDBLANK></FLDBLANK>"};
  std::mt19937 random(20240611);
  for (int n = 0; n < 20000; ++n) {
    std::string answer;
    for (std::size_t count = random() % 24; count > 0; --count) answer += pieces[random() % std::size(pieces)];
    ASSERT_EQ(clean_tally_response(answer), clean_with_re2(answer)) << testing::PrintToString(answer);
  }
}

TEST(ResponseCleaning, PiecesAsTheyArriveGiveTheWholeAnswersText) {
  // The pieces of the test above and more that stop the one-pass scanner or
  // make it wait: tags and references cut anywhere, lone bytes of wide white
  // space, bytes that split any text ('c') and names that almost are tags.
  const std::string pieces[] = {"<F01>",
                                "</F02>",
                                "<F1",
                                "<F\u0663>",
                                "</F",
                                "<F",
                                "&#",
                                "7",
                                "\u0663",
                                ">",
                                ";",
                                "&#13;",
                                "\r\n",
                                "\r",
                                "\n",
                                " ",
                                "\t",
                                "\u00A0",
                                "\u3000",
                                "\u2028",
                                "\u205F",
                                "\u1680",
                                "\u0085",
                                "\xE3\x80",
                                "\xE2",
                                "\xC2",
                                "\x80",
                                "\xFF",
                                "a",
                                "c",
                                "<",
                                "&",
                                "&amp;",
                                "&lt;",
                                "&gt;",
                                "&quot;",
                                "&apos;",
                                "&tab;",
                                "&am",
                                "<ENVELOPE>",
                                "</ENVELOPE>",
                                "<ENVEL",
                                "<FLDBLANK>",
                                "</FLDBLANK>",
                                "<FLDBLANK></FLDBLANK>",
                                "<F01>Cash</F01>\r\n  "};
  std::mt19937 random(20261217);
  for (int n = 0; n < 20000; ++n) {
    std::string answer;
    for (std::size_t count = random() % 32; count > 0; --count) answer += pieces[random() % std::size(pieces)];
    const std::string expected = clean_with_re2(answer);
    ASSERT_EQ(clean_tally_response(answer), expected) << testing::PrintToString(answer);
    ResponseCleaner cleaner;
    std::string cleaned;
    for (std::size_t at = 0; at < answer.size();) {
      const std::size_t size = 1 + random() % 8;
      cleaner.feed(std::string_view(answer).substr(at, size), cleaned);
      at += size;
    }
    cleaner.finish(cleaned);
    ASSERT_EQ(cleaned, expected) << testing::PrintToString(answer);
  }
}

// Answers of a few hundred kilobytes, regular lines with the odd piece of
// the tests above between them and one value longer than a block: the
// scanner writes its output a block at a time and sixteen bytes at once, so
// lines must come out alike wherever a block ends, whole or fed in pieces of
// any size.
TEST(ResponseCleaning, LongAnswersAgreeWithTheRegularExpressionsAcrossBlocks) {
  const std::string values[] = {"Cash",
                                "Party 7 &amp; Sons",
                                "Caf\u00E9 \u20B9 12.50",
                                "",
                                "a  b",
                                "x\ty",
                                "0123456789abcdefghij0123456789",
                                "&lt;F01&gt;",
                                "\u00A0lead",
                                "trail\u3000"};
  const std::string pieces[] = {"<F1",    "</F",      "&#",   "\r", "\n", " ",          "\t",
                                "\u00A0", "\xE3\x80", "\xFF", "<",  "&",  "<ENVELOPE>", "<FLDBLANK></FLDBLANK>",
                                "c"};
  std::mt19937 random(20250315);
  for (int n = 0; n < 12; ++n) {
    std::string answer = "<ENVELOPE>\r\n";
    const std::size_t long_value_at = random() % 200'000;
    while (answer.size() < 300'000) {
      if (answer.size() >= long_value_at && answer.size() < long_value_at + 100) {
        answer += "<F02>" + std::string(70'000 + random() % 1000, 'v') + "</F02>\r\n";
      }
      const int field = 1 + static_cast<int>(random() % 12);
      answer += fmt::format("{}<F{:02}>{}</F{:02}>\r\n", std::string(random() % 4, ' '), field,
                            values[random() % std::size(values)], field);
      if (random() % 50 == 0) answer += pieces[random() % std::size(pieces)];
    }
    answer += "</ENVELOPE>\r\n";
    const std::string expected = clean_with_re2(answer);
    ASSERT_EQ(clean_tally_response(answer), expected) << "answer " << n;
    ResponseCleaner cleaner;
    std::string cleaned;
    for (std::size_t at = 0; at < answer.size();) {
      const std::size_t size = random() % 2 == 0 ? 1 + random() % 64 : 1 + random() % 100'000;
      cleaner.feed(std::string_view(answer).substr(at, size), cleaned);
      at += size;
    }
    cleaner.finish(cleaned);
    ASSERT_EQ(cleaned, expected) << "answer " << n;
  }
}

// Answers of a few kilobytes, line after line of elements with the odd
// stray piece in the indentation, the tags and the values: the scanner steps
// over regular lines from one byte that ends plain text to the next, a value
// 64 bytes at a time, and finds those bytes a window at a time (from 256
// bytes, doubling), so runs of white space longer than 64 bytes, values of
// 60 to 200 bytes, single blanks next to references, tags and wide
// characters, and every window's edge must come out as the regular
// expressions have them, whole and fed in pieces of any size.
TEST(ResponseCleaning, ManyLinesAgreeWithTheRegularExpressionsAcrossTheScannersEdges) {
  const std::string indentation[] = {" ", "  ", "\t", "\r\n", "\n", "\v", "\r", "\u00A0", "\u3000", "x", "&amp;"};
  const std::string tags[] = {"<F01>",      "<F02>",     "<F11>", "<F1>",
                              "<F100>",     "<F\u0663>", "<F",    "<FLDBLANK></FLDBLANK>",
                              "<ENVELOPE>", "</F02>",    "<G>"};
  const std::string value_pieces[] = {"Cash",    "a",          "0123456789", " ",      "  ",     " &amp; ", "&amp;",
                                      "&lt;",    "&#13;",      "&#x41;",     "&",      " &",     "& ",      "\t",
                                      "\x01",    "\x1F",       "\x7F",       "\u00E9", "\u20B9", " \u20B9", "\u2003",
                                      " \u00A0", "\u0663",     "\xE2\x80",   "\xFF",   " <",     "\r\n",    " \r\n ",
                                      "</F",     "<ENVELOPE>", "x y z"};
  std::mt19937 random(20251218);
  const auto pick = [&](const auto& list) -> const std::string& { return list[random() % std::size(list)]; };
  for (int n = 0; n < 300; ++n) {
    std::string answer;
    const std::size_t size = 200 + random() % 6000;
    while (answer.size() < size) {
      for (std::size_t white = random() % 4 == 0 ? random() % 90 : 2 + random() % 4; white > 0; --white) {
        answer += random() % 40 == 0 ? pick(indentation) : std::string(1, " \r\n\t"[random() % 4]);
      }
      const int field = 1 + static_cast<int>(random() % 12);
      answer += random() % 30 == 0 ? pick(tags) : fmt::format("<F{:02}>", field);
      // Mostly plain values of any length up to about 200 bytes.
      const std::size_t length = random() % 3 == 0 ? 55 + random() % 150 : random() % 20;
      for (std::string value; value.size() < length;) {
        if (random() % 6 == 0) {
          value += pick(value_pieces);
        } else {
          value += static_cast<char>('A' + random() % 26);
        }
        if (value.size() >= length) answer += value;
      }
      answer += random() % 30 == 0 ? pick(tags) : fmt::format("</F{:02}>", field);
    }
    const std::string expected = clean_with_re2(answer);
    ASSERT_EQ(clean_tally_response(answer), expected) << testing::PrintToString(answer);
    ResponseCleaner cleaner;
    std::string cleaned;
    for (std::size_t at = 0; at < answer.size();) {
      const std::size_t piece = random() % 2 == 0 ? 1 + random() % 16 : 1 + random() % 3000;
      cleaner.feed(std::string_view(answer).substr(at, piece), cleaned);
      at += piece;
    }
    cleaner.finish(cleaned);
    ASSERT_EQ(cleaned, expected) << testing::PrintToString(answer);
  }
}

#ifdef __SSE2__

// The whole answer's text, and the same fed in pieces of up to `most` bytes,
// as the regular expressions have it.
void expect_whole_and_pieces_agree(const std::string& answer, std::mt19937& random, std::size_t most) {
  const std::string expected = clean_with_re2(answer);
  EXPECT_EQ(clean_tally_response(answer), expected) << testing::PrintToString(answer);
  ResponseCleaner cleaner;
  std::string cleaned;
  for (std::size_t at = 0; at < answer.size();) {
    const std::size_t size = 1 + random() % most;
    cleaner.feed(std::string_view(answer).substr(at, size), cleaned);
    at += size;
  }
  cleaner.finish(cleaned);
  EXPECT_EQ(cleaned, expected) << testing::PrintToString(answer);
}

bool opening_tag_ends_at(std::string_view text, std::size_t end) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return end >= 5 && text.substr(end - 5, 2) == "<F" && digit(end - 3) && digit(end - 2) && text[end - 1] == '>';
}

// clean_blocks over `text` from its start: what it takes ends just after an
// opening tag, and what it writes is the regular expressions' text of that.
// Returns what it takes.
std::size_t expect_blocks_agree(const std::string& text) {
  std::string out(text.size() + 64, '\0');
  const BlockCut cut = clean_blocks(text.data(), text.size() >= 64 ? text.size() - 63 : 0, out.data());
  EXPECT_TRUE(cut.taken == 0 || (cut.taken <= text.size() && opening_tag_ends_at(text, cut.taken)))
      << cut.taken << " of " << testing::PrintToString(text);
  EXPECT_EQ(out.substr(0, cut.written), clean_with_re2(text.substr(0, cut.taken))) << testing::PrintToString(text);
  return cut.taken;
}

// The block cleaning, where the processor has it: lines of elements from a
// value's start with stray pieces it does not know (and must stop before)
// at every place of the first blocks and at random further on, so that
// tags, references and white-space runs lie across its 64-byte loads and
// the 56 bytes of each it cleans. Up to where it stops its text is the
// regular expressions', and so is the whole cleaner's, whole and in pieces;
// on regular text it stops only at its end or at a run too long for a block.
TEST(ResponseCleaning, BlocksAgreeWithTheRegularExpressionsWhereverThingsLie) {
  if (!has_block_cleaning()) GTEST_SKIP() << "no AVX-512 VBMI2 on this processor";
  const std::string indentation[] = {"",
                                     " ",
                                     "  ",
                                     "\r\n  ",
                                     "\r\n",
                                     "\n\t",
                                     "\v\f ",
                                     "\r\r\n \n",
                                     "\r\n\t",
                                     "\t\t\t\t\t",
                                     "\r\n        ",
                                     std::string(40, ' ') + "\r\n" + std::string(14, '\t'),
                                     std::string(80, ' ')};
  const std::string value_pieces[] = {
      "Cash",   "0123456789", " ",          "\t",     "a  b",     " &amp; ", "&lt;",   "&gt;",   "&quot;", "&apos;",
      "&tab;",  "&amp;lt;",   "&#13;&#10;", "&#4;",   "&#65279;", "x/y>z",   "F01",    "\u00E9", "\u00A3", "\u00B0",
      "\u20B9", "\u2019",     "\u200B",     "\u2027", "\u2030",   "\u205E",  "\u2060", "\u1681", "\u1E0D", "\u3001",
      "\u3042", "\xFF",       "\x85",       ";",      "#",        "\v",      "\f"};
  const std::string strays[] = {"<G>",          "<FLDBLANK></FLDBLANK>",
                                "<ENVELOPE>",   "</ENVELOPE>",
                                "&#123456;",    "&#;",
                                "&#\u0663;",    "&",
                                "&am",          "&#x41;",
                                "\u00A0",       "\u2003",
                                "\u3000",       "\u2029",
                                "\u202F",       "\u205F",
                                "\u1680",       "\u0085",
                                "\u200A",       "\u2000",
                                "\xE2\x80\x41", "\r\n",
                                " \r\n ",       "\r",
                                "\n",           "<F1>",
                                "<F100>",       "<F\u0663>",
                                "</F",          "<F",
                                "</F1>",        "<",
                                "\xC2",         "\xE2\x80"};
  std::mt19937 random(20261218);
  const auto pick = [&](const auto& list) -> const std::string& { return list[random() % std::size(list)]; };
  const auto lines = [&](std::size_t size, int stray_in) {
    std::string text = "Cash</F01>";
    while (text.size() < size) {
      const int field = 1 + static_cast<int>(random() % 12);
      text += pick(indentation) + fmt::format("<F{:02}>", field);
      for (std::size_t count = random() % 8; count > 0; --count) text += pick(value_pieces);
      if (stray_in > 0 && random() % stray_in == 0) text.insert(random() % text.size(), pick(strays));
      text += fmt::format("</F{:02}>", field);
    }
    return text;
  };

  const std::string regular = lines(400, 0);
  for (const std::string& stray : strays) {
    for (std::size_t at = 0; at < 300; ++at) {
      std::string text = regular;
      text.insert(at, stray);
      expect_blocks_agree(text);
      expect_whole_and_pieces_agree(text, random, 200);
    }
  }

  for (int n = 0; n < 2000; ++n) {
    const bool stray = n % 2 == 0;
    const std::string text = lines(100 + random() % 2500, stray ? 12 : 0);
    const std::size_t taken = expect_blocks_agree(text);
    expect_whole_and_pieces_agree(text, random, random() % 2 == 0 ? 16 : 1000);
    std::size_t run = 0, longest = 0;
    for (const char c : text) {
      run = c == ' ' || (c >= '\t' && c <= '\r') ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (stray || longest > 56 || text.size() < 64) continue;
    std::size_t last_cut = text.size() - 63;
    while (last_cut > 0 && !opening_tag_ends_at(text, last_cut)) --last_cut;
    EXPECT_GE(taken, last_cut) << testing::PrintToString(text);
  }
}

#endif

// The cleaner finds the bytes it looks for with SSE2, with AVX2 where the
// processor has it, or a byte at a time: each must give the same bits, also
// for the bytes next to the ranges it compares (0x08 and 0x0E around '\t' to
// '\r', 0xC1 and 0xC3, 0xE0 and 0xE4 around the lead bytes of wide white
// space), from any address.
TEST(ResponseCleaning, EveryWayOfFindingTheBytesGivesTheSameBits) {
  const unsigned char near[] = {'\t', '\n', '\v', '\f', '\r', ' ',  0x08, 0x0E, 0x1F, 0x21, '<',  '&', '>',
                                0x7F, 0x80, 0xC1, 0xC2, 0xC3, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xFF, 0x00};
  std::mt19937 random(20251219);
  std::string text(64 * 5 + 7, '\0');
  for (int n = 0; n < 2000; ++n) {
    for (char& c : text) c = static_cast<char>(random() % 2 == 0 ? random() % 256 : near[random() % std::size(near)]);
    const std::size_t from = random() % 8;
    const std::size_t words = 1 + random() % 5;
    std::vector<ByteBits> expected(words), found(words);
    for (std::size_t word = 0; word < words; ++word) {
      expected[word] = classify_64_bytewise(text.data() + from + 64 * word);
    }
    classify_words(text.data() + from, words, found.data());
    ASSERT_TRUE(found == expected) << testing::PrintToString(text);
#ifdef __SSE2__
    classify_words_sse2(text.data() + from, words, found.data());
    ASSERT_TRUE(found == expected) << testing::PrintToString(text);
    if (has_avx2()) {
      classify_words_avx2(text.data() + from, words, found.data());
      ASSERT_TRUE(found == expected) << testing::PrintToString(text);
    }
#endif
  }
}

}  // namespace
}  // namespace morvane::tally
