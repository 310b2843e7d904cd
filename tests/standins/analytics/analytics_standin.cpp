#include "analytics/analytics_standin.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/text.hpp"

namespace morvane::standins {
namespace {

using core::Json;
using core::http::ServerRequest;
using ServerResponse = PeerResponse;

// ---- ClickHouse's errors: code, name and the HTTP status its HTTP handler
// gives them (parse and data errors 400, unknown names 404, the rest 500).

struct ErrorCode {
  int number;
  std::string_view name;
  unsigned status;
};

constexpr ErrorCode kCannotParseText{6, "CANNOT_PARSE_TEXT", 400};
constexpr ErrorCode kDuplicateColumn{15, "DUPLICATE_COLUMN", 400};
constexpr ErrorCode kNoSuchColumnInTable{16, "NO_SUCH_COLUMN_IN_TABLE", 500};
constexpr ErrorCode kColumnCountMismatch{20, "NUMBER_OF_COLUMNS_DOESNT_MATCH", 500};
constexpr ErrorCode kCannotParseInput{27, "CANNOT_PARSE_INPUT_ASSERTION_FAILED", 400};
constexpr ErrorCode kBadArguments{36, "BAD_ARGUMENTS", 400};
constexpr ErrorCode kCannotParseDateTime{41, "CANNOT_PARSE_DATETIME", 400};
constexpr ErrorCode kArgumentCount{42, "NUMBER_OF_ARGUMENTS_DOESNT_MATCH", 500};
constexpr ErrorCode kIllegalTypeOfArgument{43, "ILLEGAL_TYPE_OF_ARGUMENT", 500};
constexpr ErrorCode kIllegalColumn{44, "ILLEGAL_COLUMN", 400};
constexpr ErrorCode kUnknownIdentifier{47, "UNKNOWN_IDENTIFIER", 404};
constexpr ErrorCode kNotImplemented{48, "NOT_IMPLEMENTED", 501};
constexpr ErrorCode kUnknownType{50, "UNKNOWN_TYPE", 404};
constexpr ErrorCode kTableAlreadyExists{57, "TABLE_ALREADY_EXISTS", 500};
constexpr ErrorCode kUnknownTable{60, "UNKNOWN_TABLE", 404};
constexpr ErrorCode kSyntaxError{62, "SYNTAX_ERROR", 400};
constexpr ErrorCode kUnknownDatabase{81, "UNKNOWN_DATABASE", 404};
constexpr ErrorCode kIncorrectData{117, "INCORRECT_DATA", 400};
constexpr ErrorCode kReadonly{164, "READONLY", 500};
constexpr ErrorCode kBadTypeOfField{169, "BAD_TYPE_OF_FIELD", 500};
constexpr ErrorCode kIllegalFinal{181, "ILLEGAL_FINAL", 500};
constexpr ErrorCode kIllegalAggregation{184, "ILLEGAL_AGGREGATION", 500};
constexpr ErrorCode kNotAnAggregate{215, "NOT_AN_AGGREGATE", 500};
constexpr ErrorCode kAuthenticationFailed{516, "AUTHENTICATION_FAILED", 403};

class ServerError : public std::runtime_error {
 public:
  ServerError(const ErrorCode& code, const std::string& message) : std::runtime_error(message), code_(code) {}
  const ErrorCode& code() const { return code_; }

 private:
  ErrorCode code_;
};

[[noreturn]] void fail(const ErrorCode& code, std::string message) { throw ServerError(code, message); }

// What ClickHouse would run but the stand-in cannot: said plainly, never guessed.
[[noreturn]] void unsupported(std::string_view what) {
  fail(kNotImplemented, fmt::format("The analytics stand-in does not implement {}", what));
}

ServerResponse text_answer(unsigned status, std::string body, std::string content_type) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::move(content_type)}};
  response.body = std::move(body);
  return response;
}

ServerResponse error_answer(const ErrorCode& code, std::string_view message) {
  auto response =
      text_answer(code.status, fmt::format("Code: {}. DB::Exception: {}. ({})\n", code.number, message, code.name),
                  "text/plain; charset=UTF-8");
  response.headers.emplace_back("X-ClickHouse-Exception-Code", std::to_string(code.number));
  return response;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- Values and types

// One stored or bound value: NULL, Int64, Float64 or text (String, DateTime64).
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

enum class Base { string, int64, uint64, float64, datetime64, narrow_int };

struct Type {
  Base base = Base::string;
  bool nullable = false;
};

std::string type_name(Type type) {
  static constexpr std::array<std::string_view, 6> kNames = {"String",  "Int64",         "UInt64",
                                                             "Float64", "DateTime64(3)", "UInt8"};
  const auto name = kNames[static_cast<std::size_t>(type.base)];
  return type.nullable ? fmt::format("Nullable({})", name) : std::string(name);
}

bool numeric(Base base) {
  return base == Base::int64 || base == Base::uint64 || base == Base::float64 || base == Base::narrow_int;
}

Cell type_default(Type type) {
  if (type.nullable) return {};
  switch (type.base) {
    case Base::string:
      return std::string();
    case Base::float64:
      return 0.0;
    case Base::datetime64:
      return std::string("1970-01-01 00:00:00.000");
    default:
      return std::int64_t{0};
  }
}

// "YYYY-MM-DD[ hh:mm:ss[.fraction]]" as DateTime64(3) stores it, with three
// fraction digits, so that stored versions compare as text.
std::optional<std::string> parse_datetime(std::string_view text) {
  static const RE2 kPattern(R"((\d{4})-(\d\d)-(\d\d)(?: (\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?)?)");
  std::string year, month, day, hour, minute, second, fraction;
  if (!RE2::FullMatch(text, kPattern, &year, &month, &day, &hour, &minute, &second, &fraction)) return std::nullopt;
  const int y = std::stoi(year), m = std::stoi(month), d = std::stoi(day);
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1900 || y > 2299 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) {
    return std::nullopt;
  }
  if (hour.empty()) hour = minute = second = "00";
  if (std::stoi(hour) > 23 || std::stoi(minute) > 59 || std::stoi(second) > 59) return std::nullopt;
  fraction.resize(3, '0');  // more digits than the precision are cut, as ClickHouse does
  return fmt::format("{}-{}-{} {}:{}:{}.{}", year, month, day, hour, minute, second, fraction);
}

// ClickHouse prints floats in their shortest exact form, in positional
// notation from 1e-6 up to 1e21 and with a bare exponent outside it.
std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  std::array<char, 64> buffer{};
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (scientific.front() == '-') {
    out = "-";
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  auto exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int count = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (count <= point && point <= 21) return out + digits + std::string(static_cast<std::size_t>(point - count), '0');
  if (point > 0 && point <= 21) {
    return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  if (point > -6 && point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  out += digits.substr(0, 1);
  if (count > 1) out += "." + digits.substr(1);
  return out + "e" + std::to_string(exponent);
}

// Control characters and the letters of their backslash escapes; the
// string_view keeps the NUL inside.
constexpr std::string_view kControls("\b\f\n\r\t\0\a\v", 8);
constexpr std::string_view kControlLetters = "bfnrt0av";

// TabSeparated escaping.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (const auto at = kControls.substr(0, 6).find(c); at != std::string_view::npos) {
      out += '\\';
      out += kControlLetters[at];
    } else {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
  }
}

// A JSON string as ClickHouse writes it: "/" escaped, U+2028 and U+2029 as
// escapes, other text as it is.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto separator = text.substr(i, 3);
    if (const auto at = kControls.substr(0, 5).find(c); at != std::string_view::npos) {
      out += '\\';
      out += kControlLetters[at];
    } else if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
    } else if (separator == "\xE2\x80\xA8" || separator == "\xE2\x80\xA9") {
      out += separator.back() == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '"';
}

// ---- The catalogue

struct Column {
  std::string name;
  Type type;
  Cell default_value;
};

struct Table {
  std::string database;
  std::string name;
  std::string engine;  // MergeTree, ReplacingMergeTree, SystemTables or SystemColumns
  std::vector<Column> columns;
  std::vector<std::size_t> sorting_key;  // column indexes
  std::optional<std::size_t> version;    // ReplacingMergeTree's version column
  std::string sqlite_name;

  std::optional<std::size_t> column(std::string_view column_name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name == column_name) return i;
    }
    return std::nullopt;
  }
  bool replacing() const { return engine == "ReplacingMergeTree"; }
};

// SQLite names are positional ("t3", "c0"), never the ClickHouse names:
// SQLite folds the case of identifiers, ClickHouse does not, and no name
// text then ever reaches the SQL.
std::string column_sql(std::size_t index) { return "c" + std::to_string(index); }

