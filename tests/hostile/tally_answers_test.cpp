// Tally's answers that are read whole (the status probe, the company check,
// the reports), from a hostile peer: they never end. Each command answers
// with a clear error at its cap, asks no second time, and its memory stays
// bounded.

#include <cstddef>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_call.hpp"
#include "core/out.hpp"
#include "hostile/memory_growth.hpp"
#include "hostile/raw_peer.hpp"

namespace morvane {
namespace {

using core::Json;
using test::CommandEnvironment;
using test::MemoryGrowth;
using test::RawPeer;
using test::resolves;
using ::testing::HasSubstr;

// The caps in these cases are 1 MiB or less (set so, or fixed that small).
// What a command holds beside its answer stays well below this; an answer
// read without a cap runs to hundreds of MiB before its time-out.
constexpr std::size_t kMemoryBound = std::size_t{64} << 20;

// Tally answers its status probe, then never ends the next answer.
RawPeer::Script endless_after_probe() {
  return [](std::size_t index, const std::string&) {
    return index == 0 ? RawPeer::Answer{200, "<RESPONSE>TallyPrime Server is Running</RESPONSE>"}
                      : RawPeer::Answer{200, "", true};
  };
}

Json request() { return {{"request", {{"client_id", "c"}, {"firm_id", "f"}, {"company_name", "Acme"}}}}; }

class TallyAnswers : public ::testing::Test {
 protected:
  void use(const RawPeer& tally) {
    environment.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally.port()));
  }

  CommandEnvironment environment;
};

// The probe needs the status and whether a body came; an endless one is not read.
TEST_F(TallyAnswers, TheStatusProbeReadsNoMoreThanItNeeds) {
  const std::pair<unsigned, std::string> cases[] = {
      {200, R"({"success":true,"message":"TallyPrime Server is Running"})"},
      {500, R"({"success":false,"message":"Error connecting to Tally: HTTP 500 Internal Server Error"})"},
  };
  for (const auto& [status, answer] : cases) {
    RawPeer tally([status](std::size_t, const std::string&) { return RawPeer::Answer{status, "", true}; });
    use(tally);
    const MemoryGrowth memory;
    EXPECT_EQ(environment.call("check_tally_status"), resolves(answer));
    EXPECT_LT(memory.peak(), kMemoryBound);
  }
}

TEST_F(TallyAnswers, AnEndlessCompanyCheckIsRefusedOnce) {
  RawPeer tally(endless_after_probe());
  use(tally);
  const MemoryGrowth memory;
  core::out::Capture quiet;
  EXPECT_EQ(environment.call("import_tally_data", request()),
            resolves(R"({"message":"Failed to save company info: Failed to get company info: Tally's answer is )"
                     R"(larger than 65536 bytes","success":false})"));
  EXPECT_LT(memory.peak(), kMemoryBound);
  // Asking again would only bring it as large.
  EXPECT_EQ(tally.requests(), 2u);
}

TEST_F(TallyAnswers, AnEndlessReportIsRefusedAtItsSetting) {
  RawPeer tally(endless_after_probe());
  use(tally);
  environment.set("MORVANE_TALLY_REPORT_MAX_BYTES", "1000000");
  const MemoryGrowth memory;
  core::out::Capture quiet;
  const auto answer = environment.call("extract_trial_balance", request());
  ASSERT_TRUE(answer.resolved) << answer.text;
  const Json response = Json::parse(answer.text);
  EXPECT_EQ(response["success"], false);
  EXPECT_EQ(response["message"],
            "Failed to fetch Trial Balance from Tally: Tally's answer is larger than 1000000 bytes "
            "(MORVANE_TALLY_REPORT_MAX_BYTES)");
  EXPECT_LT(memory.peak(), kMemoryBound);
  EXPECT_EQ(tally.requests(), 2u);
  EXPECT_LT(tally.body_bytes_sent(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace morvane
