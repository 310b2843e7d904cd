/*
 * Checks how a command's payload becomes typed values, and the exact error text when it can't.
 * Named values go through Arguments, whole records through read_request, which follows the field
 * list a RequestShape gives for the record type. The helpers turn a value or a caught core::Error
 * into one string, so the tables can list good and bad input side by side. Errors read through
 * Arguments are wrapped with key and command; read_request alone gives just the cause.
 */
#include "seam/arguments.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analytics/query.hpp"
#include "tally/import_command.hpp"

namespace morvane::seam {
namespace {

using core::Json;

// Records shaped like the report requests: one whose field order differs
// from the byte order of its keys, one with optional fields at its end.
struct BillsShaped {
  // In field order this key comes first, but by bytes `bill_type` sorts before it. The tests need
  // that gap to tell the two orders apart.
  std::string client_id;
  std::string company_name;
  std::string firm_id;
  std::string bill_type;
};

struct PeriodShaped {
  std::string client_id;
  std::string company_name;
  std::string firm_id;
  // Absent or null gives an empty optional, rendered as "~"; the plain strings above refuse both.
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
};

}  // namespace

// The unnamed namespace is closed for the specialisations and reopened after them, since a
// template can only be specialised in a namespace that encloses it. They also have to come before
// the first use of read_request with these records.
template <>
struct RequestShape<BillsShaped> {
  // The name that error texts show, as in "expected struct BillsRequest"; it need not match the
  // C++ type.
  static constexpr std::string_view name = "BillsRequest";
  // The order matters twice: it decides which missing field is reported first, and which array
  // element goes to which field.
  static constexpr std::array<RequestField<BillsShaped>, 4> fields{{
      {"client_id", &BillsShaped::client_id},
      {"company_name", &BillsShaped::company_name},
      {"firm_id", &BillsShaped::firm_id},
      {"bill_type", &BillsShaped::bill_type},
  }};
};

template <>
struct RequestShape<PeriodShaped> {
  // The two optional fields at the end still count in the array form: three elements are refused
  // with "expected struct TrialBalanceRequest with 5 elements".
  static constexpr std::string_view name = "TrialBalanceRequest";
  static constexpr std::array<RequestField<PeriodShaped>, 5> fields{{
      {"client_id", &PeriodShaped::client_id},
      {"company_name", &PeriodShaped::company_name},
      {"firm_id", &PeriodShaped::firm_id},
      {"from_date", &PeriodShaped::from_date},
      {"to_date", &PeriodShaped::to_date},
  }};
};

namespace {

// The outer frame of an error read through Arguments. The tests differ only in the cause they put
// inside it.
std::string argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// ---- Named arguments ----

enum class Kind { text, optional_text, optional_json };

// One row of the table: how to read, what to read from and what should come out.
struct ArgumentCase {
  Kind kind;
  CommandArgs payload;
  std::string expected;  // the value as compact JSON, "none", or the error text
};

// Key and command are fixed, so the expected texts below have to use `clientId` and
// `get_bills_data`. Only core::Error is turned into text; another exception would escape and fail
// the test.
std::string read_argument(const ArgumentCase& c) {
  const Arguments arguments("get_bills_data", c.payload);
  try {
    switch (c.kind) {
      case Kind::text:
        // Written as JSON, a text keeps its quotes. An empty text shows as "" in quotes and can't
        // be confused with the bare word none.
        return core::write_json(Json(arguments.text("clientId")));
      case Kind::optional_text: {
        const auto value = arguments.optional_text("clientId");
        return value ? core::write_json(Json(*value)) : "none";
      }
      case Kind::optional_json: {
        const auto value = arguments.optional_json("clientId");
        return value ? core::write_json(*value) : "none";
      }
    }
  } catch (const core::Error& error) {
    return error.what();
  }
  // The switch returns for each of the three kinds; this only gives the function a result on the
  // remaining path.
  return "unreachable";
}

std::string type_error(std::string_view found) {
  return argument_error("clientId", "get_bills_data", fmt::format("invalid type: {}, expected a string", found));
}

TEST(ArgumentReading, EachKindByPayload) {
  // These two causes don't depend on the kind of read. An optional value turns a missing key into
  // none, but a bytes payload is an error for it as well.
  const std::string missing =
      argument_error("clientId", "get_bills_data", "command get_bills_data missing required key clientId");
  const std::string bytes =
      argument_error("clientId", "get_bills_data",
                     "command get_bills_data expected a value for key clientId but the IPC call used a bytes payload");
  const auto object = [](const char* text) { return CommandArgs(Json::parse(text)); };

  // Keys match by exact case, and a payload that is JSON but no object counts as lacking the key.
  // Null is a type error for a required text and none for the optional kinds. 18446744073709551615
  // is the largest unsigned 64-bit integer, so one more is read as floating point and reported as
  // `1.8446744073709552e19`. The JSON case with keys b and a comes out with a first, because
  // objects are written in key order.
  const std::vector<ArgumentCase> cases = {
      {Kind::text, object(R"({"clientId": "c1", "other": 5})"), R"("c1")"},
      {Kind::text, object(R"({"clientId": ""})"), R"("")"},
      {Kind::text, object(R"({})"), missing},
      {Kind::text, object(R"({"clientid": "c1", "ClientId": "c1"})"), missing},
      {Kind::text, object(R"(["c1"])"), missing},
      {Kind::text, object(R"("c1")"), missing},
      {Kind::text, CommandArgs(BytesPayload{{1, 2}}), bytes},
      {Kind::text, object(R"({"clientId": null})"), type_error("null")},
      {Kind::text, object(R"({"clientId": true})"), type_error("boolean `true`")},
      {Kind::text, object(R"({"clientId": false})"), type_error("boolean `false`")},
      {Kind::text, object(R"({"clientId": 5})"), type_error("integer `5`")},
      {Kind::text, object(R"({"clientId": -5})"), type_error("integer `-5`")},
      {Kind::text, object(R"({"clientId": 18446744073709551615})"), type_error("integer `18446744073709551615`")},
      {Kind::text, object(R"({"clientId": 5.0})"), type_error("floating point `5.0`")},
      {Kind::text, object(R"({"clientId": 1.5})"), type_error("floating point `1.5`")},
      {Kind::text, object(R"({"clientId": 1e16})"), type_error("floating point `1e16`")},
      {Kind::text, object(R"({"clientId": 18446744073709551616})"),
       type_error("floating point `1.8446744073709552e19`")},
      {Kind::text, object(R"({"clientId": ["c1"]})"), type_error("sequence")},
      {Kind::text, object(R"({"clientId": {"id": "c1"}})"), type_error("map")},

      {Kind::optional_text, object(R"({"clientId": "c1"})"), R"("c1")"},
      {Kind::optional_text, object(R"({})"), "none"},
      {Kind::optional_text, object(R"({"clientId": null})"), "none"},
      {Kind::optional_text, object(R"([null])"), "none"},
      {Kind::optional_text, object(R"({"clientId": true})"), type_error("boolean `true`")},
      {Kind::optional_text, object(R"({"clientId": 0})"), type_error("integer `0`")},
      {Kind::optional_text, CommandArgs(BytesPayload{}), bytes},

      {Kind::optional_json, object(R"({"clientId": 42})"), "42"},
      {Kind::optional_json, object(R"({"clientId": {"b": [1, 2.5], "a": "x"}})"), R"({"a":"x","b":[1,2.5]})"},
      {Kind::optional_json, object(R"({"clientId": false})"), "false"},
      {Kind::optional_json, object(R"({})"), "none"},
      {Kind::optional_json, object(R"({"clientId": null})"), "none"},
      {Kind::optional_json, CommandArgs(BytesPayload{}), bytes},
  };
  for (const auto& c : cases) {
    // The payload is written out only when it holds JSON, since std::get on the other alternative
    // would throw.
    const std::string payload =
        std::holds_alternative<Json>(c.payload) ? core::write_json(std::get<Json>(c.payload)) : "<bytes>";
    // A scoped enum has no stream output, hence the cast.
    EXPECT_EQ(read_argument(c), c.expected) << "kind " << static_cast<int>(c.kind) << ", payload " << payload;
  }
}

// The JSON reader's own quoting of a text found where something else was
// expected, control characters included.
TEST(ArgumentReading, TextFoundInPlaceOfRecordIsQuotedWithEscapes) {
  // The zero byte is appended as a character, because a literal containing it would end there when
  // added as a C string. The bytes c2 85 are the UTF-8 form of the control character U+0085.
  const Json payload = {{"request", std::string("a\"b\\c\t\n\r") + '\0' + "\x1b\x7f\xc2\x85 é/€"}};
  const Arguments arguments("import_tally_data", payload);
  try {
    arguments.request<tally::ImportRequest>("request");
    // Reached only when nothing was thrown; without it a reader that accepts the text would pass.
    FAIL() << "read a record from a text";
  } catch (const core::Error& error) {
    EXPECT_EQ(std::string(error.what()),
              argument_error(
                  "request", "import_tally_data",
                  R"(invalid type: string "a\"b\\c\t\n\r\0\u{1b}\u{7f}\u{85} é/€", expected struct ImportRequest)"));
  }
}

// ---- Request records ----

template <class R>
std::string render(const R& record) {
  std::string out;
  bool first = true;
  // Walks the same field list the reader uses, so a record type needs no printing code of its own.
  for (const auto& field : RequestShape<R>::fields) {
    // std::exchange hands back the old value and clears the flag, so only the first field goes
    // without a separator.
    if (!std::exchange(first, false)) out += "|";
    // Each field holds one of several member pointer types, and the visitor is instantiated for
    // each of them.
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using Value = std::decay_t<decltype(value)>;
          // The branches have to be chosen at compile time: the last one dereferences the value,
          // which would not compile for a string or a bool.
          if constexpr (std::is_same_v<Value, std::string>) {
            out += value;
          } else if constexpr (std::is_same_v<Value, bool>) {
            out += value ? "true" : "false";
          } else {
            // An empty text leaves nothing between the bars while none leaves "~", so "|~||false"
            // means empty, none, empty, false.
            out += value ? *value : "~";
          }
        },
        field.member);
  }
  return out;
}

// The record's fields joined with "|" (none as "~"), or the reader's text.
template <class R>
std::string read_as(const char* json) {
  // Only core::Error becomes text. The JSON in a table row has to be well formed, or the parser's
  // own exception could end the test.
  try {
    return render(read_request<R>(Json::parse(json)));
  } catch (const core::Error& error) {
    return error.what();
  }
}

// The reader is a plain function pointer, so rows for different record types fit in one table.
struct RecordCase {
  std::string (*read)(const char*);
  const char* json;
  std::string expected;
};

// Each name picks the read_as instance for one record type, which keeps the rows short.
constexpr auto import_request = &read_as<tally::ImportRequest>;
constexpr auto query_request = &read_as<analytics::QueryRequest>;
constexpr auto bills = &read_as<BillsShaped>;
constexpr auto period = &read_as<PeriodShaped>;

// Present values are checked first, in key order, and only then are missing fields looked for, in
// field order. So `{"firm_id": 5}` reports the integer although `client_id` is missing. With
// `bill_type` 2 and `client_id` 1 both wrong, the 2 is reported. Unknown keys are passed over
// whatever they hold, and `Client_id` is one of them.
TEST(RequestRecord, ObjectForm) {
  const std::vector<RecordCase> cases = {
      {import_request, R"({"client_id": "c", "company_name": "Acme", "firm_id": "f"})", "c|Acme|f|false"},
      {import_request, R"({"client_id": "c", "firm_id": "f"})", "c|~|f|false"},
      {import_request, R"({"client_id": "c", "company_name": null, "firm_id": "f"})", "c|~|f|false"},
      {import_request, R"({"client_id": "", "firm_id": "", "x": {"nested": [1]}, "Client_id": 1})", "|~||false"},
      // A flag: a boolean, false when absent or null.
      {import_request, R"({"client_id": "c", "firm_id": "f", "full_import": true})", "c|~|f|true"},
      {import_request, R"({"client_id": "c", "firm_id": "f", "full_import": false})", "c|~|f|false"},
      {import_request, R"({"client_id": "c", "firm_id": "f", "full_import": null})", "c|~|f|false"},
      {import_request, R"({"client_id": "c", "firm_id": "f", "full_import": "true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {import_request, R"({"client_id": "c", "firm_id": "f", "full_import": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {import_request, R"({"full_import": true})", "missing field `client_id`"},
      {import_request, R"({"clientId": "c", "companyName": "Acme", "firmId": "f"})", "missing field `client_id`"},
      {import_request, R"({})", "missing field `client_id`"},
      {import_request, R"({"client_id": "c"})", "missing field `firm_id`"},
      {query_request, R"({})", "missing field `query`"},
      {query_request, R"({"query": "SELECT 1"})", "SELECT 1"},
      // A wrong type is reported before any missing field.
      {import_request, R"({"firm_id": 5})", "invalid type: integer `5`, expected a string"},
      {import_request, R"({"client_id": "c", "company_name": 7})", "invalid type: integer `7`, expected a string"},
      // Of several wrong values, the key that sorts first is reported, not
      // the field that comes first.
      {bills, R"({"client_id": 1, "company_name": "a", "firm_id": "f", "bill_type": 2})",
       "invalid type: integer `2`, expected a string"},
      // Missing fields go by field order.
      {bills, R"({"bill_type": "Bills Payable", "firm_id": "f"})", "missing field `client_id`"},
      {bills, R"({"client_id": "c", "firm_id": "f", "bill_type": "b"})", "missing field `company_name`"},
      {bills, R"({"client_id": "c", "company_name": null, "firm_id": "f", "bill_type": "b"})",
       "invalid type: null, expected a string"},
      {period, R"({"client_id": "c", "company_name": "a", "firm_id": "f"})", "c|a|f|~|~"},
      {period, R"({"client_id": "c", "company_name": "a", "firm_id": "f", "to_date": "2025-03-31"})",
       "c|a|f|~|2025-03-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.json;
}

// Elements go to fields by position and are read from the left, so `[5]` fails on its type before
// its length matters. In `["c", "f"]` the second element is taken as the company name and the firm
// is what runs short. Null fills an optional place but counts as an element: a query followed by
// null has length 2 and is too long.
TEST(RequestRecord, ArrayForm) {
  const std::vector<RecordCase> cases = {
      {import_request, R"(["c", null, "f"])", "c|~|f|false"},
      {import_request, R"(["c", "Acme", "f"])", "c|Acme|f|false"},
      // A flag at the end may be left out.
      {import_request, R"(["c", "Acme", "f", true])", "c|Acme|f|true"},
      {import_request, R"(["c", "Acme", "f", null])", "c|Acme|f|false"},
      {import_request, R"(["c", "f"])", "invalid length 2, expected struct ImportRequest with 3 elements"},
      {import_request, R"(["c", "a", "f", "x"])", R"(invalid type: string "x", expected a boolean)"},
      {import_request, R"(["c", "a", "f", false, "x"])", "invalid length 5, expected fewer elements in array"},
      {import_request, R"(["c", 5, "f"])", "invalid type: integer `5`, expected a string"},
      // The first element's type error comes before the length error.
      {import_request, R"([5])", "invalid type: integer `5`, expected a string"},
      {query_request, R"([])", "invalid length 0, expected struct QueryRequest with 1 element"},
      {query_request, R"(["SELECT 1"])", "SELECT 1"},
      {query_request, R"(["SELECT 1", null])", "invalid length 2, expected fewer elements in array"},
      {bills, R"(["c", null, "f", "b"])", "invalid type: null, expected a string"},
      {period, R"(["c", "a", "f"])", "invalid length 3, expected struct TrialBalanceRequest with 5 elements"},
      {period, R"(["c", "a", "f", null, "2025-03-31"])", "c|a|f|~|2025-03-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.json;
}

// A value that is neither object nor array fails as a whole, before any field is looked at, so the
// text names the record and not a field's type.
TEST(RequestRecord, OtherValuesAreTypeErrorsAgainstTheRecord) {
  const std::vector<RecordCase> cases = {
      {import_request, "null", "invalid type: null, expected struct ImportRequest"},
      {import_request, "7", "invalid type: integer `7`, expected struct ImportRequest"},
      {import_request, "true", "invalid type: boolean `true`, expected struct ImportRequest"},
      {query_request, R"("SELECT 1")", R"(invalid type: string "SELECT 1", expected struct QueryRequest)"},
      {bills, "2.5", "invalid type: floating point `2.5`, expected struct BillsRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.json;
}

// A value nested that deep would overrun the stack of whatever copies or
// writes it (the commentary's data is both), so such a body is no JSON.
TEST(ArgumentReading, ABodyNestedTooDeepIsReadAsBytes) {
  // An ordinary body first, to show that it is the depth below that changes the outcome.
  EXPECT_EQ(std::get<Json>(read_command_body(R"({"clientId":"c1"})")), (Json{{"clientId", "c1"}}));
  // The brackets are balanced, so the text is well-formed JSON and nothing but its nesting can
  // turn it away.
  const std::string deep = R"({"data":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  const CommandArgs args = read_command_body(deep);
  // ASSERT, because std::get on the next line would throw if the body had been read as JSON.
  ASSERT_TRUE(std::holds_alternative<BytesPayload>(args));
  // The body is kept whole, all 40,009 bytes of it: 8 before the brackets, 40,000 brackets and the
  // closing brace.
  EXPECT_EQ(std::get<BytesPayload>(args).bytes.size(), deep.size());
  // Even an optional read throws here. Giving none would make a body that was turned away look
  // like one without data.
  EXPECT_THROW(Arguments("generate_financial_insights", args).optional_json("data"), core::Error);
}

// The same causes as in the record tests above, now read through Arguments, which puts key and
// command around them.
TEST(RequestRecord, ArgumentErrorsCarryKeyAndCommand) {
  // The return type is spelled out because one path returns a string and the other a C string,
  // which a lambda can't deduce together.
  const auto read = [](const Json& payload) -> std::string {
    try {
      return render(Arguments("run_query", payload).request<analytics::QueryRequest>("queryRequest"));
    } catch (const core::Error& error) {
      return error.what();
    }
  };
  EXPECT_EQ(read({{"queryRequest", {{"query", "SELECT 1"}}}}), "SELECT 1");
  EXPECT_EQ(read(Json::object()),
            argument_error("queryRequest", "run_query", "command run_query missing required key queryRequest"));
  // A null under the key is not a missing key: the record reader gets it and reports its type. An
  // empty object gets one step further and fails on its first field.
  EXPECT_EQ(read({{"queryRequest", nullptr}}),
            argument_error("queryRequest", "run_query", "invalid type: null, expected struct QueryRequest"));
  EXPECT_EQ(read({{"queryRequest", Json::object()}}),
            argument_error("queryRequest", "run_query", "missing field `query`"));
}

}  // namespace
}  // namespace morvane::seam
