/*
 * Plays a Tally server over HTTP, answering from companies and objects that a test puts in memory.
 * A request body is turned into UTF-8, parsed into an Element tree and checked; then ReportRun
 * runs the TDL report it carries, or a built-in report is drawn from the books. The answer text
 * may be changed by a queued fault before it is encoded in the chosen charset. State holds the
 * companies, and adding or altering an object stamps it with a rising alter id. The handler and
 * the methods that touch this state or the settings share one mutex, so a request sees the books
 * at one moment.
 */
#include "tally/tally_standin.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "core/text.hpp"
#include "support/utf16.hpp"
#include "tally/analyses.hpp"
#include "tally/book_reports.hpp"
#include "tally/statements.hpp"
#include "tally/xml_escape.hpp"

namespace morvane::standins {

std::string escape_xml(std::string_view text) {
  std::string out;
  // Going byte by byte is enough for UTF-8, because the bytes of a multi-byte character are never
  // equal to an ASCII one.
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
      case '\r':
        out += "&#13;";
        break;  // Tally writes line breaks in values as references
      case '\n':
        out += "&#10;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

using core::http::ServerRequest;
using ServerResponse = PeerResponse;

constexpr std::string_view kRunning = "<RESPONSE>TallyPrime Server is Running</RESPONSE>";
constexpr std::string_view kUnknownRequest = "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>";
constexpr std::string_view kBadRequest = "<RESPONSE>Bad Request: not a UTF-16 XML envelope</RESPONSE>";
// Two bytes in UTF-8, but the single byte 241 once to_windows1252 has converted the answer.
constexpr std::string_view kEmptyDate = "\u00F1";  // $$StrByCharCode:241

// Both add_object and ReportRun::members check types against this table. Company is not in it,
// because members builds those objects from State instead of reading stored ones.
constexpr std::string_view kObjectTypes[] = {"Group",      "Ledger",    "VoucherType", "Unit",   "Godown",
                                             "StockGroup", "StockItem", "CostCentre",  "Voucher"};

// A failure inside a TDL report; Tally answers it as a line error.
class TdlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Folds ASCII letters only and leaves other bytes alone, whatever the locale. Company names are
// compared with core::to_lower_unicode instead.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// The result is a view into the argument, so the argument's storage must outlive it.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string_view> split_list(std::string_view list) {
  std::vector<std::string_view> items;
  // The loop ends because the last item takes list.size() as its comma, which moves start past the
  // end. "A, ,B" gives "A" and "B", with the blank item dropped.
  for (std::size_t start = 0; start <= list.size();) {
    const auto comma = std::min(list.find(',', start), list.size());
    if (auto item = trim(list.substr(start, comma - start)); !item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

std::string replace_all(std::string text, std::string_view find, std::string_view replacement) {
  // An empty search text matches at each position, so the loop below would not end.
  if (find.empty()) return text;
  // The search goes on behind the inserted text, so a replacement that contains the search text is
  // not replaced again: "a" to "aa" turns "ba" into "baa".
  for (auto at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size())) {
    text.replace(at, find.size(), replacement);
  }
  return text;
}

// Callers send this with HTTP status 200: the failure shows in STATUS 0 and LINEERROR, not in the
// HTTP status.
std::string line_error(std::string_view message) {
  return fmt::format(
      "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>0</STATUS></HEADER><BODY><DATA><LINEERROR>{}</LINEERROR>"
      "</DATA></BODY></ENVELOPE>",
      escape_xml(message));
}

// ---- A small XML reader: elements, attributes, text and the five named and
// the numeric character references; no comments, CDATA or doctype (requests
// carry none).

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Joins the pieces of text found between the children: <A>x<B/>y</A> gives "xy".
  std::string text;
  std::vector<Element> children;

  // Gives the first child of that name, matched with regard to case. The pointer is good only
  // while this element's children stay unchanged.
  const Element* child(std::string_view child_name) const {
    for (const auto& element : children) {
      if (element.name == child_name) return &element;
    }
    return nullptr;
  }
  // An absent child and a blank one both give an empty view, so callers cannot tell them apart.
  std::string_view child_text(std::string_view child_name) const {
    const auto* element = child(child_name);
    return element ? trim(element->text) : std::string_view{};
  }
  std::string_view attribute(std::string_view key) const {
    for (const auto& [name, value] : attributes) {
      if (name == key) return value;
    }
    return {};
  }
};

// A recursive descent reader: element calls itself for each child, and every part it accepts moves
// pos_ forward. A nullopt at any depth fails the whole document, so no half-read tree reaches a
// caller.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  std::optional<Element> document() {
    skip_space();
    // The XML declaration is skipped unread. The encoding it names has no effect, since the text
    // has already been converted to UTF-8.
    if (text_.substr(pos_).starts_with("<?")) {
      const auto end = text_.find("?>", pos_);
      if (end == std::string_view::npos) return std::nullopt;
      pos_ = end + 2;
      skip_space();
    }
    auto root = element();
    skip_space();
    // Only white space may follow the root element; a second root or stray text fails the
    // document.
    if (!root || pos_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  // Expects pos_ at a "<". The first loop reads attributes up to the end of the start tag, the
  // second reads text and children up to the matching end tag.
  std::optional<Element> element() {
    if (!consume("<")) return std::nullopt;
    Element node;
    node.name = name();
    if (node.name.empty()) return std::nullopt;
    for (;;) {
      skip_space();
      if (consume("/>")) return node;
      if (consume(">")) break;
      auto key = name();
      skip_space();
      // name() returns an empty key without moving when no name character follows, so this test
      // also keeps the loop from running on the spot.
      if (key.empty() || !consume("=")) return std::nullopt;
      skip_space();
      const char quote = pos_ < text_.size() ? text_[pos_] : '\0';
      // The value ends at the same kind of quote that opened it, so a single-quoted value may hold
      // double quotes.
      const auto end = (quote == '"' || quote == '\'') ? text_.find(quote, pos_ + 1) : std::string_view::npos;
      if (end == std::string_view::npos) return std::nullopt;
      auto value = decode(text_.substr(pos_ + 1, end - pos_ - 1));
      if (!value) return std::nullopt;
      pos_ = end + 1;
      node.attributes.emplace_back(std::move(key), std::move(*value));
    }
    for (;;) {
      const auto next = text_.find('<', pos_);
      if (next == std::string_view::npos) return std::nullopt;
      auto chunk = decode(text_.substr(pos_, next - pos_));
      if (!chunk) return std::nullopt;
      node.text += *chunk;
      pos_ = next;
      // Must be tried before reading a child, as both begin with "<"; element() would find no name
      // after it and fail the document.
      if (consume("</")) {
        const bool closes = name() == node.name;
        skip_space();
        if (!closes || !consume(">")) return std::nullopt;
        return node;
      }
      auto child = element();
      if (!child) return std::nullopt;
      node.children.push_back(std::move(*child));
    }
  }

  // Takes the longest run of name characters from pos_. The cast matters because std::isalnum is
  // undefined for negative char values, which bytes above 127 can be.
  std::string name() {
    const auto start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                   std::string_view("_.:-").find(text_[pos_]) != std::string_view::npos)) {
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // Undoes what escape_xml writes, so "&#13;" becomes a carriage return again. An "&" without a
  // ";" or an unknown reference gives nullopt, which fails the document.
  static std::optional<std::string> decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      const auto end = raw.find(';', i);
      if (end == std::string_view::npos) return std::nullopt;
      const auto entity = raw.substr(i + 1, end - i - 1);
      // Leaves i on the semicolon; the loop's own increment then steps past it.
      i = end;
      static const std::pair<std::string_view, char> kNamed[] = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      const auto named =
          std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& pair) { return pair.first == entity; });
      if (named != std::end(kNamed)) {
        out += named->second;
        continue;
      }
      const bool hex = entity.starts_with("#x");
      const auto digits = entity.substr(hex ? 2 : 1);
      UChar32 code = 0;
      const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // Comparing ptr with the end rejects trailing characters, as in "&#12a;". The range and
      // surrogate tests have to come before U8_APPEND_UNSAFE, which checks nothing itself.
      if (!entity.starts_with('#') || digits.empty() || error != std::errc{} || ptr != digits.data() + digits.size() ||
          code <= 0 || code > 0x10FFFF || U_IS_SURROGATE(code)) {
        return std::nullopt;
      }
      // Four bytes hold the longest UTF-8 sequence; "&#8377;" takes three of them.
      char bytes[4];
      std::int32_t length = 0;
      U8_APPEND_UNSAFE(bytes, length, code);
      out.append(bytes, static_cast<std::size_t>(length));
    }
    return out;
  }

  void skip_space() {
    while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) ++pos_;
  }
  // Moves pos_ only on a match, so callers can try one token after another from the same place.
  bool consume(std::string_view token) {
    if (!text_.substr(pos_).starts_with(token)) return false;
    pos_ += token.size();
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---- Values as Tally writes them.

// Tally writes a negative number with a leading "(-)".
std::string tally_number(double value, bool two_decimals) {
  if (value == 0) value = 0;  // no "(-)0"
  const double magnitude = std::abs(value);
  // Amounts get two decimals, other numbers their shortest form: -1234.5 gives "(-)1234.50" as an
  // amount and "(-)1234.5" otherwise.
  auto digits = two_decimals ? fmt::format("{:.2f}", magnitude) : fmt::format("{}", magnitude);
  return value < 0 ? "(-)" + digits : digits;
}

// Zeros mean that no date was read. Period::contains tests the year for this, and text_form the
// month.
struct Ymd {
  int year = 0, month = 0, day = 0;
};

Ymd ymd(const std::optional<Value>& value) {
  Ymd date;
  if (value && value->kind == Value::Kind::date) {
    // Fields that sscanf cannot read keep their zero, so an empty string leaves the whole date at
    // zeros.
    std::sscanf(value->str.c_str(), "%d-%d-%d", &date.year, &date.month, &date.day);
  }
  return date;
}

// Numbers built this way sort as the dates do, 20240331 before 20240401, so period bounds can be
// compared as plain integers.
int yyyymmdd(const Ymd& date) { return date.year * 10000 + date.month * 100 + date.day; }

// A period bound as a request gives it: yyyy-mm-dd, as the program sends it,
// or Tally's own yyyymmdd, d-m-yyyy and d-Mon-yyyy. Empty when not a date.
std::optional<int> period_bound(std::string_view text) {
  static const RE2 year_first(R"((\d{4})-(\d{1,2})-(\d{1,2}))");
  static const RE2 compact(R"((\d{4})(\d{2})(\d{2}))");
  static const RE2 day_first(R"((\d{1,2})[-/.](\d{1,2}|[A-Za-z]{3,9})[-/.](\d{4}))");
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Ymd date;
  std::string month;
  if (!RE2::FullMatch(text, year_first, &date.year, &date.month, &date.day) &&
      !RE2::FullMatch(text, compact, &date.year, &date.month, &date.day)) {
    // The month is captured as text because this form allows both "1-4-2024" and "1-Apr-2024"; the
    // first character decides which it is.
    if (!RE2::FullMatch(text, day_first, &date.day, &month, &date.year)) return std::nullopt;
    if (std::isdigit(static_cast<unsigned char>(month[0]))) {
      date.month = std::atoi(month.c_str());
    } else {
      // Just the first three letters are compared, so "April" and "apr" both give 4. An unknown
      // name gives 0, which the range test below turns into no date.
      const auto* named = std::find_if(std::begin(kMonths), std::end(kMonths),
                                       [&](std::string_view name) { return iequals(name, month.substr(0, 3)); });
      date.month = named == std::end(kMonths) ? 0 : static_cast<int>(named - std::begin(kMonths)) + 1;
    }
  }
  // The day is held to 1 to 31 whatever the month. The result serves only for comparison, and
  // 20240231 still sorts between the end of February and 1 March.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
  return yyyymmdd(date);
}

// The period a request names; a side it leaves out, or gives as no date, is open.
struct Period {
  // Bounds in yyyymmdd form, both inclusive: from 20240401 to 20240430 keeps vouchers of either of
  // those days.
  std::optional<int> from, to;

  // A voucher without a date (test shorthand; Tally's always have one) lies in every period.
  bool contains(const Object& voucher) const {
    const auto found = voucher.methods.find("Date");
    const auto date = found == voucher.methods.end() ? Ymd{} : ymd(found->second);
    if (date.year == 0) return true;
    return (!from || yyyymmdd(date) >= *from) && (!to || yyyymmdd(date) <= *to);
  }
};

std::string text_form(const std::optional<Value>& value) {
  if (!value) return {};
  switch (value->kind) {
    case Value::Kind::text:
      return value->str;
    case Value::Kind::number:
      return tally_number(value->num, false);
    case Value::Kind::amount:
      return tally_number(value->num, true);
    case Value::Kind::quantity:
      // The sign is dropped here: -2.5 with unit "Kg" gives "2.5 Kg". A formula that needs the
      // direction gets it through Op::signed_quantity, which tests the stored number.
      return fmt::format("{} {}", tally_number(std::abs(value->num), false), value->str);
    case Value::Kind::logical:
      return value->flag ? "Yes" : "No";
    case Value::Kind::date: {
      static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      const auto date = ymd(value);
      // Month 0 comes from a date that ymd could not read; the lookup below would then reach
      // before the start of the array.
      if (date.month < 1 || date.month > 12) return {};
      return fmt::format("{}-{}-{}", date.day, kMonths[date.month - 1], date.year);
    }
  }
  return {};
}

// Zero and No count as empty, not just missing values. The rate, number and logical shapes rely on
// this to give "0", and a filter made of a bare method drops such objects.
bool is_empty(const std::optional<Value>& value) {
  if (!value) return true;
  switch (value->kind) {
    case Value::Kind::text:
    case Value::Kind::date:
      return value->str.empty();
    case Value::Kind::logical:
      return !value->flag;
    default:
      return value->num == 0;
  }
}

double number_of(const std::optional<Value>& value) {
  if (!value) return 0;
  switch (value->kind) {
    case Value::Kind::text: {  // the number a text begins with ("250.00/Nos" gives 250)
      double number = 0;
      // Text that does not begin with a number leaves the 0 in place; from_chars skips neither
      // leading spaces nor a plus sign.
      std::from_chars(value->str.data(), value->str.data() + value->str.size(), number);
      return number;
    }
    case Value::Kind::logical:
      return value->flag ? 1 : 0;
    case Value::Kind::date:
      return 0;
    default:
      return value->num;
  }
}

// ---- Formulas: the shapes the program and the shipped configuration use.

enum class Op {
  empty,            // ""
  literal,          // a bare word, e.g. the end mark of the company check
  method,           // $Name, $..Name, $$String:$Name
  date,             // the date template
  rate,             // the rate template
  number,           // the number template
  logical,          // the logical template
  signed_amount,    // if $$IsDebit:$X then -$$NumValue:$X else $$NumValue:$X
  signed_quantity,  // if $$IsInwards:$X then $$Number:$$String:$X:"TailUnits" else -...
  find_replace,     // $$StringFindAndReplace:<formula>:"find":"replacement"
  owner,            // $$Owner:<formula>, evaluated on the owner object
  // $$MaxAlterID:Voucher:Company:<operand>, the highest alter id among the vouchers of the open
  // company the operand names.
  max_voucher_alter_id,
  // A date written out as year * 10000 + month * 100 + day, for use as one number.
  yyyymmdd,
  // From here on the shapes work only in ReportRun::holds, and value throws for them. Of the
  // shapes above, holds accepts just method.
  greater,  // conditions
  is_equal,
  is_current_company,
};

// One formula after matching: text is the trimmed source, kept for error messages, and groups are
// the captures in pattern order. inner is set for find_replace and owner, whose argument is a
// formula in its own right.
struct Formula {
  Op op;
  std::string text;
  std::vector<std::string> groups;  // method references, operands, literal arguments
  std::shared_ptr<const Formula> inner;
};

const std::vector<std::pair<Op, std::unique_ptr<RE2>>>& formula_patterns() {
  // Built on the first call and kept until the process ends, so each pattern is compiled once and
  // the returned reference stays good.
  static const auto* patterns = [] {
    // The capture leaves out the "$" but keeps a leading "..", which is the form ReportRun::method
    // expects.
    const std::string r = R"~(\$((?:\.\.)?\w+))~";  // a method reference
    // Here the quotes, "##" or "$" stay in the capture, because ReportRun::operand tells the three
    // kinds apart by how the text starts.
    const std::string operand = R"~(("[^"]*"|##\w+|\$(?:\.\.)?\w+))~";
    const std::string quoted = R"~(("[^"]*"|'[^']*'))~";
    const std::pair<Op, std::string> sources[] = {
        {Op::empty, R"~("")~"},
        {Op::literal, R"~(([^\s$#"'():]+))~"},
        {Op::method, r},
        {Op::method, R"~(\$\$String:)~" + r},
        {Op::date, R"~(if \$\$IsEmpty:)~" + r + R"~( then \$\$StrByCharCode:241 else \$\$PyrlYYYYMMDDFormat:)~" + r +
                       R"~(:"([^"]*)")~"},
        {Op::rate, R"~(if \$\$IsEmpty:)~" + r + R"~( then 0 else \$\$Number:)~" + r},
        {Op::number, R"~(if \$\$IsEmpty:)~" + r + R"~( then "0" else \$\$String:)~" + r},
        {Op::logical, "if " + r + " then 1 else 0"},
        {Op::signed_amount,
         R"~(if \$\$IsDebit:)~" + r + R"~( then -\$\$NumValue:)~" + r + R"~( else \$\$NumValue:)~" + r},
        {Op::signed_quantity, R"~(if \$\$IsInwards:)~" + r + R"~( then \$\$Number:\$\$String:)~" + r +
                                  R"~(:"TailUnits" else -\$\$Number:\$\$String:)~" + r + R"~(:"TailUnits")~"},
        {Op::find_replace, R"~(\$\$StringFindAndReplace:(.+):)~" + quoted + ":" + quoted},
        {Op::owner, R"~(\$\$Owner:(.+))~"},
        {Op::max_voucher_alter_id, R"~(\$\$MaxAlterID:Voucher:Company:)~" + operand},
        {Op::yyyymmdd, R"~(\(\(\$\$YearOfDate:)~" + r + R"~(\)\*10000\)\+\(\(\$\$MonthOfDate:)~" + r +
                           R"~(\)\*100\)\+\(\(\$\$DayOfDate:)~" + r + R"~(\)\*1\))~"},
        {Op::greater, r + R"~(\s*>\s*(-?\d+))~"},
        {Op::is_equal, R"~(\$\$IsEqual:)~" + operand + ":" + operand},
        {Op::is_current_company, R"~(\$\$IsCurCompany:\$MasterID)~"},
    };
    auto* compiled = new std::vector<std::pair<Op, std::unique_ptr<RE2>>>;
    for (const auto& [op, source] : sources) compiled->emplace_back(op, std::make_unique<RE2>(source));
    return compiled;
  }();
  return *patterns;
}

// Tries the shapes in turn and takes the first that matches the whole text. A formula of no known
// shape throws, and export_answer turns that into a line error.
std::shared_ptr<const Formula> compile(std::string_view text) {
  text = trim(text);
  for (const auto& [op, pattern] : formula_patterns()) {
    const int count = pattern->NumberOfCapturingGroups();
    // Sized up front because the RE2 arguments below point at these strings; growing the vector
    // afterwards would leave them pointing at freed storage.
    std::vector<std::string> groups(static_cast<std::size_t>(count));
    std::vector<RE2::Arg> args;
    for (auto& group : groups) args.emplace_back(&group);
    // Filled in a second pass, once args has stopped growing, since it holds the addresses of that
    // vector's elements.
    std::vector<const RE2::Arg*> arg_pointers;
    for (const auto& arg : args) arg_pointers.push_back(&arg);
    if (!RE2::FullMatchN(text, *pattern, arg_pointers.data(), count)) continue;
    auto formula = std::make_shared<Formula>(Formula{op, std::string(text), std::move(groups), nullptr});
    if (op == Op::find_replace) {
      std::string_view inner = formula->groups[0];
      if (inner.starts_with('(') && inner.ends_with(')')) inner = inner.substr(1, inner.size() - 2);
      // Has to come before the erase below, because inner is a view into groups[0]. For
      // ($Name):"a":"b" the inner formula becomes $Name and the groups shrink to the search text
      // and its replacement.
      formula->inner = compile(inner);
      formula->groups.erase(formula->groups.begin());
      // Strips the quotes, so that value can pass both groups straight to replace_all.
      for (auto& quoted : formula->groups) quoted = quoted.substr(1, quoted.size() - 2);
    } else if (op == Op::owner) {
      formula->inner = compile(formula->groups[0]);
    }
    return formula;
  }
  throw TdlError(fmt::format("The stand-in cannot evaluate the formula '{}'", text));
}

}  // namespace

// ---- Companies and their objects.

struct CompanyBooks {
  Company company;
  // One counter for masters and vouchers together. Adding or altering an object takes the next
  // number; deleting one takes none.
  std::int64_t last_alter_id = 0;
  // Rises only when an object is added without a GUID, to make up the last part of the one it is
  // given.
  std::uint32_t last_master_id = 0;
  std::map<std::string, std::vector<Object>, NameLess> objects;  // by collection type

  // Looks at vouchers when the flag is true and at the other types when it is false. The result
  // comes from the objects still present, so it falls when the newest is deleted, and it is 0 when
  // there are none.
  std::int64_t max_alter_id(bool vouchers) const {
    std::int64_t max = 0;
    for (const auto& [type, list] : objects) {
      if (iequals(type, "Voucher") != vouchers) continue;
      for (const auto& object : list) max = std::max(max, object.alter_id);
    }
    return max;
  }
};

struct TallyStandin::State {
  std::vector<CompanyBooks> companies;
  // Either empty or the name of an open company; the methods that open, close and choose companies
  // keep it so.
  std::string active;  // empty when no company is open

  // Used for names that come from requests: case is ignored, and a closed company is as good as
  // absent and gives null.
  CompanyBooks* find_open(std::string_view name) {
    const auto wanted = core::to_lower_unicode(name);
    for (auto& books : companies) {
      if (books.company.open && core::to_lower_unicode(books.company.name) == wanted) return &books;
    }
    return nullptr;
  }
  // Used for names that come from the test: the spelling must match exactly, closed companies are
  // found too, and an unknown name throws.
  CompanyBooks& books(std::string_view name) {
    for (auto& books : companies) {
      if (books.company.name == name) return books;
    }
    throw std::invalid_argument(fmt::format("no company '{}'", name));
  }
  // Returns the list with the position, so that the caller can erase as well as change. Both go
  // stale once the list changes, so they are to be used under the same lock.
  std::pair<std::vector<Object>*, std::size_t> locate(std::string_view company, std::string_view guid) {
    for (auto& [type, list] : books(company).objects) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].guid == guid) return {&list, i};
      }
    }
    throw std::invalid_argument(fmt::format("no object '{}' in company '{}'", guid, company));
  }
};