// The rows of a ReplacingMergeTree that a merge keeps: per sorting key the
// greatest version, the last inserted among equals.
std::string survivors_sql(const Table& table) {
  std::string same_key;
  for (const auto index : table.sorting_key) same_key += fmt::format("o.{0} IS r.{0} AND ", column_sql(index));
  const std::string newer = table.version ? fmt::format("(o.{0} > r.{0} OR (o.{0} = r.{0} AND o._rowid_ > r._rowid_))",
                                                        column_sql(*table.version))
                                          : "o._rowid_ > r._rowid_";
  return fmt::format("SELECT r._rowid_ FROM {0} AS r WHERE NOT EXISTS (SELECT 1 FROM {0} AS o WHERE {1}{2})",
                     table.sqlite_name, same_key, newer);
}

void bind(SQLite::Statement& statement, int index, const Cell& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          statement.bind(index);
        } else {
          statement.bind(index, v);
        }
      },
      value);
}

// argMax(arg, val): `arg` of the row with the greatest `val`, rows where
// either is NULL skipped, as ClickHouse's aggregate does.
struct ArgMax {
  sqlite3_value* arg;
  sqlite3_value* val;
};

int compare_values(sqlite3_value* a, sqlite3_value* b) {
  const int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
    const auto x = sqlite3_value_int64(a), y = sqlite3_value_int64(b);
    return (x > y) - (x < y);
  }
  if ((ta == SQLITE_INTEGER || ta == SQLITE_FLOAT) && (tb == SQLITE_INTEGER || tb == SQLITE_FLOAT)) {
    const auto x = sqlite3_value_double(a), y = sqlite3_value_double(b);
    return (x > y) - (x < y);
  }
  const auto* x = sqlite3_value_blob(a);
  const auto* y = sqlite3_value_blob(b);
  const auto nx = static_cast<std::size_t>(sqlite3_value_bytes(a)),
             ny = static_cast<std::size_t>(sqlite3_value_bytes(b));
  const int order = std::min(nx, ny) == 0 ? 0 : std::memcmp(x, y, std::min(nx, ny));
  return order != 0 ? order : (nx > ny) - (nx < ny);
}

void arg_max_step(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) return;
  auto* state = static_cast<ArgMax*>(sqlite3_aggregate_context(context, sizeof(ArgMax)));
  if (state == nullptr) return sqlite3_result_error_nomem(context);
  if (state->val != nullptr && compare_values(argv[1], state->val) <= 0) return;
  sqlite3_value_free(state->arg);
  sqlite3_value_free(state->val);
  state->arg = sqlite3_value_dup(argv[0]);
  state->val = sqlite3_value_dup(argv[1]);
}

void arg_max_final(sqlite3_context* context) {
  auto* state = static_cast<ArgMax*>(sqlite3_aggregate_context(context, 0));
  if (state == nullptr || state->arg == nullptr) return sqlite3_result_null(context);
  sqlite3_result_value(context, state->arg);
  sqlite3_value_free(state->arg);
  sqlite3_value_free(state->val);
}

// ---- SQL text: a lexer and a recursive-descent parser for the subset

struct Token {
  enum class Kind { end, word, quoted, string, number, symbol };
  Kind kind = Kind::end;
  std::string text;  // quoted names and strings decoded
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }

  const Token& peek() {
    if (!peeked_) peeked_ = lex();
    return *peeked_;
  }
  Token take() {
    Token token = peek();
    peeked_.reset();
    return token;
  }
  bool at_keyword(std::string_view word) { return peek().kind == Token::Kind::word && iequals(peek().text, word); }
  bool accept_keyword(std::string_view word) {
    if (!at_keyword(word)) return false;
    take();
    return true;
  }
  void expect_keyword(std::string_view word) {
    if (!accept_keyword(word)) error(word);
  }
  bool at_symbol(std::string_view symbol) { return peek().kind == Token::Kind::symbol && peek().text == symbol; }
  bool accept_symbol(std::string_view symbol) {
    if (!at_symbol(symbol)) return false;
    take();
    return true;
  }
  void expect_symbol(std::string_view symbol) {
    if (!accept_symbol(symbol)) error(fmt::format("'{}'", symbol));
  }
  std::string identifier() {
    if (peek().kind != Token::Kind::word && peek().kind != Token::Kind::quoted) error("identifier");
    return take().text;
  }
  std::string word() {
    if (peek().kind != Token::Kind::word) error("identifier");
    return take().text;
  }
  // The end of the statement: an optional semicolon, then nothing.
  void expect_end() {
    accept_symbol(";");
    if (peek().kind != Token::Kind::end) error("end of query");
  }
  // The text after the last token taken (an INSERT's data).
  std::string_view rest() const { return text_.substr(peeked_ ? peeked_->begin : position_); }

  [[noreturn]] void error(std::string_view expected) {
    const auto at = peek().kind == Token::Kind::end ? text_.size() : peek().begin;
    error_at(at, std::max<std::size_t>(peek().end - at, 1), expected);
  }

 private:
  [[noreturn]] void error_at(std::size_t at, std::size_t length, std::string_view expected) const {
    const auto before = text_.substr(0, at);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const auto line_start = before.rfind('\n');
    const auto column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    const auto what = at == text_.size() ? std::string_view("end of query") : text_.substr(at, length);
    fail(kSyntaxError, fmt::format("Syntax error: failed at position {} ({}) (line {}, col {}): {}. Expected {}",
                                   at + 1, what, line, column, text_.substr(at, 100), expected));
  }

  void skip_blanks_and_comments() {
    for (;;) {
      while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
      const auto rest = text_.substr(position_);
      if (rest.starts_with("--")) {
        position_ = std::min(text_.find('\n', position_), text_.size());
      } else if (rest.starts_with("/*")) {
        const auto close = text_.find("*/", position_ + 2);
        if (close == std::string_view::npos) error_at(position_, 2, "end of the comment");
        position_ = close + 2;
      } else {
        return;
      }
    }
  }

  static bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }

  // A quoted string or identifier: backslash escapes as ClickHouse reads
  // them (\c for any other c is c), or the quote doubled.
  std::string quoted(char quote) {
    const auto start = position_++;
    std::string out;
    for (;;) {
      if (position_ >= text_.size()) error_at(start, text_.size() - start, "the closing quote");
      const char c = text_[position_++];
      if (c == quote) {
        if (position_ < text_.size() && text_[position_] == quote) {
          out += quote;
          ++position_;
          continue;
        }
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (position_ >= text_.size()) error_at(start, text_.size() - start, "the closing quote");
      const char escaped = text_[position_++];
      if (const auto known = kControlLetters.find(escaped); known != std::string_view::npos) {
        out += kControls[known];
      } else if (escaped == 'x' && position_ + 2 <= text_.size() &&
                 std::isxdigit(static_cast<unsigned char>(text_[position_])) &&
                 std::isxdigit(static_cast<unsigned char>(text_[position_ + 1]))) {
        out += static_cast<char>(std::stoi(std::string(text_.substr(position_, 2)), nullptr, 16));
        position_ += 2;
      } else {
        out += escaped;
      }
    }
  }

  Token lex() {
    skip_blanks_and_comments();
    Token token;
    token.begin = position_;
    if (position_ == text_.size()) {
      token.end = position_;
      return token;
    }
    const char c = text_[position_];
    const auto digit = [&](std::size_t at) {
      return at < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at]));
    };
    if (word_char(c) && !std::isdigit(static_cast<unsigned char>(c))) {
      while (position_ < text_.size() && word_char(text_[position_])) ++position_;
      token.kind = Token::Kind::word;
      token.text = text_.substr(token.begin, position_ - token.begin);
    } else if (digit(position_) || (c == '.' && digit(position_ + 1))) {
      while (digit(position_)) ++position_;
      if (position_ < text_.size() && text_[position_] == '.') {
        ++position_;
        while (digit(position_)) ++position_;
      }
      if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
        const auto sign = position_ + 1 < text_.size() && (text_[position_ + 1] == '+' || text_[position_ + 1] == '-');
        if (digit(position_ + (sign ? 2 : 1))) {
          position_ += sign ? 2 : 1;
          while (digit(position_)) ++position_;
        }
      }
      token.kind = Token::Kind::number;
      token.text = text_.substr(token.begin, position_ - token.begin);
    } else if (c == '\'' || c == '`' || c == '"') {
      token.kind = c == '\'' ? Token::Kind::string : Token::Kind::quoted;
      token.text = quoted(c);
    } else {
      static constexpr std::array<std::string_view, 5> kPairs = {"<=", ">=", "!=", "<>", "=="};
      const auto pair = text_.substr(position_, 2);
      if (std::find(kPairs.begin(), kPairs.end(), pair) != kPairs.end()) {
        token.text = pair;
      } else if (std::string_view("(),.*=<>;-+").find(c) != std::string_view::npos) {
        token.text = std::string(1, c);
      } else {
        error_at(position_, 1, "a token");
      }
      position_ += token.text.size();
      token.kind = Token::Kind::symbol;
    }
    token.end = position_;
    return token;
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::optional<Token> peeked_;
};

