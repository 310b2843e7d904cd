/*
 * Checks that the loader looks for tally-export-config.yaml at a series of paths, turns the YAML
 * into a JSON document and derives text settings from it. The fixture makes a fresh folder the
 * process's working folder, so the loader's relative paths reach files the test has just written.
 * Its helpers write a file, run the loader and hand back one part of the outcome: the error text,
 * a single value or the settings. Because the working folder belongs to the whole process, these
 * tests cannot share one process in parallel threads. The last suite needs no file and passes
 * settings maps straight to the port and server readers.
 */
#include "tally/config.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/out.hpp"

namespace morvane::tally {
namespace {

namespace fs = std::filesystem;
using core::Json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Both paths are relative, so they mean something only once SetUp has changed the working folder.
// The loader tries this one first and kShell second; a file here therefore hides one at kShell.
constexpr const char* kRelative = "config/tally-export-config.yaml";
constexpr const char* kShell = "shell/config/tally-export-config.yaml";

// Each test runs in a fresh temporary working folder; the previous one is
// restored afterwards.
class TallyConfig : public ::testing::Test {
 protected:
  // The old working folder is recorded before anything changes, because TearDown has no other way
  // to find it again.
  void SetUp() override {
    previous_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "morvane-config-XXXXXX").string();
    // mkdtemp overwrites the six X characters in the buffer it is given, so pattern must be
    // writable and holds the real folder name only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::current_path(folder_);
  }

  void TearDown() override {
    // The process leaves the folder before deleting it; otherwise its working folder would no
    // longer exist and the next SetUp could not read the current path. Cleanup uses the overload
    // with an error code, so a failed removal does not throw.
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Opening the stream truncates, so a test can call this in a loop and each text replaces the
  // last. The temporary stream closes at the end of its statement, which puts the bytes on disk
  // before the loader reads them. Binary mode keeps them exactly as given, including invalid
  // UTF-8.
  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The error text of a load that must fail.
  static std::string load_error() {
    // Only core::Error counts as the expected failure. An exception of another type passes through
    // and fails the test by itself.
    try {
      load_tally_config();
    } catch (const core::Error& error) {
      return error.what();
    }
    // ADD_FAILURE records the failure without returning, which the ASSERT macros cannot do in a
    // function that returns a value. The empty text then fails the caller's comparison too.
    ADD_FAILURE() << "the load succeeded";
    return {};
  }

  // The document's value of `value: <yaml>`.
  static Json value_of(std::string_view yaml) {
    // An empty argument leaves the key without a value, which is how the null case is written. A
    // block scalar such as "|\n  12\n" works as well because it brings its own indentation.
    write(kRelative, "value: " + std::string(yaml) + "\n");
    return load_tally_config().document.at("value");
  }

  // Unlike value_of, this takes the text of the whole file, so callers supply the "settings:" line
  // and its indentation themselves.
  static Settings settings_of(std::string_view yaml) {
    write(kRelative, yaml);
    return load_tally_config().settings;
  }

  fs::path previous_;
  fs::path folder_;
};

TEST_F(TallyConfig, NoFileAtAnyCandidate) {
  // The expected path comes from current_path() and not from folder_, since the two differ when
  // the temporary folder is reached through a symbolic link.
  const std::string absolute = (fs::current_path() / "config" / "tally-export-config.yaml").string();
  core::out::Capture capture;
  EXPECT_EQ(load_error(), "Could not find tally-export-config.yaml file. Make sure it exists in the config directory.");
  EXPECT_THAT(capture.out_lines(), ElementsAre("Checking for config at: config/tally-export-config.yaml",
                                               "Checking for config at: shell/config/tally-export-config.yaml",
                                               "Checking for config at: " + absolute));
  // Shows that the third candidate starts at the root, so it is more than the first one spelled
  // again.
  EXPECT_TRUE(absolute.starts_with("/"));
}

// Two loads in one folder show the order of the search: first only the second candidate exists,
// then both do.
TEST_F(TallyConfig, FirstExistingCandidateIsLoaded) {
  write(kShell, "master: [{name: a}]\n");
  {
    // The inner scope ends this capture before the second load opens its own, so each list of
    // lines belongs to one load.
    core::out::Capture capture;
    const TallyExportConfig config = load_tally_config();
    EXPECT_EQ(config.document, Json::parse(R"({"master": [{"name": "a"}]})"));
    EXPECT_THAT(capture.out_lines(),
                ElementsAre("Checking for config at: config/tally-export-config.yaml",
                            "Checking for config at: shell/config/tally-export-config.yaml",
                            "Loading Tally config from: shell/config/tally-export-config.yaml",
                            "Tally config loaded successfully", "Found 1 master tables", "Found 0 transaction tables"));
  }

  // The file at kShell is still there. The expected lines hold no check of its path, which shows
  // that the search stops at the first hit.
  write(kRelative,
        "settings:\n  company: Acme\nmaster:\n  - name: mst_group\n  - name: mst_ledger\n"
        "transaction:\n  - name: trn_voucher\n");
  core::out::Capture capture;
  const TallyExportConfig config = load_tally_config();
  EXPECT_EQ(config.settings.at("company"), "Acme");
  EXPECT_THAT(capture.out_lines(),
              ElementsAre("Checking for config at: config/tally-export-config.yaml",
                          "Loading Tally config from: config/tally-export-config.yaml",
                          "Tally config loaded successfully", "Found 2 master tables", "Found 1 transaction tables"));
}

TEST_F(TallyConfig, ReadAndParseFailures) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;  // the start of the error text
  };
  // In the alias bomb each level repeats the previous one ten times: a holds 10 texts, b 100, c
  // 1000, d 10000 and e 100000, so the limit is passed although the file is tiny. The
  // self-referencing anchor would expand without end and is stopped by depth instead. Bad UTF-8 is
  // reported as a read failure, before any parsing, and a repeated key is reported at its second
  // appearance.
  const Case cases[] = {
      {"not UTF-8", "settings:\n  company: Caf\xE9\n", "Failed to read config file: the file is not valid UTF-8"},
      {"empty file", "", "Failed to parse YAML config: the file holds no YAML document"},
      {"comments only", "# nothing here\n", "Failed to parse YAML config: the file holds no YAML document"},
      {"two documents", "settings: {}\n---\nmaster: []\n",
       "Failed to parse YAML config: the file holds more than one YAML document"},
      {"syntax error", "master: [1\n", "Failed to parse YAML config: yaml-cpp: error at line"},
      // yaml-cpp's parser stays at a comma where a document's node should
      // begin, reporting one empty document after another.
      {"comma at the start", ", a\n", "Failed to parse YAML config: unexpected text at line 1, column 1"},
      {"comma after the document", "# config\n\"x\"\n, a\n",
       "Failed to parse YAML config: unexpected text at line 3, column 1"},
      {"syntax error in the second document", "a: 1\n---\nb: [\n", "Failed to parse YAML config: yaml-cpp: error"},
      {"repeated key", "settings: {}\nmaster: []\nsettings: {}\n",
       "Failed to parse YAML config: duplicate mapping key \"settings\" at line 3, column 1"},
      {"sequence as key", "[a]: 1\n", "Failed to parse YAML config: mapping key at line 1, column 1 is not a text"},
      {"null key", "~: 1\n", "Failed to parse YAML config: mapping key at line 1, column 1 is not a text"},
      {"self-referencing anchor", "&a [*a]\n", "Failed to parse YAML config: nesting deeper than 256 levels"},
      {"alias bomb",
       "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
       "Failed to parse YAML config: more than 100000 values once aliases are expanded"},
  };
  for (const auto& [label, text, error] : cases) {
    SCOPED_TRACE(label);
    write(kRelative, text);
    // Only the start is compared, because the rest of a yaml-cpp message is the library's own
    // wording.
    EXPECT_THAT(load_error(), StartsWith(error));
  }
}

