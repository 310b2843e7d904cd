/*
 * Exercises the Tally client end to end: plain, report, streamed and status requests run against a
 * ScriptedTally, a local peer that plays prepared answers and records what it was asked. The
 * fixture drives the coroutines to completion on its own runtime and hands them its timing, which
 * a test changes before it sends. Checks then look at three places: the result or error text, the
 * peer's recorded requests, and the printed lines held by a capture that has to exist before the
 * call. Plain tests without the fixture cover how settings are parsed and the fixed status
 * envelope.
 */
#include "tally/transport.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "support/test_settings.hpp"
#include "tally/scripted_tally.hpp"

namespace morvane::tally {
namespace {

using namespace std::chrono_literals;
using morvane::test::answer;
using morvane::test::ScriptedTally;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so a test may overwrite timing without affecting
// the others.
class TallyTransport : public ::testing::Test {
 protected:
  // Blocks until the request has ended, retries included; a core::Error thrown in the task comes
  // out of run() here, which failure_of relies on.
  std::string send(const std::string& xml, std::uint16_t port) {
    return runtime.run(send_tally_request(xml, "127.0.0.1", port, timing));
  }

  // Turns the expected core::Error into its text. If the request succeeds, the test is marked
  // failed but goes on with an empty string; an exception of another type passes through.
  std::string failure_of(const std::string& xml, std::uint16_t port) {
    try {
      send(xml, port);
    } catch (const core::Error& error) {
      return error.what();
    }
    ADD_FAILURE() << "expected a failure";
    return {};
  }

  // Matches by prefix because many of the printed lines end in error details that vary.
  static long count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  }

  // Read at the moment of each send, so changes have to come before the call.
  core::Timing timing = morvane::test::short_timing();
  core::Runtime runtime{2};
};

TEST_F(TallyTransport, PostsUtf16AndReturnsTheAnswerWhateverItsStatus) {
  // Status 500 is deliberate: the transport hands back the body and leaves judging it to the
  // caller, unlike the status probe further down.
  ScriptedTally tally({answer("<ENVELOPE>oops</ENVELOPE>", 500)});
  core::out::Capture capture;
  const std::string xml = "<ENVELOPE>Caf\xC3\xA9 \xF0\x9F\x98\x80</ENVELOPE>";  // é and a non-BMP emoji
  EXPECT_EQ(send(xml, tally.port()), "<ENVELOPE>oops</ENVELOPE>");

  const auto requests = tally.requests();
  // ASSERT rather than EXPECT, since requests[0] below would be out of range on an empty list.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/");
  EXPECT_EQ(request.header("Content-Type"), "text/xml;charset=utf-16");
  EXPECT_EQ(request.body, core::utf8_to_utf16le(xml));
  // The length is given because the literal holds a NUL, which would otherwise end the string
  // after "<". A little-endian byte-order mark would put FF FE here instead of 3C 00.
  EXPECT_EQ(request.body.substr(0, 2), std::string("<\0", 2));  // no byte-order mark
  // 15 code units before the emoji, a surrogate pair, then 11 more: 28 units.
  EXPECT_THAT(capture.out_lines(),
              ElementsAre(fmt::format("Connecting to Tally at URL: http://127.0.0.1:{}", tally.port()),
                          "Sending request with payload size: 56 bytes",
                          "HTTP client created with 0 second timeout, sending request..."));
}

TEST_F(TallyTransport, TimeOutFollowsTheEncodedSize) {
  timing = core::Timing{};  // the real time-outs, only printed here
  ScriptedTally tally({answer("ok")});
  struct Case {
    std::size_t units;
    const char* size_line;
    const char* timeout_line;
  };
  // Both sides of the step: 2500 ASCII characters encode to 5000 bytes and still get 30 seconds,
  // one more makes 5002 and gets 60. UTF-16 sizes are even, so no payload falls between the two.
  const Case cases[] = {
      {2500, "Sending request with payload size: 5000 bytes",
       "HTTP client created with 30 second timeout, sending request..."},
      {2501, "Sending request with payload size: 5002 bytes",
       "HTTP client created with 60 second timeout, sending request..."},
  };
  for (const auto& c : cases) {
    // A new capture per case keeps the size and time-out lines at indexes 1 and 2.
    core::out::Capture capture;
    EXPECT_EQ(send(std::string(c.units, 'x'), tally.port()), "ok");
    const auto lines = capture.out_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], c.size_line);
    EXPECT_EQ(lines[2], c.timeout_line);
  }
}