struct TableName {
  std::string database;
  std::string table;
};

TableName table_name(Parser& parser) {
  auto first = parser.identifier();
  if (!parser.accept_symbol(".")) return {"default", std::move(first)};
  return {std::move(first), parser.identifier()};
}

struct Expr {
  enum class Kind { column, literal, call, star };
  Kind kind = Kind::column;
  std::string name;  // a column's or a function's
  Cell value;        // a literal's
  std::vector<Expr> args;
  std::string text;  // the result column's name, as ClickHouse writes the expression
};

Cell number_value(std::string_view text, bool negative) {
  const auto signed_text = (negative ? "-" : "") + std::string(text);
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (auto integer = core::parse_int64(signed_text)) return *integer;
  }
  return core::parse_float(signed_text).value_or(0.0);
}

// A literal after `DEFAULT` or in an expression: a string, a number, NULL.
std::optional<Expr> literal(Parser& parser) {
  const bool negative = parser.at_symbol("-");
  if (negative) parser.take();
  const auto& token = parser.peek();
  Expr expr{.kind = Expr::Kind::literal};
  if (token.kind == Token::Kind::number) {
    expr.value = number_value(token.text, negative);
    expr.text = (negative ? "-" : "") + token.text;
  } else if (negative) {
    parser.error("number");
  } else if (token.kind == Token::Kind::string) {
    expr.value = token.text;
    expr.text = "'";
    append_escaped(expr.text, token.text);
    expr.text += "'";
  } else if (token.kind == Token::Kind::word && iequals(token.text, "NULL")) {
    expr.text = "NULL";
  } else {
    return std::nullopt;
  }
  parser.take();
  return expr;
}

Expr expression(Parser& parser) {
  if (auto value = literal(parser)) return std::move(*value);
  const bool bare = parser.peek().kind == Token::Kind::word;
  Expr expr{.kind = Expr::Kind::column, .name = parser.identifier()};
  expr.text = expr.name;
  if (!bare || !parser.accept_symbol("(")) return expr;
  expr.kind = Expr::Kind::call;
  std::vector<std::string> texts;
  if (parser.accept_symbol("*")) {
    expr.args.push_back(Expr{.kind = Expr::Kind::star, .text = "*"});
  } else if (!parser.at_symbol(")")) {
    do {
      expr.args.push_back(expression(parser));
      texts.push_back(expr.args.back().text);
    } while (parser.accept_symbol(","));
  }
  parser.expect_symbol(")");
  expr.text = fmt::format("{}({})", expr.name, fmt::join(texts, ", "));
  return expr;
}

struct Select;

struct Condition {
  enum class Kind { compare, is_null, is_not_null, in_select, all, any, negate };
  Kind kind = Kind::compare;
  std::string op;
  std::vector<Expr> operands;
  std::vector<Condition> parts;
  std::shared_ptr<const Select> subquery;  // of `in_select`
};

Condition any_of(Parser& parser);
// The SELECT inside "IN (...)", its keyword already taken.
std::shared_ptr<const Select> parse_subquery(Parser& parser);

Condition predicate(Parser& parser) {
  if (parser.accept_keyword("NOT")) return {.kind = Condition::Kind::negate, .parts = {predicate(parser)}};
  if (parser.accept_symbol("(")) {
    auto inner = any_of(parser);
    parser.expect_symbol(")");
    return inner;
  }
  Condition condition{.operands = {expression(parser)}};
  if (parser.accept_keyword("IS")) {
    condition.kind = parser.accept_keyword("NOT") ? Condition::Kind::is_not_null : Condition::Kind::is_null;
    parser.expect_keyword("NULL");
    return condition;
  }
  const bool not_in = parser.accept_keyword("NOT");
  if (not_in || parser.at_keyword("IN")) {
    parser.expect_keyword("IN");
    parser.expect_symbol("(");
    if (!parser.accept_keyword("SELECT")) unsupported("IN with anything but a subquery");
    condition.kind = Condition::Kind::in_select;
    condition.subquery = parse_subquery(parser);
    parser.expect_symbol(")");
    if (not_in) return {.kind = Condition::Kind::negate, .parts = {std::move(condition)}};
    return condition;
  }
  static constexpr std::array<std::string_view, 8> kOperators = {"=", "==", "!=", "<>", "<", "<=", ">", ">="};
  const auto& token = parser.peek();
  if (token.kind != Token::Kind::symbol ||
      std::find(kOperators.begin(), kOperators.end(), token.text) == kOperators.end()) {
    parser.error("comparison operator");
  }
  condition.op = parser.take().text;
  condition.operands.push_back(expression(parser));
  return condition;
}

Condition all_of(Parser& parser) {
  Condition condition{.kind = Condition::Kind::all, .parts = {predicate(parser)}};
  while (parser.accept_keyword("AND")) condition.parts.push_back(predicate(parser));
  return condition.parts.size() == 1 ? std::move(condition.parts.front()) : condition;
}

Condition any_of(Parser& parser) {
  Condition condition{.kind = Condition::Kind::any, .parts = {all_of(parser)}};
  while (parser.accept_keyword("OR")) condition.parts.push_back(all_of(parser));
  return condition.parts.size() == 1 ? std::move(condition.parts.front()) : condition;
}

struct SelectItem {
  Expr expr;
  std::optional<std::string> alias;
};

struct OrderItem {
  Expr expr;
  bool descending = false;
  bool nulls_first = false;  // ClickHouse puts NULLs last in both directions
};

struct Select {
  std::string text;
  std::vector<SelectItem> items;
  std::optional<TableName> from;
  bool final = false;
  std::optional<Condition> where;
  std::vector<Expr> group_by;
  std::vector<OrderItem> order_by;
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;
  std::string format = "TabSeparated";
};

std::int64_t row_count(Parser& parser) {
  const auto token = parser.peek();
  const auto value = token.kind == Token::Kind::number ? core::parse_int64(token.text) : std::nullopt;
  if (!value) parser.error("unsigned integer");
  parser.take();
  return *value;
}

// A query, or (nested) a subquery that ends at its closing parenthesis.
Select parse_select(Parser& parser, bool nested = false) {
  Select select{.text = std::string(core::trim_unicode(parser.text()))};
  do {
    if (parser.accept_symbol("*")) {
      select.items.push_back({Expr{.kind = Expr::Kind::star, .text = "*"}, std::nullopt});
      continue;
    }
    SelectItem item{expression(parser), std::nullopt};
    if (parser.accept_keyword("AS")) item.alias = parser.identifier();
    select.items.push_back(std::move(item));
  } while (parser.accept_symbol(","));
  if (parser.accept_keyword("FROM")) {
    select.from = table_name(parser);
    select.final = parser.accept_keyword("FINAL");
  }
  if (parser.accept_keyword("WHERE")) select.where = any_of(parser);
  if (parser.accept_keyword("GROUP")) {
    parser.expect_keyword("BY");
    do select.group_by.push_back(expression(parser));
    while (parser.accept_symbol(","));
  }
  if (parser.accept_keyword("ORDER")) {
    parser.expect_keyword("BY");
    do {
      OrderItem item{expression(parser)};
      item.descending = parser.accept_keyword("DESC");
      if (!item.descending) parser.accept_keyword("ASC");
      if (parser.accept_keyword("NULLS")) {
        item.nulls_first = parser.accept_keyword("FIRST");
        if (!item.nulls_first) parser.expect_keyword("LAST");
      }
      select.order_by.push_back(std::move(item));
    } while (parser.accept_symbol(","));
  }
  if (parser.accept_keyword("LIMIT")) {
    select.limit = row_count(parser);
    if (parser.accept_symbol(",")) {
      select.offset = *select.limit;
      select.limit = row_count(parser);
    } else if (parser.accept_keyword("OFFSET")) {
      select.offset = row_count(parser);
    }
  }
  if (nested) {
    if (!parser.at_symbol(")")) parser.error("')'");
    return select;
  }
  if (parser.accept_keyword("FORMAT")) select.format = parser.word();
  parser.expect_end();
  return select;
}

std::shared_ptr<const Select> parse_subquery(Parser& parser) {
  return std::make_shared<const Select>(parse_select(parser, true));
}

// A lightweight delete: DELETE FROM table WHERE condition.
struct Delete {
  TableName table;
  Condition where;
};