// Mere existence selects a candidate, whatever its kind. The folder is therefore announced as the
// file being loaded, the read then fails, and the search does not go on to the shell path.
TEST_F(TallyConfig, FolderAtThePathIsChosenAndFailsToRead) {
  fs::create_directories(kRelative);
  core::out::Capture capture;
  EXPECT_EQ(load_error(), "Failed to read config file: Is a directory");
  EXPECT_THAT(capture.out_lines(), ElementsAre("Checking for config at: config/tally-export-config.yaml",
                                               "Loading Tally config from: config/tally-export-config.yaml"));
}

TEST_F(TallyConfig, PlainScalarsFollowTheCoreSchema) {
  struct Case {
    const char* yaml;
    Json expected;
  };
  // Spelling decides the kind: "Null" is null but "nULL" is text, and the prefixes 0o and 0x count
  // only in lower case and without a sign. 0x1F gives 16 + 15 = 31, while 007 is decimal 7.
  // Quotes, a tag or a block scalar keep the value as text, so "!!int 5" stays "5". The three
  // integers that turn into floats are all 2^63, one more than the largest signed 64-bit value; in
  // octal that is 8^21.
  const Case cases[] = {
      {"", nullptr},
      {"~", nullptr},
      {"null", nullptr},
      {"Null", nullptr},
      {"NULL", nullptr},
      {"nULL", "nULL"},
      {"true", true},
      {"True", true},
      {"TRUE", true},
      {"false", false},
      {"False", false},
      {"FALSE", false},
      {"tRUE", "tRUE"},
      {"yes", "yes"},
      {"off", "off"},
      {"12", 12},
      {"-3", -3},
      {"+5", 5},
      {"007", 7},
      {"0o17", 15},
      {"0x1F", 31},
      {"0xff", 255},
      {"0o8", "0o8"},
      {"0x", "0x"},
      {"0X1F", "0X1F"},
      {"-0x1F", "-0x1F"},
      {"1_000", "1_000"},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // Past the signed 64-bit range an integer becomes a float.
      {"9223372036854775808", 9223372036854775808.0},
      {"0x8000000000000000", 9223372036854775808.0},
      {"0o1000000000000000000000", 9223372036854775808.0},
      {"1.5", 1.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1e3", 1000.0},
      {"-2.5E-3", -0.0025},
      {"1e", "1e"},
      {"inf", "inf"},
      {"nan", "nan"},
      {".Nan", ".Nan"},
      {"2024-04-01", "2024-04-01"},
      {"12:30", "12:30"},
      {"'12'", "12"},
      {"\"true\"", "true"},
      {"\"\"", ""},
      {"''", ""},
      {"\"~\"", "~"},
      {"!!int 5", "5"},
      {"! 12", "12"},
      {"|\n  12\n", "12\n"},
      {"Acme & Sons", "Acme & Sons"},
  };
  for (const auto& [yaml, expected] : cases) {
    SCOPED_TRACE(yaml);
    const Json value = value_of(yaml);
    EXPECT_EQ(value, expected);
    // Equal values may still differ in kind, as 1 and 1.0 do, so the type is compared separately.
    // That is what tells "1." read as a float from an integer.
    EXPECT_EQ(value.type(), expected.type());
  }

  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const auto& [yaml, expected] :
       std::vector<std::pair<std::string, double>>{{".inf", kInf}, {".Inf", kInf}, {"+.INF", kInf}, {"-.inf", -kInf}}) {
    SCOPED_TRACE(yaml);
    EXPECT_EQ(value_of(yaml), Json(expected));
  }
  for (const char* yaml : {".nan", ".NaN", ".NAN"}) {
    SCOPED_TRACE(yaml);
    const Json value = value_of(yaml);
    // NaN is unequal even to itself, so no expected value could match it. The kind is asserted
    // first because get<double>() is only meaningful on a number.
    ASSERT_TRUE(value.is_number_float());
    EXPECT_TRUE(std::isnan(value.get<double>()));
  }
}