namespace {

// ---- Running the TDL report of one request.

struct Context {
  // The object that formulas are evaluated on, linked to the object whose line exploded into it.
  // owner is null for parts named directly by a form.
  const Object* object;
  const Context* owner;
};

struct Cell {
  std::string tag;
  std::string value;
};
using OutputLine = std::vector<Cell>;

// Interprets one request's TDL: from the report to its forms, their parts and the line each part
// repeats over a collection, giving one OutputLine per object. An instance serves a single run,
// because run moves the output away. It keeps pointers into the request tree and a reference to
// the state, so both must outlive it.
class ReportRun {
 public:
  ReportRun(TallyStandin::State& state, CompanyBooks* company, Period period, const Element& tdl_message)
      : state_(state), company_(company), period_(period) {
    for (const auto& definition : tdl_message.children) {
      // Only SYSTEM definitions of type Formulae are kept. When two definitions share a tag and a
      // name, the later one replaces the earlier.
      if (definition.name == "SYSTEM" && definition.attribute("TYPE") != "Formulae") continue;
      definitions_[definition.name][std::string(definition.attribute("NAME"))] = &definition;
    }
  }

  std::vector<OutputLine> run(std::string_view report_name) {
    const auto& report = definition("REPORT", report_name);
    for (const auto form_name : split_list(report.child_text("FORMS"))) {
      for (const auto part_name : split_list(definition("FORM", form_name).child_text("PARTS"))) {
        // With no context there is no object to take a sub-collection from, so such a part must
        // repeat over a defined collection.
        run_part(part_name, nullptr);
      }
    }
    return std::move(output_);
  }