Delete parse_delete(Parser& parser) {
  parser.expect_keyword("FROM");
  Delete remove{.table = table_name(parser)};
  if (parser.at_keyword("ON")) unsupported("DELETE ... ON CLUSTER");
  if (parser.at_keyword("IN")) unsupported("DELETE ... IN PARTITION");
  parser.expect_keyword("WHERE");
  remove.where = any_of(parser);
  if (parser.at_keyword("SETTINGS")) unsupported("DELETE ... SETTINGS");
  parser.expect_end();
  return remove;
}

struct Insert {
  TableName table;
  std::string format;
  std::string_view data;
};

Insert parse_insert(Parser& parser) {
  parser.expect_keyword("INTO");
  parser.accept_keyword("TABLE");
  Insert insert{.table = table_name(parser)};
  if (parser.at_symbol("(")) unsupported("INSERT with a column list");
  if (parser.at_keyword("VALUES") || parser.at_keyword("SELECT")) unsupported("INSERT other than FORMAT JSONEachRow");
  parser.expect_keyword("FORMAT");
  insert.format = parser.word();
  insert.data = parser.rest();
  return insert;
}

struct Create {
  TableName table;
  bool if_not_exists = false;
  std::vector<Column> columns;
  std::string engine;
  std::vector<std::string> engine_arguments;
  std::optional<std::vector<std::string>> order_by;
  bool allow_nullable_key = false;
};

Type column_type(Parser& parser) {
  const auto name = parser.word();
  if (name == "Nullable") {
    parser.expect_symbol("(");
    auto inner = column_type(parser);
    parser.expect_symbol(")");
    if (inner.nullable) {
      fail(kIllegalTypeOfArgument, fmt::format("Nested type {} cannot be inside Nullable type", type_name(inner)));
    }
    inner.nullable = true;
    return inner;
  }
  if (name == "String" || iequals(name, "TEXT") || iequals(name, "VARCHAR")) return {Base::string};
  if (name == "Int64" || iequals(name, "BIGINT")) return {Base::int64};
  if (name == "Float64" || iequals(name, "DOUBLE")) return {Base::float64};
  if (name == "DateTime64") {
    parser.expect_symbol("(");
    if (parser.peek().text != "3") unsupported("DateTime64 with a precision other than 3");
    parser.take();
    if (parser.at_symbol(",")) unsupported("DateTime64 with a time zone");
    parser.expect_symbol(")");
    return {Base::datetime64};
  }
  static const std::set<std::string, std::less<>> kOtherTypes = {
      "UInt8",  "UInt16", "UInt32",      "UInt64",  "UInt128",   "UInt256",   "Int8",           "Int16",
      "Int32",  "Int128", "Int256",      "Float32", "Decimal",   "Date",      "Date32",         "DateTime",
      "Bool",   "UUID",   "FixedString", "Array",   "Tuple",     "Map",       "LowCardinality", "Enum8",
      "Enum16", "IPv4",   "IPv6",        "JSON",    "Decimal32", "Decimal64", "Decimal128",     "Nothing"};
  if (kOtherTypes.contains(name)) unsupported(fmt::format("the type {}", name));
  fail(kUnknownType, fmt::format("Unknown data type family: {}", name));
}

Cell input_cell(const Json& value, const Column& column);

Column column_definition(Parser& parser) {
  Column column{.name = parser.identifier()};
  column.type = column_type(parser);
  if (parser.accept_keyword("NULL")) {
    if (column.type.nullable) fail(kIllegalTypeOfArgument, "Can't use [NOT] NULL modifier with Nullable type");
    column.type.nullable = true;
  } else if (parser.accept_keyword("NOT")) {
    parser.expect_keyword("NULL");
    if (column.type.nullable) fail(kIllegalTypeOfArgument, "Can't use [NOT] NULL modifier with Nullable type");
  }
  column.default_value = type_default(column.type);
  if (parser.accept_keyword("DEFAULT")) {
    const auto value = literal(parser);
    if (!value) unsupported("DEFAULT with an expression other than a literal");
    // A literal default is cast to the column type, as a JSONEachRow value would be.
    Json json = std::visit(
        [](const auto& v) -> Json {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
            return nullptr;
          } else {
            return v;
          }
        },
        value->value);
    column.default_value = input_cell(json, column);
  }
  return column;
}

Create parse_create(Parser& parser) {
  if (!parser.at_keyword("TABLE")) {
    if (parser.at_keyword("DATABASE") || parser.at_keyword("VIEW") || parser.at_keyword("MATERIALIZED") ||
        parser.at_keyword("DICTIONARY") || parser.at_keyword("OR") || parser.at_keyword("TEMPORARY")) {
      unsupported(fmt::format("CREATE {}", parser.peek().text));
    }
    parser.error("TABLE");
  }
  parser.take();
  Create create;
  if (parser.accept_keyword("IF")) {
    parser.expect_keyword("NOT");
    parser.expect_keyword("EXISTS");
    create.if_not_exists = true;
  }
  create.table = table_name(parser);
  parser.expect_symbol("(");
  do create.columns.push_back(column_definition(parser));
  while (parser.accept_symbol(","));
  parser.expect_symbol(")");
  parser.expect_keyword("ENGINE");
  parser.accept_symbol("=");
  create.engine = parser.word();
  if (parser.accept_symbol("(") && !parser.accept_symbol(")")) {
    do create.engine_arguments.push_back(parser.identifier());
    while (parser.accept_symbol(","));
    parser.expect_symbol(")");
  }
  for (;;) {
    if (parser.accept_keyword("ORDER")) {
      parser.expect_keyword("BY");
      std::vector<std::string> key;
      if (parser.accept_keyword("tuple")) {
        parser.expect_symbol("(");
        parser.expect_symbol(")");
      } else if (parser.accept_symbol("(")) {
        do key.push_back(parser.identifier());
        while (parser.accept_symbol(","));
        parser.expect_symbol(")");
      } else {
        key.push_back(parser.identifier());
      }
      create.order_by = std::move(key);
    } else if (parser.accept_keyword("SETTINGS")) {
      do {
        const auto name = parser.identifier();
        parser.expect_symbol("=");
        const auto value = parser.take().text;
        if (name != "allow_nullable_key") unsupported(fmt::format("the table setting {}", name));
        if (value != "0" && value != "1" && !iequals(value, "true") && !iequals(value, "false")) {
          fail(kCannotParseText, fmt::format("Cannot parse boolean value '{}' of setting allow_nullable_key", value));
        }
        create.allow_nullable_key = value == "1" || iequals(value, "true");
      } while (parser.accept_symbol(","));
    } else if (parser.at_keyword("PARTITION") || parser.at_keyword("PRIMARY") || parser.at_keyword("SAMPLE") ||
               parser.at_keyword("TTL") || parser.at_keyword("COMMENT")) {
      unsupported(fmt::format("the table clause {}", parser.peek().text));
    } else {
      break;
    }
  }
  parser.expect_end();
  return create;
}

// ALTER TABLE with ADD COLUMN commands only; ClickHouse's other commands
// (DROP, MODIFY, RENAME, ...) and column positions are not implemented.
struct Alter {
  struct AddColumn {
    Column column;
    bool if_not_exists = false;
  };
  TableName table;
  std::vector<AddColumn> additions;
};

Alter parse_alter(Parser& parser) {
  if (!parser.at_keyword("TABLE")) {
    if (parser.at_keyword("DATABASE") || parser.at_keyword("USER") || parser.at_keyword("ROLE") ||
        parser.at_keyword("QUOTA") || parser.at_keyword("POLICY")) {
      unsupported(fmt::format("ALTER {}", parser.peek().text));
    }
    parser.error("TABLE");
  }
  parser.take();
  Alter alter{.table = table_name(parser)};
  if (parser.at_keyword("ON")) unsupported("ALTER ... ON CLUSTER");
  do {
    if (!parser.at_keyword("ADD")) {
      if (parser.peek().kind == Token::Kind::word) unsupported(fmt::format("the ALTER command {}", parser.peek().text));
      parser.error("ADD COLUMN");
    }
    parser.take();
    if (!parser.at_keyword("COLUMN")) {
      if (parser.peek().kind == Token::Kind::word) unsupported(fmt::format("ALTER ... ADD {}", parser.peek().text));
      parser.error("COLUMN");
    }
    parser.take();
    Alter::AddColumn addition;
    if (parser.accept_keyword("IF")) {
      parser.expect_keyword("NOT");
      parser.expect_keyword("EXISTS");
      addition.if_not_exists = true;
    }
    addition.column = column_definition(parser);
    if (parser.at_keyword("AFTER") || parser.at_keyword("FIRST") || parser.at_keyword("CODEC") ||
        parser.at_keyword("COMMENT") || parser.at_keyword("TTL")) {
      unsupported(fmt::format("ADD COLUMN ... {}", parser.peek().text));
    }
    alter.additions.push_back(std::move(addition));
  } while (parser.accept_symbol(","));
  parser.expect_end();
  return alter;
}

// ---- JSONEachRow input