TEST_F(TallyConfig, DocumentKeepsStructureAndKeyText) {
  write(kRelative,
        "master:\n"
        "  - name: mst_ledger\n"
        "    collection: Ledger\n"
        "    fields:\n"
        "      - {name: guid, field: Guid, type: text}\n"
        "      - name: opening\n"
        "        field: OpeningBalance\n"
        "        type: amount\n"
        "    filters: [\"$IsDeleted = No\", 3]\n"
        "2024: year key\n"
        "other: {nested: [[], {}]}\n");
  // The key 2024 would be an integer as a value but stays text as a key. It comes first here and
  // after master in the file, so the order of keys plays no part in the comparison.
  EXPECT_EQ(load_tally_config().document, Json::parse(R"({
      "2024": "year key",
      "master": [{"name": "mst_ledger", "collection": "Ledger",
                  "fields": [{"name": "guid", "field": "Guid", "type": "text"},
                             {"name": "opening", "field": "OpeningBalance", "type": "amount"}],
                  "filters": ["$IsDeleted = No", 3]}],
      "other": {"nested": [[], {}]}})"));
}

TEST_F(TallyConfig, SettingsTakeTextValuesOverTheDefaults) {
  // A file without a settings section gives exactly the five defaults, company being the empty
  // text.
  EXPECT_EQ(settings_of("master: []\n"), (Settings{{"server", "localhost"},
                                                   {"port", "9000"},
                                                   {"from_date", "2024-04-01"},
                                                   {"to_date", "2025-03-31"},
                                                   {"company", ""}}));
  // Only text replaces a default or adds a setting. The unquoted date qualifies because the core
  // schema has no date kind; the boolean, the numbers, the mapping and the list are left out, and
  // the null company keeps its default.
  EXPECT_EQ(settings_of("settings:\n"
                        "  server: tally.local\n"
                        "  port: \"9100\"\n"
                        "  from_date: 2023-04-01\n"
                        "  to_date: '2024-03-31'\n"
                        "  company:\n"
                        "  extra: kept\n"
                        "  flag: true\n"
                        "  count: 3\n"
                        "  ratio: 1.5\n"
                        "  nested: {a: 1}\n"
                        "  list: [1]\n"),
            (Settings{{"server", "tally.local"},
                      {"port", "9100"},
                      {"from_date", "2023-04-01"},
                      {"to_date", "2024-03-31"},
                      {"company", ""},
                      {"extra", "kept"}}));

  struct Case {
    const char* yaml;
    const char* setting;
    const char* expected;
  };
  const Case cases[] = {
      // An unquoted port number counts as the port when it is one.
      {"port: 9001", "port", "9001"},        {"port: 0x2329", "port", "9001"},
      {"port: 65535", "port", "65535"},      {"port: '+0080'", "port", "+0080"},
      {"port: ~", "port", "9000"},           {"port:", "port", "9000"},
      {"company: \"\"", "company", ""},      {"company: Acme & Sons", "company", "Acme & Sons"},
      {"company: 1234", "company", ""},      {"server: 10.0.0.5", "server", "10.0.0.5"},
      {"server: 10", "server", "localhost"},
  };
  for (const auto& [yaml, setting, expected] : cases) {
    SCOPED_TRACE(yaml);
    EXPECT_EQ(settings_of(std::string("settings:\n  ") + yaml + "\n").at(setting), expected);
  }
}