 private:
  void run_part(std::string_view part_name, const Context* context) {
    const auto& part = definition("PART", part_name);
    const auto repeat = part.child_text("REPEAT");
    // REPEAT has the form "Line : Collection"; the blanks around the colon are trimmed off.
    const auto colon = repeat.find(':');
    if (colon == std::string_view::npos) {
      throw TdlError(fmt::format("The stand-in needs a REPEAT in Part '{}'", part_name));
    }
    const auto& line = definition("LINE", trim(repeat.substr(0, colon)));
    for (const auto* object : objects(trim(repeat.substr(colon + 1)), context)) {
      // Its address goes to the exploded part as the owner, and it lives on this stack frame until
      // that part is done.
      const Context here{object, context};
      OutputLine cells;
      for (const auto field_name : split_list(line.child_text("FIELDS"))) {
        const auto& field = definition("FIELD", field_name);
        auto tag = std::string(field.child_text("XMLTAG"));
        // Without an XMLTAG the field's name in capitals serves: "FldName" gives "FLDNAME".
        if (tag.empty()) {
          std::transform(field_name.begin(), field_name.end(), std::back_inserter(tag),
                         [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        }
        const auto set = field.child_text("SET");
        // A field without SET still gets an empty cell, so the columns after it keep their places.
        cells.push_back({std::move(tag), set.empty() ? std::string() : value(formula(set), here)});
      }
      // The line is added before its explosion runs, so the lines of the sub-entries follow their
      // owner's. Swapping the two steps would put them in front of it.
      output_.push_back(std::move(cells));
      if (const auto explode = line.child_text("EXPLODE"); !explode.empty()) run_part(explode, &here);
    }
  }

  // A defined collection, or else a sub-collection of the current object.
  std::vector<const Object*> objects(std::string_view target, const Context* context) {
    std::vector<const Object*> found;
    const auto& collections = definitions_["COLLECTION"];
    // A defined collection goes before a sub-collection of the same name.
    if (const auto it = collections.find(target); it != collections.end()) {
      const auto filters = split_list(it->second->child_text("FILTER"));
      for (const auto* object : members(it->second->child_text("TYPE"))) {
        const Context here{object, context};
        // An object must pass all the filters; with none listed, each member is kept.
        if (std::all_of(filters.begin(), filters.end(),
                        [&](std::string_view name) { return holds(formula(definition("SYSTEM", name).text), here); })) {
          found.push_back(object);
        }
      }
    } else if (context) {
      // An object without this sub-collection gives no lines and no error, as with a voucher that
      // has no inventory entries.
      if (const auto it = context->object->collections.find(target); it != context->object->collections.end()) {
        for (const auto& entry : it->second) found.push_back(&entry);
      }
    } else {
      throw TdlError(fmt::format("Could not find Collection '{}'", target));
    }
    return found;
  }

  std::vector<const Object*> members(std::string_view type) {
    std::vector<const Object*> members;
    if (iequals(type, "Company")) {
      // Tally's Company collection holds the open companies.
      for (const auto& books : state_.companies) {
        if (!books.company.open) continue;
        auto& company = companies_.emplace_back();
        company.guid = books.company.guid;
        // A company's alter id is the highest among its masters; the one for vouchers is reached
        // through Op::max_voucher_alter_id.
        company.alter_id = books.max_alter_id(false);
        company.set("Name", Value::text(books.company.name)).set("BooksFrom", Value::date(books.company.books_from));
        std::string last_voucher_date;
        if (const auto it = books.objects.find("Voucher"); it != books.objects.end()) {
          for (const auto& voucher : it->second) {
            if (const auto date = voucher.methods.find("Date"); date != voucher.methods.end()) {
              // ISO dates sort as text, so the greater string is the later date.
              last_voucher_date = std::max(last_voucher_date, date->second.str);
            }
          }
        }
        if (!last_voucher_date.empty()) company.set("LastVoucherDate", Value::date(last_voucher_date));
        members.push_back(&company);
      }
      return members;
    }
    if (std::none_of(std::begin(kObjectTypes), std::end(kObjectTypes),
                     [&](std::string_view known) { return iequals(known, type); })) {
      throw TdlError(fmt::format("Unknown collection type '{}'", type));
    }
    // Raised only here, after the Company branch, so a report over companies still works when none
    // is open.
    if (!company_) throw TdlError("No company is open");
    if (const auto it = company_->objects.find(type); it != company_->objects.end()) {
      // Tally's Voucher collection holds the vouchers of the request's period; masters have none.
      const bool dated = iequals(type, "Voucher");
      for (const auto& object : it->second) {
        // The pointers lead into the company's own lists. They stay good for the run because the
        // handler holds the lock that changes to those lists need.
        if (!dated || period_.contains(object)) members.push_back(&object);
      }
    }
    return members;
  }

  const Formula& formula(std::string_view text) {
    // Compiles a text on first use and reuses it for later objects and fields. If compile throws,
    // the slot stays null and the next use tries again.
    auto& compiled = formulas_[std::string(text)];
    if (!compiled) compiled = compile(text);
    return *compiled;
  }

  std::string value(const Formula& formula, const Context& context) const {
    const auto& g = formula.groups;
    // Looks up the method named by capture i; the shapes below use it for their tested, "then" and
    // "else" references.
    const auto at = [&](std::size_t i) { return method(g[i], context); };
    switch (formula.op) {
      case Op::empty:
        return {};
      case Op::literal:
        return g[0];
      case Op::method:
        return text_form(at(0));
      case Op::date: {
        if (is_empty(at(0))) return std::string(kEmptyDate);
        const auto date = ymd(at(1));
        // g[2] is the separator quoted in the formula: with "-" the first of April 2024 gives
        // "2024-04-01", with an empty one "20240401".
        return fmt::format("{:04}{}{:02}{}{:02}", date.year, g[2], date.month, g[2], date.day);
      }
      case Op::rate:
        // Reads the number a text begins with, so "12.50/Nos" gives "12.5"; the number shape below
        // prints the text form whole.
        return is_empty(at(0)) ? "0" : tally_number(number_of(at(1)), false);
      case Op::number:
        return is_empty(at(0)) ? "0" : text_form(at(1));
      case Op::logical:
        return is_empty(at(0)) ? "0" : "1";
      case Op::signed_amount: {
        const auto tested = at(0);
        // Debits are negative. An amount of -500 is a debit, so the "then" reference is taken, its
        // magnitude of 500 gets the minus back, and the cell reads "(-)500.00".
        const bool debit = tested && tested->kind != Value::Kind::text && tested->num < 0;
        const auto taken = at(debit ? 1 : 2);
        const double magnitude = std::abs(number_of(taken));  // $$NumValue has no sign
        return tally_number(debit ? -magnitude : magnitude, taken && taken->kind == Value::Kind::amount);
      }
      case Op::signed_quantity: {
        const auto tested = at(0);
        // Positive quantities are inwards. One of -2.5 takes the "else" reference and comes out as
        // "(-)2.5".
        const bool inwards = tested && tested->kind == Value::Kind::quantity && tested->num > 0;
        const double magnitude = std::abs(number_of(at(inwards ? 1 : 2)));  // the text form has no sign
        return tally_number(inwards ? magnitude : -magnitude, false);
      }
      case Op::find_replace:
        return replace_all(value(*formula.inner, context), g[0], g[1]);
      case Op::owner:
        // The inner formula runs in the owner's context, so a "$..Name" inside it reaches one
        // level higher. Without an owner the cell is empty.
        return context.owner ? value(*formula.inner, *context.owner) : std::string();
      case Op::max_voucher_alter_id: {
        // A company that is unknown or closed gives 0, not an error.
        const auto* books = state_.find_open(operand(g[0], context));
        return tally_number(static_cast<double>(books ? books->max_alter_id(true) : 0), false);
      }
      case Op::yyyymmdd: {
        // Year 2024, month 4 and day 1 give 20240401; a missing date gives 0.
        const int number = ymd(at(0)).year * 10000 + ymd(at(1)).month * 100 + ymd(at(2)).day;
        return tally_number(number, false);
      }
      default:
        throw TdlError(fmt::format("The stand-in cannot use '{}' as a value", formula.text));
    }
  }

  bool holds(const Formula& formula, const Context& context) const {
    const auto& g = formula.groups;
    switch (formula.op) {
      case Op::method:
        return !is_empty(method(g[0], context));
      case Op::greater:
        // A missing value counts as 0, so "$AlterID > 100" keeps 101 and drops an object without
        // an alter id.
        return number_of(method(g[0], context)) > std::strtod(g[1].c_str(), nullptr);
      case Op::is_equal:
        // Tally compares texts without regard to case.
        return core::to_lower_unicode(operand(g[0], context)) == core::to_lower_unicode(operand(g[1], context));
      case Op::is_current_company:
        // The formula is written on $MasterID, but the test goes by name: the object's Name must
        // equal the active company's, in the same spelling.
        return !state_.active.empty() && text_form(method("Name", context)) == state_.active;
      default:
        throw TdlError(fmt::format("The stand-in cannot use '{}' as a filter", formula.text));
    }
  }

  // "$Name", or "$..Name" for the owner object's method.
  static std::optional<Value> method(std::string_view reference, const Context& context) {
    const Context* at = &context;
    // Climbs one level; at the top there is no owner, and the result is no value.
    if (reference.starts_with("..")) {
      at = context.owner;
      reference.remove_prefix(2);
    }
    if (!at) return std::nullopt;
    const auto& object = *at->object;
    // Guid and AlterID are fields of Object and not entries in methods, so they are answered
    // before the lookup. An empty GUID or an alter id of 0 counts as no value.
    if (iequals(reference, "Guid")) return object.guid.empty() ? std::nullopt : std::optional(Value::text(object.guid));
    if (iequals(reference, "AlterID")) {
      return object.alter_id == 0 ? std::nullopt : std::optional(Value::number(static_cast<double>(object.alter_id)));
    }
    const auto it = object.methods.find(reference);
    return it == object.methods.end() ? std::nullopt : std::optional(it->second);
  }

  std::string operand(std::string_view text, const Context& context) const {
    if (text.starts_with('"')) return std::string(text.substr(1, text.size() - 2));
    if (text.starts_with('$')) return text_form(method(text.substr(1), context));
    // The only variable known here. It gives the name as stored, in whatever case the request
    // wrote it, and is empty when no company is open.
    if (iequals(text, "##SVCurrentCompany")) return company_ ? company_->company.name : std::string();
    throw TdlError(fmt::format("The stand-in does not know the variable '{}'", text));
  }

  const Element& definition(std::string_view tag, std::string_view name) {
    const auto& named = definitions_[std::string(tag)];
    const auto it = named.find(name);
    if (it == named.end()) {
      // As Tally names them: Report, Form, Part, Line, Field, Collection; formulas are SYSTEM definitions.
      std::string kind = tag == "SYSTEM" ? "FORMULA" : std::string(tag);
      // Keeps the first letter and lowers the rest, so "REPORT" reads "Report" in the message.
      std::transform(kind.begin() + 1, kind.end(), kind.begin() + 1, [](char c) { return lower_ascii(c); });
      throw TdlError(fmt::format("Could not find {} '{}'", kind, name));
    }
    return *it->second;
  }

  TallyStandin::State& state_;
  CompanyBooks* company_;
  Period period_;
  // The elements belong to the parsed request, which export_answer's caller holds until the run is
  // over.
  std::map<std::string, std::map<std::string, const Element*, NameLess>> definitions_;  // by tag, then NAME
  std::map<std::string, std::shared_ptr<const Formula>> formulas_;
  // A deque because members hands out pointers to these objects while adding more; appending
  // leaves the earlier ones in place, where a vector could move them.
  std::deque<Object> companies_;  // the Company objects of this run
  std::vector<OutputLine> output_;
};

std::string xml_answer(const std::vector<OutputLine>& lines) {
  std::string out = "<ENVELOPE>\r\n";
  for (const auto& line : lines) {
    // The cells of all lines follow one another with no element around a line, so a reader has to
    // find where a line begins from the tags.
    for (const auto& [tag, value] : line) out += fmt::format(" <{0}>{1}</{0}>\r\n", tag, escape_xml(value));
  }
  return out + "</ENVELOPE>\r\n";
}

// Tally's comma-delimited export: every value quoted, each followed by a comma.
std::string comma_delimited_answer(const std::vector<OutputLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    // Cells 5 and 9 give "5","9", with a comma after the last one as well.
    for (const auto& cell : line) out += fmt::format("\"{}\",", cell.value);
    out += "\r\n";
  }
  return out;
}

std::string alter_id_answer(AlterIdForm form, const OutputLine& line) {
  // The first cell is taken as the master id and the second as the transaction id. A missing cell
  // becomes empty text, and further ones are ignored.
  const auto master = line.empty() ? std::string() : line[0].value;
  const auto transaction = line.size() < 2 ? std::string() : line[1].value;
  const auto xml = [](std::string_view data) {
    return fmt::format(
        "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>1</STATUS></HEADER><BODY><DATA>{}</DATA></BODY></ENVELOPE>",
        data);
  };
  switch (form) {
    case AlterIdForm::comma_delimited:
      return comma_delimited_answer({line});
    case AlterIdForm::xml:
      return xml(fmt::format("<FldAlterMaster>{}</FldAlterMaster><FldAlterTransaction>{}</FldAlterTransaction>", master,
                             transaction));
    case AlterIdForm::xml_master_only:
      return xml(fmt::format("<FldAlterMaster> {} </FldAlterMaster>", master));
    case AlterIdForm::xml_without_values:
      return xml("");
    case AlterIdForm::single_value:
      return fmt::format("\"{}\"\r\n", master);
    case AlterIdForm::blank_after_comma:
      return fmt::format("\"{}\", \"{}\"\r\n", master, transaction);
    // Same two values as the comma-delimited form, but with a blank after the comma and no comma
    // at the end.
    case AlterIdForm::blank_lines:
      return " \r\n  \r\n";
  }
  return {};
}

struct Answer {
  unsigned status = 200;
  std::string text;
};

// One of Tally's built-in reports, drawn from a company's books.
using BuiltInReport = std::function<std::string(const ObjectsOf& objects, const Company& company, bool explode)>;

// Asks each family of reports in turn whether it knows the name. The chosen report is captured by
// value, so the returned function does not depend on anything local to this call.
std::optional<BuiltInReport> built_in_report(std::string_view id) {
  if (const auto statement = statement_named(id)) {
    return [statement = *statement](const ObjectsOf& objects, const Company&, bool explode) {
      return statement_answer(statement, books_of(objects), explode);
    };
  }
  if (const auto report = register_named(id)) {
    return [report = *report](const ObjectsOf& objects, const Company& company, bool) {
      return register_answer(report, books_of(objects), company.books_from);
    };
  }
  if (const auto list = bill_list_named(id)) {
    return [list = *list](const ObjectsOf& objects, const Company&, bool) {
      return bill_list_answer(list, books_of(objects));
    };
  }
  if (const auto analysis = analysis_named(id)) {
    return [analysis = *analysis](const ObjectsOf& objects, const Company& company, bool) {
      return analysis == Analysis::statistics ? statistics_answer(objects)
                                              : ratio_analysis_answer(objects, company.books_from);
    };
  }
  return std::nullopt;
}

Answer built_in_export(const BuiltInReport& report, const CompanyBooks* company, std::string_view format,
                       std::string_view explode) {
  if (!company) return {200, line_error("No company is open")};
  if (format != "XML" && format != "XML (Data Interchange)") {
    return {200, line_error(fmt::format("Unknown export format '{}'", format))};
  }
  // Static, because the lambda below returns a reference to it and Books keeps that reference
  // while the report is drawn.
  static const std::vector<Object> kNone;
  const ObjectsOf list = [&](std::string_view type) -> const std::vector<Object>& {
    const auto it = company->objects.find(type);
    return it == company->objects.end() ? kNone : it->second;
  };
  try {
    return {200, report(list, company->company, iequals(explode, "Yes"))};
  } catch (const std::invalid_argument& error) {
    return {200, line_error(error.what())};
  }
}

Answer export_answer(TallyStandin::State& state, AlterIdForm alter_id_form, const Element& envelope,
                     std::string_view id) {
  const auto* desc = envelope.child("BODY") ? envelope.child("BODY")->child("DESC") : nullptr;
  const auto* tdl = desc && desc->child("TDL") ? desc->child("TDL")->child("TDLMESSAGE") : nullptr;
  // Without TDL of its own a request can only name one of Tally's built-in reports.
  const auto built_in = tdl ? std::nullopt : built_in_report(id);
  if (!tdl && !built_in) return {200, line_error(fmt::format("Could not find Report '{}'", id))};
  const auto* statics = desc ? desc->child("STATICVARIABLES") : nullptr;
  auto company_name = statics ? statics->child_text("SVCURRENTCOMPANY") : std::string_view{};
  // A quoted value is a TDL string.
  if (company_name.size() >= 2 && company_name.starts_with('"') && company_name.ends_with('"')) {
    // Drops the quotes, so "\"Acme\"" is looked up as Acme.
    company_name = company_name.substr(1, company_name.size() - 2);
  }
  auto format = statics ? statics->child_text("SVEXPORTFORMAT") : std::string_view{};
  // Tally evaluates the format's system name; the program names XML this way too.
  if (iequals(format, "$$SysName:XML")) format = "XML";

  CompanyBooks* company = nullptr;
  // The unfilled variable reference names the current company itself.
  if (company_name.empty() || company_name == "##SVCurrentCompany") {
    // May stay null without an error here: a TDL report over the Company collection needs no open
    // company, while members and built_in_export refuse the rest themselves.
    company = state.active.empty() ? nullptr : state.find_open(state.active);
  } else if (!(company = state.find_open(company_name))) {
    return {200, line_error(fmt::format("Could not set 'SVCurrentCompany' to '{}'", company_name))};
  }
  // Built-in reports leave before the period is read, so the request's from and to dates do not
  // narrow them.
  if (built_in) {
    return built_in_export(*built_in, company, format, statics ? statics->child_text("EXPLODEFLAG") : "");
  }
  try {
    const Period period{period_bound(statics ? statics->child_text("SVFROMDATE") : ""),
                        period_bound(statics ? statics->child_text("SVTODATE") : "")};
    ReportRun run(state, company, period, *tdl);
    // The report runs before the format is checked, so an error in its TDL is reported ahead of an
    // unknown format.
    const auto lines = run.run(id);
    if (format == "XML (Data Interchange)") return {200, xml_answer(lines)};
    if (format != "ASCII (Comma Delimited)")
      return {200, line_error(fmt::format("Unknown export format '{}'", format))};
    // A field named FldAlterMaster marks the request as a query for alter ids. Its first line is
    // then written in the form the test chose, provided the run gave a line.
    const bool alter_id_probe = std::any_of(tdl->children.begin(), tdl->children.end(), [](const Element& e) {
      return e.name == "FIELD" && iequals(e.attribute("NAME"), "FldAlterMaster");
    });
    if (alter_id_probe && !lines.empty()) return {200, alter_id_answer(alter_id_form, lines.front())};
    return {200, comma_delimited_answer(lines)};
  } catch (const TdlError& error) {
    return {200, line_error(error.what())};
  }
}

Answer answer(TallyStandin::State& state, AlterIdForm alter_id_form, const ServerRequest& request,
              std::string_view text) {
  if (request.method == "GET") return {200, std::string(kRunning)};  // what a browser sees at Tally's port
  // An odd number of bytes cannot be UTF-16, and U+FFFD is the character that converters put in
  // place of what they cannot decode. A request that really contains that character is refused as
  // well.
  if (request.body.size() % 2 != 0 || text.find("\uFFFD") != std::string_view::npos) {
    return {400, std::string(kBadRequest)};
  }
  const auto envelope = XmlReader(text).document();
  // Status 400 is kept for bodies that are no readable envelope; a readable one that asks for
  // something unknown gets 200 with an error text.
  if (!envelope || envelope->name != "ENVELOPE") return {400, std::string(kBadRequest)};
  const auto* header = envelope->child("HEADER");
  if (!header || !iequals(header->child_text("TALLYREQUEST"), "Export") ||
      !iequals(header->child_text("TYPE"), "Data")) {
    return {200, std::string(kUnknownRequest)};
  }
  const auto id = header->child_text("ID");
  if (iequals(id, "Status")) return {200, std::string(kRunning)};
  return export_answer(state, alter_id_form, *envelope, id);
}

std::string to_windows1252(std::string_view utf8) {
  std::string out(utf8.size() + 1, '\0');  // a single-byte charset never needs more bytes than UTF-8
  UErrorCode status = U_ZERO_ERROR;
  // ICU returns the length without the terminator, for which the buffer has one byte spare.
  // Characters that windows-1252 lacks are replaced by a substitute and do not count as a failure.
  const auto length = ucnv_convert("windows-1252", "UTF-8", out.data(), static_cast<std::int32_t>(out.size()),
                                   utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::pair<std::string, std::string> encode(std::string_view text, Charset charset) {
  switch (charset) {
    case Charset::utf16le:
      return {core::utf8_to_utf16le(text), "text/xml; charset=utf-16"};
    case Charset::windows1252:
      return {to_windows1252(text), "text/xml; charset=windows-1252"};
    // The same bytes as utf16le, but the header names no charset, so the client has to find the
    // encoding out by itself.
    case Charset::utf16le_unlabelled:
      return {core::utf8_to_utf16le(text), "text/xml"};
    case Charset::utf8:
      break;
  }
  return {std::string(text), "text/xml; charset=utf-8"};
}

std::string guid_for(std::string_view name) {
  // FNV-1a: a stable GUID per company name.
  std::uint64_t a = 14695981039346656037ULL, b = a ^ 0x9E3779B97F4A7C15ULL;
  for (const char c : name) {
    // Both hashes take in the same bytes and differ by their starting value. Together they give
    // the 128 bits of the GUID: 32, 16 and 16 from a, then 16 and 48 from b.
    a = (a ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    b = (b ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFFF, b >> 48,
                     b & 0xFFFFFFFFFFFFULL);
}

}  // namespace

// Orders names without regard to ASCII case, so "Ledger" and "LEDGER" are one key. It folds with
// the same lower_ascii as iequals, and the two must go on agreeing on which names are equal.
bool NameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower_ascii(x) < lower_ascii(y); });
}

Value Value::text(std::string value) { return {Kind::text, std::move(value), 0, false}; }
Value Value::number(double value) { return {Kind::number, {}, value, false}; }
// Rounded to whole paise: 10.126 is kept as 10.13. Credits are positive and debits negative.
Value Value::amount(double value) { return {Kind::amount, {}, std::round(value * 100) / 100, false}; }
// The text slot holds the unit, and the sign gives the direction, positive for inwards.
Value Value::quantity(double value, std::string unit) { return {Kind::quantity, std::move(unit), value, false}; }
// Must be yyyy-mm-dd: ymd reads it in that form, and the search for the last voucher date compares
// it as text.
Value Value::date(std::string iso_date) { return {Kind::date, std::move(iso_date), 0, false}; }
Value Value::logical(bool value) { return {Kind::logical, {}, 0, value}; }

// Replaces an earlier value of the same method, and returns the object so that calls can be
// chained.
Object& Object::set(const std::string& method, Value value) {
  methods.insert_or_assign(method, std::move(value));
  return *this;
}

// Entries keep the order in which they are added, and a report repeats over them in that order.
Object& Object::add(const std::string& collection, Object entry) {
  collections[collection].push_back(std::move(entry));
  return *this;
}

// The request is still recorded and answered inside handle; the response then tells the server to
// close without sending it.
Fault Fault::refused() { return {.refuse = true}; }
Fault Fault::stalled(core::Duration delay) { return {.delay = delay}; }
Fault Fault::http_error(unsigned status, std::string body) { return {.status = status, .body = std::move(body)}; }
// An empty string that is present replaces the answer's body; a fault without a body would leave
// the answer as it is.
Fault Fault::empty_body() { return {.body = std::string()}; }
Fault Fault::cut(std::size_t bytes) { return {.cut_body = bytes}; }
// Sets no status, so the text goes out under the status the request would have had.
Fault Fault::error_text(std::string text) { return {.body = std::move(text)}; }

TallyStandin::TallyStandin(std::uint16_t port)
    : state_(std::make_unique<State>()),
      server_([this](const ServerRequest& request) { return handle(request); }, port) {}

// Stops the server first, because its handler uses the other members, which are destroyed after
// this body.
TallyStandin::~TallyStandin() { server_.stop(); }

std::uint16_t TallyStandin::port() const { return server_.port(); }
std::string TallyStandin::url() const { return server_.url(); }
void TallyStandin::stop() { server_.stop(); }

ServerResponse TallyStandin::handle(const ServerRequest& request) {
  // Held for the whole request, so answers are made one at a time and a test's changes fall before
  // or after a report, not in the middle of it.
  const std::lock_guard lock(mutex_);
  const auto text = test::utf16le_to_utf8(request.body);
  // Recorded before it is answered, so requests that are refused or meet a fault show up in
  // requests() too.
  requests_.push_back(text);
  auto [status, body] = answer(*state_, alter_id_form_, request, text);

  ServerResponse response;
  // One fault is used up per request, in the order queued. The normal answer has already been
  // worked out, and the fault overrides only the parts it sets.
  if (!faults_.empty()) {
    const auto fault = std::move(faults_.front());
    faults_.pop_front();
    status = fault.status.value_or(status);
    body = fault.body.value_or(body);
    response.delay = fault.delay;
    response.close_without_answer = fault.refuse;
    response.cut_body = fault.cut_body;
  }
  // Comes after the fault, so a fault's own text is encoded in the chosen charset as well.
  auto [bytes, content_type] = encode(body, charset_);
  response.status = status;
  response.body = std::move(bytes);
  response.headers.emplace_back("Content-Type", std::move(content_type));
  return response;
}

void TallyStandin::add_company(Company company) {
  const std::lock_guard lock(mutex_);
  if (std::any_of(state_->companies.begin(), state_->companies.end(),
                  [&](const CompanyBooks& books) { return books.company.name == company.name; })) {
    throw std::invalid_argument(fmt::format("company '{}' exists", company.name));
  }
  if (company.guid.empty()) company.guid = guid_for(company.name);
  // The first open company becomes the active one. This must read the name before the next
  // statement moves the company away.
  if (company.open && state_->active.empty()) state_->active = company.name;
  state_->companies.push_back(CompanyBooks{std::move(company), 0, 0, {}});
}

void TallyStandin::open_company(std::string_view name) {
  const std::lock_guard lock(mutex_);
  state_->books(name).company.open = true;
  // Opening a company does not displace one that is already active.
  if (state_->active.empty()) state_->active = name;
}

void TallyStandin::close_company(std::string_view name) {
  const std::lock_guard lock(mutex_);
  state_->books(name).company.open = false;
  // Closing some other company leaves the active one alone. Otherwise the first company still
  // open, in the order they were added, takes over, or none does.
  if (state_->active != name) return;
  state_->active.clear();
  for (const auto& books : state_->companies) {
    if (books.company.open) {
      state_->active = books.company.name;
      break;
    }
  }
}

void TallyStandin::set_active_company(std::string_view name) {
  const std::lock_guard lock(mutex_);
  // Refusing a closed company here keeps active from naming one that find_open would not return.
  if (!state_->books(name).company.open) throw std::invalid_argument(fmt::format("company '{}' is closed", name));
  state_->active = name;
}

std::string TallyStandin::add_object(std::string_view company, std::string_view type, Object object) {
  const auto* known = std::find_if(std::begin(kObjectTypes), std::end(kObjectTypes),
                                   [&](std::string_view name) { return iequals(name, type); });
  if (known == std::end(kObjectTypes)) throw std::invalid_argument(fmt::format("no collection type '{}'", type));
  const std::lock_guard lock(mutex_);
  auto& books = state_->books(company);
  // Tally's GUIDs: the company's GUID and the object's master id in hex.
  if (object.guid.empty()) object.guid = fmt::format("{}-{:08x}", books.company.guid, ++books.last_master_id);
  // Overwrites an alter id the caller may have set, so that the numbers go on rising within the
  // company.
  object.alter_id = ++books.last_alter_id;
  // Copied now because the next statement moves the object away.
  auto guid = object.guid;
  // Stored under the table's spelling of the type, however the caller wrote it.
  books.objects[std::string(*known)].push_back(std::move(object));
  return guid;
}

void TallyStandin::alter_object(std::string_view company, std::string_view guid,
                                const std::function<void(Object&)>& change) {
  const std::lock_guard lock(mutex_);
  const auto [list, index] = state_->locate(company, guid);
  // Changes the stored object in place, with the lock held. The new alter id is set afterwards, so
  // one set by the callback is lost; if the callback throws, its edits stay but the id does not
  // rise.
  change((*list)[index]);
  (*list)[index].alter_id = ++state_->books(company).last_alter_id;
}

void TallyStandin::delete_object(std::string_view company, std::string_view guid) {
  const std::lock_guard lock(mutex_);
  const auto [list, index] = state_->locate(company, guid);
  // No trace is left and no alter id is used, so a client can notice the deletion only from the
  // object's absence.
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
}

Object TallyStandin::object(std::string_view company, std::string_view guid) const {
  const std::lock_guard lock(mutex_);
  const auto [list, index] = state_->locate(company, guid);
  // A copy, so later changes to the books do not reach the caller.
  return (*list)[index];
}

std::vector<Object> TallyStandin::objects(std::string_view company, std::string_view type) const {
  const std::lock_guard lock(mutex_);
  const auto& objects = state_->books(company).objects;
  const auto it = objects.find(type);
  // A type with no objects, or one that does not exist, gives an empty list; an unknown company
  // throws.
  return it == objects.end() ? std::vector<Object>{} : it->second;
}

std::vector<std::string> TallyStandin::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void TallyStandin::fail_next(std::size_t count, const Fault& fault) {
  const std::lock_guard lock(mutex_);
  // Queued behind earlier faults: a count of 2 affects two requests, and the one after them is
  // answered normally again.
  faults_.insert(faults_.end(), count, fault);
}

void TallyStandin::answer_in(Charset charset) {
  const std::lock_guard lock(mutex_);
  charset_ = charset;
}

void TallyStandin::set_alter_id_form(AlterIdForm form) {
  const std::lock_guard lock(mutex_);
  alter_id_form_ = form;
}

}  // namespace morvane::standins