[[noreturn]] void value_error(const ErrorCode& code, const Json& value, const Column& column) {
  fail(code, fmt::format("Cannot parse JSON value {} as {}: (while reading the value of key {})", value.dump(),
                         type_name(column.type), column.name));
}

// A JSON value as the column stores it, with ClickHouse's default input
// settings: numbers, booleans, objects and arrays read into String as their
// text; quoted numbers and booleans read into number columns; null into a
// column that is not Nullable gives the column's default.
Cell input_cell(const Json& value, const Column& column) {
  if (value.is_null()) return column.type.nullable ? Cell{} : column.default_value;
  switch (column.type.base) {
    case Base::string:
      if (value.is_string()) return value.get<std::string>();
      return value.dump();
    case Base::int64:
      if (value.is_boolean()) return std::int64_t{value.get<bool>()};
      if (value.is_number_integer() &&
          (!value.is_number_unsigned() || value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())) {
        return value.get<std::int64_t>();
      }
      if (value.is_string()) {
        if (auto integer = core::parse_int64(value.get<std::string>())) return *integer;
      }
      value_error(kCannotParseText, value, column);
    case Base::float64:
      if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
      if (value.is_number()) return value.get<double>();
      if (value.is_string()) {
        if (auto number = core::parse_float(value.get<std::string>())) return *number;
      }
      value_error(kCannotParseText, value, column);
    default:
      if (value.is_string()) {
        if (auto text = parse_datetime(value.get<std::string>())) return *text;
      }
      value_error(kCannotParseDateTime, value, column);
  }
}