TEST_F(TallyTransport, DecodesTheAnswerByItsCharsetOrItsZeroBytes) {
  // The first type declares the charset; the other two give no usable one, so the decoder has to
  // notice the zero bytes. In UTF-16LE "<F01>" is 3C 00 46 00 30 00 31 00 3E 00, a pattern that
  // plain UTF-8 markup does not have.
  for (const char* content_type : {"text/xml; charset=utf-16", "text/xml", "text/xml; charset=x-unknown"}) {
    SCOPED_TRACE(content_type);
    standins::PeerResponse utf16 = answer(core::utf8_to_utf16le("<F01>Caf\xC3\xA9</F01>"));
    // Assigning the list replaces whatever headers the answer had, so no second Content-Type can
    // decide the outcome.
    utf16.headers = {{"Content-Type", content_type}};
    ScriptedTally tally({utf16});
    EXPECT_EQ(send("<ENVELOPE/>", tally.port()), "<F01>Caf\xC3\xA9</F01>");
  }
}

// Every failure but a time-out is tried three times in all. After a time-out
// Tally may still be busy with the request, so it is not asked again.
TEST_F(TallyTransport, FailuresButATimeOutAreRetriedThreeTimesAndWordedByKind) {
  standins::PeerResponse stall = answer("late");
  // Has to stay well above the time-outs of short_timing(), or the late answer would arrive and
  // the case would not time out.
  stall.delay = std::chrono::seconds(5);
  standins::PeerResponse refuse;
  refuse.close_without_answer = true;
  standins::PeerResponse cut = answer("<ENVELOPE>cut short</ENVELOPE>");
  // The head arrives and the body ends early, so the failure counts as a reading error, not a
  // sending one.
  cut.cut_body = 5;

  struct Case {
    const char* label;
    standins::PeerResponse response;
    std::string expected;
    long attempts;
    long send_errors;
    long read_errors;
  };
  // The numbers are attempts, sending errors and reading errors. A cut body gives 3, 0, 3: three
  // reading errors, but two retry lines and two waits, as nothing follows the last attempt. A
  // stall gives 1, 1, 0 and therefore no wait.
  const Case cases[] = {
      {"stalled", stall, "Connection to Tally timed out. Please check if Tally is running.", 1, 1, 0},
      {"dropped before answering", refuse, "Failed to send request to Tally after 3 attempts: ", 3, 3, 0},
      {"body cut short", cut, "Failed to read Tally response after 3 attempts: ", 3, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new peer per case starts the request count at zero. Its single scripted answer has to
    // serve all three attempts, so the last entry of a script repeats.
    ScriptedTally tally({c.response});
    core::out::Capture capture;
    // The expected texts for the retried cases stop at the colon; what follows is the underlying
    // error.
    EXPECT_THAT(failure_of("<ENVELOPE/>", tally.port()), StartsWith(c.expected));
    EXPECT_EQ(static_cast<long>(tally.requests().size()), c.attempts);
    const auto lines = capture.out_lines();
    EXPECT_EQ(count_starting(lines, "Error sending request (attempt "), c.send_errors);
    EXPECT_EQ(count_starting(lines, "Error reading response text: "), c.read_errors);
    EXPECT_EQ(count_starting(lines, "Retrying after error reading response text (attempt "),
              c.read_errors == 0 ? 0 : 2);
    EXPECT_EQ(count_starting(lines, "Waiting 0 seconds before retry..."), c.attempts - 1);
  }
}

// A streamed answer as it arrived; a new attempt starts it afresh.
class CollectedAnswer : public AnswerPieces {
 public:
  // Without the clear, bytes from an attempt that broke off would stay in front of the next
  // attempt's answer.
  core::Task<void> restart() override {
    text.clear();
    co_return;
  }
  // May be called many times for one answer; the pieces are joined in order of arrival, and append
  // copies them, so the view is not needed afterwards.
  core::Task<void> take(std::string_view piece) override {
    text.append(piece);
    co_return;
  }
  std::string text;
};

// Reports and table exports (whole or streamed) take as long as Tally keeps
// sending; a silence past the idle time-out, before the answer or within
// it, ends them without asking Tally again. The short requests keep the
// whole-exchange time-out.
TEST_F(TallyTransport, UnderTheIdleDeadlineAnAnswerTakesAsLongAsItKeepsComing) {
  // The two limits are set so that the answers below tell them apart: the trickling one outlasts 1
  // s but has gaps of 100 ms, under the 300 ms idle limit.
  timing.tally_small_request_timeout = 1s;
  timing.tally_idle_timeout = 300ms;
  standins::PeerResponse trickling = answer(std::string(12, 'x'));
  trickling.trickle = 100ms;  // 1.2 s in all
  standins::PeerResponse late_head = answer("late");
  // Longer than the idle limit but shorter than the 1 s whole-exchange limit, so a time-out here
  // can come from the idle clock alone.
  late_head.delay = 700ms;
  standins::PeerResponse slow_body = answer("xy");
  // Two bytes at 400 ms take about 0.8 s, again under 1 s, but each gap is over 300 ms: the
  // silence falls inside the body this time.
  slow_body.trickle = 400ms;

  using Send = std::function<std::string(std::uint16_t port)>;
  // Wraps both idle-timed calls in one signature so that the loop puts them through the same
  // answers.
  const std::pair<const char*, Send> senders[] = {
      {"whole answer",
       [&](std::uint16_t port) {
         // The temporary TestSettings lives until the end of this full expression, so it is still
         // there while run() works through the task.
         return runtime.run(
             send_tally_report_request("<ENVELOPE/>", "127.0.0.1", port, test::TestSettings().settings(), timing));
       }},
      {"streamed answer",
       [&](std::uint16_t port) {
         // Declared outside the call because the task writes into it and the text is read after
         // run() returns.
         CollectedAnswer collected;
         runtime.run(send_tally_request("<ENVELOPE/>", "127.0.0.1", port, timing, ExportCeilings{}, collected));
         return collected.text;
       }},
  };
  for (const auto& [label, send_idle] : senders) {
    SCOPED_TRACE(label);
    {
      ScriptedTally tally({trickling});
      EXPECT_EQ(send_idle(tally.port()), std::string(12, 'x'));
    }
    for (const auto& silent : {late_head, slow_body}) {
      ScriptedTally tally({silent});
      core::out::Capture capture;
      // failure_of cannot be used here: it goes through send(), which has the whole-exchange
      // time-out.
      try {
        send_idle(tally.port());
        ADD_FAILURE() << "expected a time-out";
      } catch (const core::Error& error) {
        EXPECT_STREQ(error.what(), "Connection to Tally timed out. Please check if Tally is running.");
      }
      EXPECT_EQ(tally.requests().size(), 1u);
      const auto lines = capture.out_lines();
      // Holds for the slow body too: a time-out after the head has arrived is still printed as a
      // sending error. The "1/3" shows that retries were left and not used.
      EXPECT_EQ(count_starting(lines, "Error sending request (attempt 1/3): "), 1);
      EXPECT_EQ(count_starting(lines, "Waiting "), 0);
    }
  }

  // The same answer that both idle-timed calls accepted fails as a short request, because 1.2 s is
  // over the 1 s whole-exchange limit however steadily it comes.
  ScriptedTally tally({trickling});
  EXPECT_EQ(failure_of("<ENVELOPE/>", tally.port()),
            "Connection to Tally timed out. Please check if Tally is running.");
  EXPECT_EQ(tally.requests().size(), 1u);
}

// A streamed answer over a ceiling fails at once, not asked for again, with
// a text that names the ceiling's setting; an answer within both arrives.
TEST_F(TallyTransport, AStreamedAnswerOverACeilingFailsAtOnceNamingItsSetting) {
  timing.tally_small_request_timeout = 1s;
  timing.tally_idle_timeout = 1s;
  standins::PeerResponse trickling = answer(std::string(12, 'x'));
  trickling.trickle = 200ms;  // 2.4 s in all, never silent for a second
  struct Case {
    const char* label;
    standins::PeerResponse answer;
    ExportCeilings ceilings;
    std::string expected;  // empty: the answer arrives
  };
  // The ceiling itself is allowed: 1000 bytes pass and 1001 fail. The byte cases have an hour, and
  // the trickling answer has only 12 bytes, so one ceiling at a time is in play.
  const Case cases[] = {
      {"at the byte ceiling", answer(std::string(1000, 'x')), {1h, 1000}, ""},
      {"over the byte ceiling",
       answer(std::string(1001, 'x')),
       {1h, 1000},
       "Tally's answer is larger than 1000 bytes (MORVANE_TALLY_EXPORT_MAX_BYTES)"},
      {"over the time ceiling",
       trickling,
       {1s, 1000},
       "Tally's answer did not end within 1 s (MORVANE_TALLY_EXPORT_TIMEOUT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedTally tally({c.answer});
    core::out::Capture capture;
    CollectedAnswer collected;
    try {
      runtime.run(send_tally_request("<ENVELOPE/>", "127.0.0.1", tally.port(), timing, c.ceilings, collected));
      // Reached when nothing was thrown, so a case that should have failed is reported here; an
      // unexpected error shows up in the comparison inside the catch.
      EXPECT_EQ(c.expected, "");
      EXPECT_EQ(collected.text, c.answer.body);
    } catch (const core::Error& error) {
      EXPECT_EQ(error.what(), c.expected);
      const auto lines = capture.out_lines();
      // Unlike an idle time-out, a ceiling is printed as a reading error, once, with no wait after
      // it.
      EXPECT_EQ(count_starting(lines, "Error reading response text: "), 1);
      EXPECT_EQ(count_starting(lines, "Waiting "), 0);
    }
    EXPECT_EQ(tally.requests().size(), 1u);
  }
}

TEST(TallyExportCeilings, AreWholeNumbersFromOneWithGenerousDefaults) {
  morvane::test::TestSettings settings;
  // Parses the settings anew on each call, so every set() below shows in the next read.
  const auto read = [&] { return tally_export_ceilings(settings.settings()); };
  EXPECT_EQ(read().time, core::Duration(1h));
  EXPECT_EQ(read().bytes, 4'000'000'000u);
  // An empty value counts as unset and gives the default, not an error.
  settings.set("MORVANE_TALLY_EXPORT_TIMEOUT", "");
  settings.set("MORVANE_TALLY_EXPORT_MAX_BYTES", "");
  EXPECT_EQ(read().time, core::Duration(1h));
  EXPECT_EQ(read().bytes, 4'000'000'000u);
  settings.set("MORVANE_TALLY_EXPORT_TIMEOUT", "90");
  // Ten thousand million is more than 32 bits can hold, so this also pins the byte ceiling to a
  // wider type.
  settings.set("MORVANE_TALLY_EXPORT_MAX_BYTES", "10000000000");
  EXPECT_EQ(read().time, core::Duration(90s));
  EXPECT_EQ(read().bytes, 10'000'000'000u);

  const std::pair<const char*, const char*> settings_and_messages[] = {
      {"MORVANE_TALLY_EXPORT_TIMEOUT", "MORVANE_TALLY_EXPORT_TIMEOUT must be a whole number of seconds, 1 or more"},
      {"MORVANE_TALLY_EXPORT_MAX_BYTES", "MORVANE_TALLY_EXPORT_MAX_BYTES must be a whole number of bytes, 1 or more"},
  };
  for (const auto& [name, message] : settings_and_messages) {
    // Covers zero, signs, a leading space, a unit, a fraction and a number above the 64-bit
    // maximum of 18446744073709551615; each has to be refused, not trimmed, cut off or wrapped.
    for (const char* malformed : {"0", "-5", "+5", " 5", "5k", "1.5", "99999999999999999999"}) {
      SCOPED_TRACE(std::string(name) + "=" + malformed);
      // Fresh settings keep the other ceiling unset, so the message can come only from the value
      // under test.
      morvane::test::TestSettings one;
      one.set(name, malformed);
      try {
        tally_export_ceilings(one.settings());
        ADD_FAILURE() << "accepted";
      } catch (const core::Error& error) {
        EXPECT_STREQ(error.what(), message);
      }
    }
  }
}

TEST_F(TallyTransport, NothingListeningIsAConnectionFailure) {
  std::uint16_t closed_port = 0;
  {
    // Started just to obtain a port; leaving the block destroys the peer, so nothing listens there
    // when the request is made.
    ScriptedTally gone({answer("")});
    closed_port = gone.port();
  }
  core::out::Capture capture;
  EXPECT_EQ(failure_of("<ENVELOPE/>", closed_port),
            "Failed to connect to Tally. Please make sure Tally is running and accessible.");
  // A refused connection is retried up to the last attempt, though its final message does not
  // mention the attempts.
  EXPECT_EQ(count_starting(capture.out_lines(), "Error sending request (attempt 3/3): "), 1);
}

TEST_F(TallyTransport, ABodyCutShortTwiceArrivesWholeTheThirdTime) {
  standins::PeerResponse cut = answer("<ENVELOPE>whole</ENVELOPE>");
  cut.cut_body = 3;
  // Answers are served in script order, one per request, so the whole one meets the third and last
  // attempt. The exact comparison also shows that nothing from the two cut bodies is kept.
  ScriptedTally tally({cut, cut, answer("<ENVELOPE>whole</ENVELOPE>")});
  EXPECT_EQ(send("<ENVELOPE/>", tally.port()), "<ENVELOPE>whole</ENVELOPE>");
  EXPECT_EQ(tally.requests().size(), 3u);
}

TEST_F(TallyTransport, StatusProbeOutcomes) {
  standins::PeerResponse stall = answer("late");
  stall.delay = std::chrono::seconds(5);
  standins::PeerResponse refuse;
  refuse.close_without_answer = true;
  struct Case {
    const char* label;
    standins::PeerResponse response;
    bool success;
    std::string message;
  };
  // Success depends on the status and on the body not being empty, never on what it says: a blank
  // or a run of "x" passes, and the message is a fixed text. An error status wins over any body.
  const Case cases[] = {
      {"running", answer("<RESPONSE>TallyPrime Server is Running</RESPONSE>"), true, "TallyPrime Server is Running"},
      {"a single blank counts", answer(" "), true, "TallyPrime Server is Running"},
      {"empty body", answer(""), false, "Failed to connect to TallyPrime Server"},
      {"not found", answer("no", 404), false, "Error connecting to Tally: HTTP 404 Not Found"},
      {"server error", answer("no", 500), false, "Error connecting to Tally: HTTP 500 Internal Server Error"},
      // Over the probe's 4 KiB cap: the status and a body that is not empty tell enough.
      {"a large body", answer(std::string(10000, 'x')), true, "TallyPrime Server is Running"},
      {"a large error", answer(std::string(10000, 'x'), 404), false, "Error connecting to Tally: HTTP 404 Not Found"},
      {"stalled", stall, false, "Connection to Tally timed out. Please check if Tally is running."},
      {"dropped", refuse, false, "Error connecting to Tally: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedTally tally({c.response});
    core::out::Capture capture;
    const TallyStatus status = runtime.run(check_tally_status(tally.address(), timing));
    EXPECT_EQ(status.success, c.success);
    EXPECT_THAT(status.message, StartsWith(c.message));
    ASSERT_EQ(tally.requests().size(), 1u);  // one attempt, never retried
    EXPECT_EQ(tally.texts()[0], kStatusEnvelope);
    // The probe prints nothing, even when it fails, whereas the sending functions print their
    // progress.
    EXPECT_TRUE(capture.out_lines().empty());
  }
}

// An answer over its cap fails at once, unread and never asked again: it
// would only come as large. Short requests take 64 KiB; reports what their
// setting says.
TEST_F(TallyTransport, AnswersOverTheirCapFailAtOnce) {
  ScriptedTally tally({answer(std::string(1000, 'x'))});
  core::out::Capture capture;
  morvane::test::TestSettings settings;
  // One byte less than the answer; the second call raises the setting to exactly 1000 and
  // succeeds, so the cap is inclusive and is read for each request.
  settings.set("MORVANE_TALLY_REPORT_MAX_BYTES", "999");
  try {
    runtime.run(send_tally_report_request("<ENVELOPE/>", "127.0.0.1", tally.port(), settings.settings(), timing));
    ADD_FAILURE() << "expected a failure";
  } catch (const core::Error& error) {
    EXPECT_STREQ(error.what(), "Tally's answer is larger than 999 bytes (MORVANE_TALLY_REPORT_MAX_BYTES)");
  }
  settings.set("MORVANE_TALLY_REPORT_MAX_BYTES", "1000");
  EXPECT_EQ(
      runtime.run(send_tally_report_request("<ENVELOPE/>", "127.0.0.1", tally.port(), settings.settings(), timing)),
      std::string(1000, 'x'));

  const std::size_t short_cap = std::size_t{64} << 10;
  // Served in order: 65536 bytes for the first request, which fits exactly, and 65537 for the
  // second, which does not.
  ScriptedTally large({answer(std::string(short_cap, 'x')), answer(std::string(short_cap + 1, 'x'))});
  EXPECT_EQ(send("<ENVELOPE/>", large.port()).size(), short_cap);
  // No setting is named here, in contrast to the report's message above.
  EXPECT_EQ(failure_of("<ENVELOPE/>", large.port()), "Tally's answer is larger than 65536 bytes");
  // Two calls to each peer, two of them failing, make four requests; a retry of either failure
  // would raise the sum.
  EXPECT_EQ(tally.requests().size() + large.requests().size(), 4u);
  // The capture was opened before the first call, so this covers both peers.
  EXPECT_EQ(count_starting(capture.out_lines(), "Waiting "), 0);
}

TEST(TallyReportMaxBytesSetting, IsAWholeNumberOfBytesFromOne) {
  morvane::test::TestSettings settings;
  EXPECT_EQ(tally_report_max_bytes(settings.settings()), 100'000'000u);
  settings.set("MORVANE_TALLY_REPORT_MAX_BYTES", "");
  EXPECT_EQ(tally_report_max_bytes(settings.settings()), 100'000'000u);
  settings.set("MORVANE_TALLY_REPORT_MAX_BYTES", "5000");
  EXPECT_EQ(tally_report_max_bytes(settings.settings()), 5000u);
  // The same settings object is reused because each set() replaces the previous value.
  for (const char* malformed : {"0", "-5", "+5", " 5", "5MB", "99999999999999999999"}) {
    settings.set("MORVANE_TALLY_REPORT_MAX_BYTES", malformed);
    try {
      tally_report_max_bytes(settings.settings());
      ADD_FAILURE() << "accepted " << malformed;
    } catch (const core::Error& error) {
      EXPECT_STREQ(error.what(), "MORVANE_TALLY_REPORT_MAX_BYTES must be a whole number of bytes, 1 or more");
    }
  }
}

TEST_F(TallyTransport, StatusProbeWithNothingListening) {
  std::uint16_t closed_port = 0;
  {
    ScriptedTally gone({answer("")});
    closed_port = gone.port();
  }
  const TallyStatus status = runtime.run(check_tally_status({"127.0.0.1", closed_port}, timing));
  EXPECT_FALSE(status.success);
  EXPECT_EQ(status.message, "Could not connect to Tally. Please make sure Tally is running and properly configured.");
  // Pins the JSON form as well: these two fields, in this order, with success as a boolean.
  EXPECT_EQ(
      core::write_json(status),
      R"({"success":false,"message":"Could not connect to Tally. Please make sure Tally is running and properly configured."})");
}

TEST(TallyStatusEnvelope, HasItsFixedShape) {
  EXPECT_EQ(kStatusEnvelope.size(), 374u);
  // Exactly twice the UTF-8 size, which holds only if every character is ASCII and no byte-order
  // mark is added. Line breaks and indentation count, so reformatting the envelope breaks these
  // checks.
  EXPECT_EQ(core::utf8_to_utf16le(kStatusEnvelope).size(), 748u);
  EXPECT_TRUE(kStatusEnvelope.starts_with("<ENVELOPE>\n        <HEADER>\n          <VERSION>1</VERSION>"));
  EXPECT_TRUE(kStatusEnvelope.ends_with("        </BODY>\n      </ENVELOPE>"));
}

TEST(TallyIdleTimeoutSetting, IsAWholeNumberOfSecondsFromOne) {
  morvane::test::TestSettings settings;
  // Unset and empty give no value instead of a default, so the caller can tell that nothing was
  // chosen.
  EXPECT_EQ(tally_idle_timeout(settings.settings()), std::nullopt);
  settings.set("MORVANE_TALLY_IDLE_TIMEOUT", "");
  EXPECT_EQ(tally_idle_timeout(settings.settings()), std::nullopt);
  settings.set("MORVANE_TALLY_IDLE_TIMEOUT", "45");
  EXPECT_EQ(tally_idle_timeout(settings.settings()), core::Duration(45s));
  // The last value would fit in 64 bits and is still refused, so the upper limit for these seconds
  // lies below it; the byte settings accept numbers such as 10000000000.
  for (const char* malformed : {"0", "-5", "+5", " 5", "5s", "1.5", "99999999999"}) {
    settings.set("MORVANE_TALLY_IDLE_TIMEOUT", malformed);
    try {
      tally_idle_timeout(settings.settings());
      ADD_FAILURE() << "accepted " << malformed;
    } catch (const core::Error& error) {
      EXPECT_STREQ(error.what(), "MORVANE_TALLY_IDLE_TIMEOUT must be a whole number of seconds, 1 or more");
    }
  }
}

TEST(TallyAddressSetting, DefaultsToLocalhost9000) {
  morvane::test::TestSettings settings;
  EXPECT_EQ(fixed_tally_address(settings.settings()).server, "localhost");
  EXPECT_EQ(fixed_tally_address(settings.settings()).port, 9000);
  // One setting carries both parts: the text before the colon becomes the server, the number after
  // it the port.
  settings.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:9123");
  EXPECT_EQ(fixed_tally_address(settings.settings()).server, "127.0.0.1");
  EXPECT_EQ(fixed_tally_address(settings.settings()).port, 9123);
}

}  // namespace
}  // namespace morvane::tally