TEST_F(TallyConfig, APortThatIsNoPortFailsTheLoad) {
  // Each pair holds the YAML and the form shown in the message, where text keeps its quotes. Null
  // falls back to the default port, but empty text is an error. 9001.0 fails although it is whole,
  // because it is read as a float.
  const std::pair<const char*, const char*> cases[] = {
      {"\"abc\"", "\"abc\""},
      {"99999", "99999"},
      {"-1", "-1"},
      {"\"\"", "\"\""},
      {"0", "0"},
      {"\"0\"", "\"0\""},
      {"\"65536\"", "\"65536\""},
      {"\" 9001\"", "\" 9001\""},
      {"9001.0", "9001.0"},
      {"true", "true"},
      {"[9001]", "[9001]"},
  };
  for (const auto& [yaml, shown] : cases) {
    SCOPED_TRACE(yaml);
    write(kRelative, std::string("settings:\n  port: ") + yaml + "\n");
    EXPECT_EQ(load_error(), fmt::format("Invalid port {} in tally-export-config.yaml: it must be a whole number from 1 "
                                        "to 65535",
                                        shown));
  }
}

TEST_F(TallyConfig, OddTopLevelsLoadWithDefaults) {
  // "---" alone opens a document whose value is null, so it loads, whereas an empty file holds no
  // document and fails. The last two files have sections of the wrong kind: such settings are
  // ignored, and a master or transaction that is not a list counts as 0 tables.
  const char* const files[] = {"- a\n- b\n", "just text\n", "---\n", "settings: [server, x]\nmaster: {a: 1}\n",
                               "settings: plain\ntransaction: 3\n"};
  for (const char* text : files) {
    SCOPED_TRACE(text);
    write(kRelative, text);
    core::out::Capture capture;
    const TallyExportConfig config = load_tally_config();
    EXPECT_EQ(config.settings.size(), 5u);
    EXPECT_EQ(config.settings.at("server"), "localhost");
    // A superset match is enough because the lines about the search are covered by other tests.
    EXPECT_THAT(capture.out_lines(), ::testing::IsSupersetOf({"Found 0 master tables", "Found 0 transaction tables"}));
  }
}

TEST(TallyConfigSettings, ServerAndPortReaders) {
  // A single plus sign and leading zeros are accepted, and 1 and 65535 are the ends of the range.
  const std::pair<const char*, std::uint16_t> ports[] = {
      {"9001", 9001}, {"+9001", 9001}, {"09001", 9001}, {"1", 1}, {"65535", 65535},
  };
  for (const auto& [port, expected] : ports) {
    SCOPED_TRACE(port);
    EXPECT_EQ(settings_port({{"port", port}}), expected);
  }
  // The whole text must be a decimal number, so spaces, a second sign or trailing letters fail.
  // "0x10" fails here too: hexadecimal works only for an unquoted port in the file, which has
  // already become an integer when it is stored.
  for (const char* port : {"0", "65536", "-1", " 9001", "9001 ", "", "+", "++1", "+-1", "90a", "0x10", "9e3"}) {
    SCOPED_TRACE(port);
    EXPECT_THROW(settings_port({{"port", port}}), core::Error);
  }
  // With no entry in the map the readers fall back to the same values that the loader uses as
  // defaults.
  EXPECT_EQ(settings_port({}), 9000);
  EXPECT_EQ(settings_server({}), "localhost");
  EXPECT_EQ(settings_server({{"server", "192.168.1.20"}}), "192.168.1.20");
}

}  // namespace
}  // namespace morvane::tally