// The end of the JSON object that starts at `start`, or npos.
std::size_t object_end(std::string_view data, std::size_t start) {
  int depth = 0;
  bool in_string = false;
  for (auto i = start; i < data.size(); ++i) {
    const char c = data[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::vector<std::vector<Cell>> read_json_each_row(std::string_view data, const Table& table) {
  std::vector<std::vector<Cell>> rows;
  std::size_t at = 0;
  for (;;) {
    // Rows may be separated by blanks, line breaks and commas.
    while (at < data.size() && (std::isspace(static_cast<unsigned char>(data[at])) || data[at] == ',')) ++at;
    if (at == data.size()) return rows;
    const auto row = rows.size() + 1;
    const auto end = data[at] == '{' ? object_end(data, at) : std::string_view::npos;
    Json object(Json::value_t::discarded);
    if (end != std::string_view::npos) object = Json::parse(data.begin() + at, data.begin() + end, nullptr, false);
    if (object.is_discarded()) {
      fail(kCannotParseInput,
           fmt::format("Cannot parse input: expected '{{' before: '{}': (at row {})", data.substr(at, 40), row));
    }
    std::vector<Cell> cells;
    for (const auto& column : table.columns) cells.push_back(column.default_value);
    for (const auto& [key, value] : object.items()) {
      const auto index = table.column(key);
      if (!index) {
        fail(kIncorrectData,
             fmt::format("Unknown field found while parsing JSONEachRow format: {}: (at row {})", key, row));
      }
      try {
        cells[*index] = input_cell(value, table.columns[*index]);
      } catch (const ServerError& error) {
        fail(error.code(), fmt::format("{}: (at row {})", error.what(), row));
      }
    }
    rows.push_back(std::move(cells));
    at = end;
  }
}

// ---- SELECT: translated to SQLite over the positional names

struct Translated {
  std::string sql;
  Type type;
  bool aggregate = false;
};

enum class Clause { select, where, group_by, order_by };

std::string_view clause_name(Clause clause) { return clause == Clause::where ? "WHERE" : "GROUP BY"; }

// ClickHouse types an integer literal by its range: only 64-bit ones are
// quoted in JSON output.
Type literal_type(const Cell& value) {
  Type type{Base::string, std::holds_alternative<std::monostate>(value)};
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    const bool narrow =
        *integer >= std::numeric_limits<std::int32_t>::min() && *integer <= std::numeric_limits<std::uint32_t>::max();
    type.base = narrow ? Base::narrow_int : Base::int64;
  } else if (std::holds_alternative<double>(value)) {
    type.base = Base::float64;
  }
  return type;
}

struct OutputColumn {
  std::string name;
  Type type;
};

// The table a name stands for; throws ServerError when there is none.
using FindTable = std::function<const Table&(const TableName&)>;

class SelectTranslator {
 public:
  // A subquery's translator adds its parameters to those of the query
  // around it (`shared`), so that one statement binds them all.
  SelectTranslator(const Select& select, const Table* table, FindTable find_table, std::vector<Cell>* shared = nullptr)
      : select_(select),
        table_(table),
        find_table_(std::move(find_table)),
        parameters_(shared != nullptr ? *shared : own_parameters_) {}

  // The SQLite statement, its parameters and the columns it yields.
  std::string translate() {
    if (select_.final && table_ != nullptr && !table_->replacing()) {
      fail(kIllegalFinal, fmt::format("Storage {} doesn't support FINAL", table_->engine));
    }
    for (const auto& item : select_.items) {
      if (item.expr.kind != Expr::Kind::star) {
        items_.push_back({item.expr, item.alias.value_or(item.expr.text)});
      } else if (table_ == nullptr) {
        unsupported("SELECT * without FROM");
      } else {
        for (const auto& column : table_->columns) {
          items_.push_back({Expr{.kind = Expr::Kind::column, .name = column.name, .text = column.name}, column.name});
        }
      }
    }
    std::vector<std::string> selected;
    bool aggregated = !select_.group_by.empty();
    for (const auto& item : items_) {
      auto translated = expression(item.expr, Clause::select);
      aggregated = aggregated || translated.aggregate;
      selected.push_back(translated.sql);
      columns_.push_back({item.name, translated.type});
    }
    std::string sql = fmt::format("SELECT {}", fmt::join(selected, ", "));
    if (table_ != nullptr) {
      sql += " FROM " + (select_.final ? fmt::format("(SELECT * FROM {} WHERE _rowid_ IN ({}))", table_->sqlite_name,
                                                     survivors_sql(*table_))
                                       : table_->sqlite_name);
    }
    if (select_.where) sql += " WHERE " + condition(*select_.where);
    std::vector<std::string> keys;
    for (const auto& key : select_.group_by) {
      const auto& resolved = resolve(key, Clause::group_by);
      keys.push_back(expression(resolved, Clause::group_by).sql);
      key_texts_.insert(resolved.text);
    }
    if (!keys.empty()) sql += fmt::format(" GROUP BY {}", fmt::join(keys, ", "));
    std::vector<std::string> order;
    std::vector<const Expr*> plain;  // what must be a key when the query aggregates
    for (const auto& item : items_) plain.push_back(&item.expr);
    for (const auto& item : select_.order_by) {
      const auto& resolved = resolve(item.expr, Clause::order_by);
      const auto translated = expression(resolved, Clause::order_by);
      aggregated = aggregated || translated.aggregate;
      if (!translated.aggregate) plain.push_back(&resolved);
      order.push_back(fmt::format("{} {} NULLS {}", translated.sql, item.descending ? "DESC" : "ASC",
                                  item.nulls_first ? "FIRST" : "LAST"));
    }
    if (!order.empty()) sql += fmt::format(" ORDER BY {}", fmt::join(order, ", "));
    if (aggregated) {
      for (const auto* expr : plain) require_key(*expr);
    }
    if (select_.limit) {
      sql += fmt::format(" LIMIT {} OFFSET {}", parameter(*select_.limit), parameter(select_.offset));
    }
    return sql;
  }

  const std::vector<Cell>& parameters() const { return parameters_; }
  const std::vector<OutputColumn>& columns() const { return columns_; }

  // A condition on the table alone, as a DELETE's WHERE.
  std::string where(const Condition& where) { return condition(where); }

 private:
  struct Item {
    Expr expr;
    std::string name;
  };

  std::string parameter(Cell value) {
    parameters_.push_back(std::move(value));
    return "?" + std::to_string(parameters_.size());
  }

  // Outside the select list a name is first an alias of a select item, and
  // a number in GROUP BY or ORDER BY is the position of one.
  const Expr& resolve(const Expr& expr, Clause clause) const {
    if (expr.kind == Expr::Kind::column) {
      for (const auto& item : items_) {
        if (item.name == expr.name) return item.expr;
      }
    }
    if (expr.kind == Expr::Kind::literal && (clause == Clause::group_by || clause == Clause::order_by) &&
        std::holds_alternative<std::int64_t>(expr.value)) {
      const auto position = std::get<std::int64_t>(expr.value);
      if (position < 1 || static_cast<std::size_t>(position) > items_.size()) {
        fail(kBadArguments,
             fmt::format("Positional argument out of bounds: {} (expected in range [1, {}])", position, items_.size()));
      }
      return items_[static_cast<std::size_t>(position - 1)].expr;
    }
    return expr;
  }

  void require_key(const Expr& expr) const {
    if (expr.kind == Expr::Kind::column && !key_texts_.contains(expr.text)) {
      fail(kNotAnAggregate,
           fmt::format("Column `{}` is not under aggregate function and not in GROUP BY keys. In query {}", expr.name,
                       select_.text));
    }
  }

  Translated literal_value(const Cell& value) { return {parameter(value), literal_type(value)}; }

  Translated expression(const Expr& expr, Clause clause) {
    switch (expr.kind) {
      case Expr::Kind::literal:
        return literal_value(expr.value);
      case Expr::Kind::star:
        unsupported("* as a function argument");
      case Expr::Kind::column: {
        const auto index = table_ != nullptr ? table_->column(expr.name) : std::nullopt;
        if (!index) {
          fail(kUnknownIdentifier,
               fmt::format("Unknown expression identifier `{}` in scope {}", expr.name, select_.text));
        }
        return {column_sql(*index), table_->columns[*index].type};
      }
      case Expr::Kind::call:
        break;
    }
    if (clause == Clause::where || clause == Clause::group_by) {
      fail(kIllegalAggregation,
           fmt::format("Aggregate function {} is found in {} in query", expr.text, clause_name(clause)));
    }
    const auto arguments = [&](std::size_t count) {
      if (expr.args.size() != count) {
        fail(kArgumentCount, fmt::format("Number of arguments for function {} doesn't match: passed {}, should be {}",
                                         expr.name, expr.args.size(), count));
      }
      std::vector<Translated> translated;
      for (const auto& arg : expr.args) {
        if (arg.kind == Expr::Kind::call) {
          fail(kIllegalAggregation,
               fmt::format("Aggregate function {} is found inside another aggregate function in query", arg.text));
        }
        translated.push_back(expression(arg, Clause::select));
      }
      return translated;
    };
    if (iequals(expr.name, "count")) {
      if (expr.args.empty() || (expr.args.size() == 1 && expr.args.front().kind == Expr::Kind::star)) {
        return {"count(*)", {Base::uint64}, true};
      }
      return {fmt::format("count({})", arguments(1).front().sql), {Base::uint64}, true};
    }
    if (iequals(expr.name, "max") || iequals(expr.name, "min")) {
      const auto arg = arguments(1).front();
      return {fmt::format("{}({})", iequals(expr.name, "max") ? "max" : "min", arg.sql), arg.type, true};
    }
    if (expr.name == "argMax") {
      const auto args = arguments(2);
      return {fmt::format("argMax({}, {})", args[0].sql, args[1].sql), args[0].type, true};
    }
    unsupported(fmt::format("the function {}", expr.name));
  }

  // A literal compared with a column is read as the column's type.
  Translated literal_as(const Expr& literal, Type type, std::string_view function) {
    const auto& value = literal.value;
    const auto* text = std::get_if<std::string>(&value);
    if (std::holds_alternative<std::monostate>(value)) return literal_value(value);
    if (type.base == Base::string) {
      if (text == nullptr) {
        fail(kIllegalTypeOfArgument, fmt::format("Illegal types of arguments ({}, {}) of function {}", type_name(type),
                                                 type_name(literal_type(value)), function));
      }
      return literal_value(value);
    }
    if (type.base == Base::datetime64) {
      if (text == nullptr) unsupported("comparing DateTime64 with a number");
      const auto stored = parse_datetime(*text);
      if (!stored) fail(kCannotParseDateTime, fmt::format("Cannot parse string '{}' as DateTime64(3)", *text));
      return literal_value(*stored);
    }
    if (text == nullptr) return literal_value(value);
    if (type.base != Base::float64) {
      if (auto integer = core::parse_int64(*text)) return literal_value(*integer);
    } else if (auto number = core::parse_float(*text)) {
      return literal_value(*number);
    }
    fail(kCannotParseText, fmt::format("Cannot parse string '{}' as {}", *text, type_name(type)));
  }

  std::string condition(const Condition& condition) {
    switch (condition.kind) {
      case Condition::Kind::all:
      case Condition::Kind::any: {
        std::vector<std::string> parts;
        for (const auto& part : condition.parts) parts.push_back(this->condition(part));
        return fmt::format("({})", fmt::join(parts, condition.kind == Condition::Kind::all ? " AND " : " OR "));
      }
      case Condition::Kind::negate:
        return fmt::format("(NOT {})", this->condition(condition.parts.front()));
      case Condition::Kind::is_null:
      case Condition::Kind::is_not_null:
        return fmt::format("({} IS {}NULL)",
                           expression(resolve(condition.operands[0], Clause::where), Clause::where).sql,
                           condition.kind == Condition::Kind::is_null ? "" : "NOT ");
      case Condition::Kind::in_select:
        return in_select(condition);
      case Condition::Kind::compare:
        break;
    }
    static const std::map<std::string, std::pair<std::string_view, std::string_view>, std::less<>> kOperators = {
        {"=", {"=", "equals"}},         {"==", {"=", "equals"}},
        {"!=", {"!=", "notEquals"}},    {"<>", {"!=", "notEquals"}},
        {"<", {"<", "less"}},           {">", {">", "greater"}},
        {"<=", {"<=", "lessOrEquals"}}, {">=", {">=", "greaterOrEquals"}}};
    const auto [op, function] = kOperators.at(condition.op);
    std::array<const Expr*, 2> sides = {&resolve(condition.operands[0], Clause::where),
                                        &resolve(condition.operands[1], Clause::where)};
    std::array<std::optional<Translated>, 2> translated;
    for (std::size_t i = 0; i < 2; ++i) {
      if (sides[i]->kind != Expr::Kind::literal) translated[i] = expression(*sides[i], Clause::where);
    }
    if (translated[0] && translated[1]) {
      const auto kind = [](Type type) { return numeric(type.base) ? Base::int64 : type.base; };
      if (kind(translated[0]->type) != kind(translated[1]->type)) {
        fail(kIllegalTypeOfArgument,
             fmt::format("Illegal types of arguments ({}, {}) of function {}", type_name(translated[0]->type),
                         type_name(translated[1]->type), function));
      }
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (translated[i]) continue;
      const auto& other = translated[1 - i];
      translated[i] = other ? literal_as(*sides[i], other->type, function) : literal_value(sides[i]->value);
    }
    return fmt::format("({} {} {})", translated[0]->sql, op, translated[1]->sql);
  }

  // expr IN (SELECT ...) with one column.
  std::string in_select(const Condition& condition) {
    const auto left = expression(resolve(condition.operands[0], Clause::where), Clause::where);
    const Select& inner = *condition.subquery;
    const Table* inner_table = inner.from ? &find_table_(*inner.from) : nullptr;
    SelectTranslator translator(inner, inner_table, find_table_, &parameters_);
    const auto sql = translator.translate();
    if (translator.columns().size() != 1) {
      fail(kColumnCountMismatch, fmt::format("Number of columns in section IN doesn't match. 1 at left, {} at right",
                                             translator.columns().size()));
    }
    return fmt::format("({} IN ({}))", left.sql, sql);
  }

  const Select& select_;
  const Table* table_;
  FindTable find_table_;
  std::vector<Item> items_;
  std::set<std::string, std::less<>> key_texts_;
  std::vector<Cell> own_parameters_;
  std::vector<Cell>& parameters_;
  std::vector<OutputColumn> columns_;
};

void append_value(std::string& out, const SQLite::Column& value, Type type, bool json) {
  if (value.isNull() && type.nullable) {
    out += json ? "null" : "\\N";
    return;
  }
  // An aggregate over no rows gives the type's default where it is not Nullable.
  const bool empty = value.isNull();
  switch (type.base) {
    case Base::string:
    case Base::datetime64: {
      const auto text = empty ? std::get<std::string>(type_default(type)) : value.getString();
      json ? append_json_string(out, text) : append_escaped(out, text);
      return;
    }
    case Base::float64: {
      const double number = empty ? 0.0 : value.getDouble();
      out += json && !std::isfinite(number) ? "null" : format_float(number);
      return;
    }
    case Base::narrow_int:
      out += std::to_string(empty ? 0 : value.getInt64());
      return;
    default:
      // output_format_json_quote_64bit_integers=1: 64-bit integers are strings in JSON.
      const auto digits = std::to_string(empty ? 0 : value.getInt64());
      out += json ? '"' + digits + '"' : digits;
  }
}

}  // namespace

// ---- The state: catalogue and SQLite database

struct AnalyticsStandin::State {
  SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
  std::set<std::string, std::less<>> databases{"default", "system"};
  std::map<std::pair<std::string, std::string>, Table, std::less<>> tables;
  std::size_t last_table = 0;

  State() {
    sqlite3_create_function_v2(db.getHandle(), "argMax", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                               arg_max_step, arg_max_final, nullptr);
    const Type text{Base::string};
    add_table(
        Table{.database = "system",
              .name = "tables",
              .engine = "SystemTables",
              .columns = {
                  {"database", text, std::string()}, {"name", text, std::string()}, {"engine", text, std::string()}}});
    add_table(Table{.database = "system",
                    .name = "columns",
                    .engine = "SystemColumns",
                    .columns = {{"database", text, std::string()},
                                {"table", text, std::string()},
                                {"name", text, std::string()},
                                {"type", text, std::string()}}});
    // system.tables came before the catalogue of columns.
    const auto& tables_table = find("system", "tables");
    for (const auto& column : tables_table.columns) list_column(tables_table, column);
  }

  // Enters a column into system.columns.
  void list_column(const Table& table, const Column& column) {
    insert_rows(find("system", "columns"), {{table.database, table.name, column.name, type_name(column.type)}});
  }

  void add_table(Table table) {
    table.sqlite_name = "t" + std::to_string(++last_table);
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const auto base = table.columns[i].type.base;
      columns.push_back(column_sql(i) + (base == Base::int64 ? " INTEGER" : base == Base::float64 ? " REAL" : " TEXT"));
    }
    db.exec(fmt::format("CREATE TABLE {} ({})", table.sqlite_name, fmt::join(columns, ", ")));
    const std::vector<Cell> entry = {table.database, table.name, table.engine};
    const std::string entry_database = table.database, entry_name = table.name;
    auto key = std::make_pair(table.database, table.name);
    tables.emplace(std::move(key), std::move(table));
    insert_rows(find("system", "tables"), {entry});
    if (const auto columns = tables.find(std::make_pair(std::string("system"), std::string("columns")));
        columns != tables.end()) {
      const auto& added = find(entry_database, entry_name);
      for (const auto& column : added.columns) list_column(added, column);
    }
  }

  const Table& find(std::string_view database, std::string_view name) const {
    if (!databases.contains(database)) fail(kUnknownDatabase, fmt::format("Database {} does not exist", database));
    const auto table = tables.find(std::make_pair(std::string(database), std::string(name)));
    if (table == tables.end()) fail(kUnknownTable, fmt::format("Table {}.{} does not exist", database, name));
    return table->second;
  }

  void insert_rows(const Table& table, const std::vector<std::vector<Cell>>& rows) {
    std::vector<std::string> places;
    for (std::size_t i = 1; i <= table.columns.size(); ++i) places.push_back("?" + std::to_string(i));
    SQLite::Statement insert(db, fmt::format("INSERT INTO {} VALUES ({})", table.sqlite_name, fmt::join(places, ", ")));
    SQLite::Transaction transaction(db);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) bind(insert, static_cast<int>(i + 1), row[i]);
      insert.exec();
      insert.reset();
    }
    transaction.commit();
  }

  void create(const Create& create) {
    const auto& [database, name] = create.table;
    if (!databases.contains(database)) fail(kUnknownDatabase, fmt::format("Database {} does not exist", database));
    if (tables.contains(std::make_pair(database, name))) {
      if (create.if_not_exists) return;
      fail(kTableAlreadyExists, fmt::format("Table {}.{} already exists", database, name));
    }
    Table table{.database = database, .name = name, .engine = create.engine, .columns = create.columns};
    std::set<std::string_view> names;
    for (const auto& column : table.columns) {
      if (!names.insert(column.name).second) {
        fail(kDuplicateColumn, fmt::format("Column `{}` already exists", column.name));
      }
    }
    const bool replacing = table.replacing();
    if (!replacing && table.engine != "MergeTree") unsupported(fmt::format("the table engine {}", table.engine));
    if (create.engine_arguments.size() > (replacing ? 1U : 0U)) {
      unsupported(fmt::format("{} with these parameters", table.engine));
    }
    if (!create.order_by) {
      fail(kArgumentCount,
           "ORDER BY or PRIMARY KEY clause is missing. Consider using extended storage definition syntax with ORDER BY "
           "or PRIMARY KEY clause");
    }
    if (!create.engine_arguments.empty()) {
      const auto& version = create.engine_arguments.front();
      table.version = table.column(version);
      if (!table.version) {
        fail(kNoSuchColumnInTable, fmt::format("Version column {} does not exist in table declaration", version));
      }
      const auto type = table.columns[*table.version].type;
      if (type.nullable || (type.base != Base::int64 && type.base != Base::datetime64)) {
        fail(kBadTypeOfField,
             fmt::format("The column {} cannot be used as a version column for storage {} because it is of type {} "
                         "(must be of an integer type or of type Date/DateTime/DateTime64)",
                         version, table.engine, type_name(type)));
      }
    }
    for (const auto& key : *create.order_by) {
      const auto index = table.column(key);
      if (!index) {
        fail(kUnknownIdentifier,
             fmt::format("Missing columns: '{0}' while processing query: '{0}', required columns: '{0}'", key));
      }
      if (table.columns[*index].type.nullable && !create.allow_nullable_key) {
        fail(kIllegalColumn,
             "Sorting key contains nullable columns, but merge tree setting `allow_nullable_key` is disabled");
      }
      table.sorting_key.push_back(*index);
    }
    add_table(std::move(table));
  }

  void alter(const Alter& alter) {
    const auto& found = find(alter.table.database, alter.table.table);
    auto& table = tables.at(std::make_pair(found.database, found.name));
    if (table.engine != "MergeTree" && !table.replacing()) {
      fail(kNotImplemented, fmt::format("Alter of type 'ADD_COLUMN' is not supported by storage {}", table.engine));
    }
    // Checked whole before anything changes: an ALTER applies all or nothing.
    std::set<std::string, std::less<>> names;
    for (const auto& column : table.columns) names.insert(column.name);
    std::vector<Column> added;
    for (const auto& addition : alter.additions) {
      if (names.contains(addition.column.name)) {
        if (addition.if_not_exists) continue;
        fail(kIllegalColumn,
             fmt::format("Cannot add column `{}`: column with this name already exists", addition.column.name));
      }
      names.insert(addition.column.name);
      added.push_back(addition.column);
    }
    for (auto& column : added) {
      const std::size_t index = table.columns.size();
      const auto base = column.type.base;
      db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}{}", table.sqlite_name, column_sql(index),
                          base == Base::int64     ? " INTEGER"
                          : base == Base::float64 ? " REAL"
                                                  : " TEXT"));
      // Rows already stored read the new column's default.
      SQLite::Statement fill(db, fmt::format("UPDATE {} SET {} = ?", table.sqlite_name, column_sql(index)));
      bind(fill, 1, std::as_const(column.default_value));
      fill.exec();
      table.columns.push_back(std::move(column));
      list_column(table, table.columns.back());
    }
  }

  ServerResponse select(const Select& select) {
    const Table* table = nullptr;
    if (select.from) table = &find(select.from->database, select.from->table);
    const bool json = select.format == "JSONEachRow";
    const bool names = select.format == "TabSeparatedWithNames" || select.format == "TSVWithNames";
    if (!json && !names && select.format != "TabSeparated" && select.format != "TSV") {
      unsupported(fmt::format("the output format {}", select.format));
    }
    SelectTranslator translator(select, table, finder());
    SQLite::Statement statement(db, translator.translate());
    for (std::size_t i = 0; i < translator.parameters().size(); ++i) {
      bind(statement, static_cast<int>(i + 1), translator.parameters()[i]);
    }
    const auto& columns = translator.columns();
    std::string out;
    if (names) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += '\t';
        append_escaped(out, columns[i].name);
      }
      out += '\n';
    }
    while (statement.executeStep()) {
      if (json) out += '{';
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += json ? ',' : '\t';
        if (json) {
          append_json_string(out, columns[i].name);
          out += ':';
        }
        append_value(out, statement.getColumn(static_cast<int>(i)), columns[i].type, json);
      }
      out += json ? "}\n" : "\n";
    }
    return text_answer(200, std::move(out),
                       json ? "application/x-ndjson; charset=UTF-8" : "text/tab-separated-values; charset=UTF-8");
  }

  ServerResponse insert(const Insert& insert) {
    const auto& table = find(insert.table.database, insert.table.table);
    if (table.engine.starts_with("System")) {
      fail(kNotImplemented, fmt::format("Method write is not supported by storage {}", table.engine));
    }
    if (insert.format != "JSONEachRow") unsupported(fmt::format("the input format {}", insert.format));
    insert_rows(table, read_json_each_row(insert.data, table));
    return text_answer(200, "", "text/plain; charset=UTF-8");
  }

  // Deleted rows are gone at once, as a lightweight delete's are to every
  // later query.
  void remove(const Delete& remove, std::string_view text) {
    const auto& table = find(remove.table.database, remove.table.table);
    if (table.engine.starts_with("System")) {
      fail(kBadArguments, fmt::format("DELETE query is not supported for table {}.{}", table.database, table.name));
    }
    const Select scope{.text = std::string(core::trim_unicode(text)), .from = remove.table};
    SelectTranslator translator(scope, &table, finder());
    SQLite::Statement statement(
        db, fmt::format("DELETE FROM {} WHERE {}", table.sqlite_name, translator.where(remove.where)));
    for (std::size_t i = 0; i < translator.parameters().size(); ++i) {
      bind(statement, static_cast<int>(i + 1), translator.parameters()[i]);
    }
    statement.exec();
  }

  FindTable finder() const {
    return [this](const TableName& name) -> const Table& { return find(name.database, name.table); };
  }

  // One statement, as the HTTP handler runs it; GET runs read-only.
  ServerResponse execute(std::string_view text, bool read_only) {
    Parser parser(text);
    const bool writes = parser.at_keyword("INSERT") || parser.at_keyword("CREATE") || parser.at_keyword("ALTER") ||
                        parser.at_keyword("DELETE");
    if (read_only && writes) {
      fail(kReadonly,
           "Cannot execute query in readonly mode. For queries over HTTP, method GET implies readonly. You should use "
           "method POST for modifying queries");
    }
    if (parser.accept_keyword("SELECT")) return select(parse_select(parser));
    if (parser.accept_keyword("INSERT")) return insert(parse_insert(parser));
    if (parser.accept_keyword("CREATE")) {
      create(parse_create(parser));
      return text_answer(200, "", "text/plain; charset=UTF-8");
    }
    if (parser.accept_keyword("ALTER")) {
      alter(parse_alter(parser));
      return text_answer(200, "", "text/plain; charset=UTF-8");
    }
    if (parser.accept_keyword("DELETE")) {
      remove(parse_delete(parser), text);
      return text_answer(200, "", "text/plain; charset=UTF-8");
    }
    static constexpr std::array<std::string_view, 13> kOtherStatements = {
        "DROP", "SHOW", "DESCRIBE", "DESC",   "OPTIMIZE", "TRUNCATE", "EXISTS",
        "USE",  "SET",  "WITH",     "RENAME", "SYSTEM",   "EXPLAIN"};
    for (const auto keyword : kOtherStatements) {
      if (parser.at_keyword(keyword)) unsupported(fmt::format("{} statements", keyword));
    }
    if (parser.peek().kind == Token::Kind::end) fail(kSyntaxError, "Empty query");
    parser.error("one of: SELECT, INSERT, CREATE, ALTER, DELETE");
  }
};

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL query component: %XX decoded, "+" read as a blank as HTML forms write it.
std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> query_parameter(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = std::min(query.find('&'), query.size());
    const auto pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    if (url_decode(pair.substr(0, equals)) == "query") {
      return equals == std::string_view::npos ? std::string() : url_decode(pair.substr(equals + 1));
    }
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  return std::nullopt;
}

std::optional<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (text.ends_with('=')) text.remove_suffix(1);
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The user and password a request logs in with: Basic authorisation, or
// "default" with an empty password when it sends none.
std::pair<std::string, std::optional<std::string>> login(const ServerRequest& request) {
  const auto header = request.header("Authorization");
  if (!header) return {"default", ""};
  const auto decoded =
      header->starts_with("Basic ") ? base64_decode(std::string_view(*header).substr(6)) : std::nullopt;
  const auto colon = decoded ? decoded->find(':') : std::string::npos;
  if (colon == std::string::npos) return {"default", std::nullopt};
  return {decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace

AnalyticsStandin::Fault AnalyticsStandin::Fault::refused() { return {.refuse = true}; }
AnalyticsStandin::Fault AnalyticsStandin::Fault::stalled(core::Duration delay) { return {.delay = delay}; }
AnalyticsStandin::Fault AnalyticsStandin::Fault::http_error(unsigned status, std::string body) {
  return {.status = status, .body = std::move(body)};
}
AnalyticsStandin::Fault AnalyticsStandin::Fault::cut(std::size_t bytes) { return {.cut_body = bytes}; }

AnalyticsStandin::AnalyticsStandin(std::string user, std::string password, std::uint16_t port)
    : user_(std::move(user)),
      password_(std::move(password)),
      state_(std::make_unique<State>()),
      server_([this](const ServerRequest& request) { return handle(request); }, port) {}

AnalyticsStandin::~AnalyticsStandin() { server_.stop(); }

std::uint16_t AnalyticsStandin::port() const { return server_.port(); }
std::string AnalyticsStandin::url() const { return server_.url(); }
void AnalyticsStandin::stop() { server_.stop(); }

ServerResponse AnalyticsStandin::handle(const ServerRequest& request) {
  const std::lock_guard lock(mutex_);
  const auto query = query_parameter(request.target);
  requests_.push_back({request.method, request.target, query.value_or(""), request.headers, request.body});
  std::optional<Fault> fault;
  if (!script_.empty()) {
    fault = std::move(script_.front());
    script_.pop_front();
  }
  ServerResponse response;
  if (fault && (fault->refuse || fault->status)) {
    response = text_answer(fault->status.value_or(200), fault->body, "text/plain; charset=UTF-8");
    response.close_without_answer = fault->refuse;
  } else if (max_body_size_ && request.body.size() > *max_body_size_) {
    response =
        text_answer(413,
                    "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n<center><h1>413 "
                    "Request Entity Too Large</h1></center>\r\n</body>\r\n</html>\r\n",
                    "text/html");
  } else {
    const auto path = std::string_view(request.target).substr(0, request.target.find('?'));
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (get && !query && (path == "/" || path == "/ping")) {
      // ClickHouse's health answers, given without asking for credentials.
      response = text_answer(200, "Ok.\n", "text/html; charset=UTF-8");
    } else if (const auto [user, password] = login(request); user != user_ || password != password_) {
      response = error_answer(kAuthenticationFailed,
                              fmt::format("{}: Authentication failed: password is incorrect, or there is no user "
                                          "with such name",
                                          user));
    } else {
      // The query parameter and the body form one text, as ClickHouse reads them.
      const auto text = query ? *query + (request.body.empty() ? "" : "\n" + request.body) : request.body;
      try {
        response = state_->execute(text, request.method == "GET");
      } catch (const ServerError& error) {
        response = error_answer(error.code(), error.what());
      }
    }
  }
  if (fault) {
    response.delay = fault->delay;
    response.cut_body = fault->cut_body;
  }
  return response;
}

void AnalyticsStandin::create_database(std::string_view name) {
  const std::lock_guard lock(mutex_);
  if (!state_->databases.emplace(name).second) throw std::invalid_argument(fmt::format("database {} exists", name));
}

void AnalyticsStandin::set_max_body_size(std::optional<std::size_t> bytes) {
  const std::lock_guard lock(mutex_);
  max_body_size_ = bytes;
}

void AnalyticsStandin::merge() {
  const std::lock_guard lock(mutex_);
  for (const auto& [name, table] : state_->tables) {
    if (table.replacing()) {
      state_->db.exec(fmt::format("DELETE FROM {} WHERE _rowid_ NOT IN ({})", table.sqlite_name, survivors_sql(table)));
    }
  }
}

std::vector<Json> AnalyticsStandin::rows(std::string_view database, std::string_view table_name) const {
  const std::lock_guard lock(mutex_);
  const auto found = state_->tables.find(std::make_pair(std::string(database), std::string(table_name)));
  if (found == state_->tables.end()) {
    throw std::invalid_argument(fmt::format("no table {}.{}", database, table_name));
  }
  const auto& table = found->second;
  SQLite::Statement statement(state_->db, fmt::format("SELECT * FROM {} ORDER BY _rowid_", table.sqlite_name));
  std::vector<Json> rows;
  while (statement.executeStep()) {
    Json row = Json::object();
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const auto value = statement.getColumn(static_cast<int>(i));
      auto& cell = row[table.columns[i].name];
      if (value.isNull()) {
        cell = nullptr;
      } else if (table.columns[i].type.base == Base::int64) {
        cell = value.getInt64();
      } else if (table.columns[i].type.base == Base::float64) {
        cell = value.getDouble();
      } else {
        cell = value.getString();
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<AnalyticsStandin::ReceivedRequest> AnalyticsStandin::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void AnalyticsStandin::pass_next(std::size_t count) {
  const std::lock_guard lock(mutex_);
  script_.insert(script_.end(), count, std::nullopt);
}

void AnalyticsStandin::fail_next(std::size_t count, const Fault& fault) {
  const std::lock_guard lock(mutex_);
  script_.insert(script_.end(), count, fault);
}

}  // namespace morvane::standins
