// A page's command call as browser mode receives it: the body read as the
// call's arguments (JSON, else raw bytes), then the arguments of every
// command read from it as the command's task reads them, without running
// any command body. The commentary's data goes on into its prompt.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_insights/prompt.hpp"
#include "analytics/query.hpp"
#include "app/command_table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "fuzz_input.hpp"
#include "reports/requests.hpp"
#include "seam/arguments.hpp"
#include "tally/import_command.hpp"

namespace {

using namespace morvane;

using RecordReader = void (*)(const seam::Arguments&, std::string_view key);

template <seam::RequestRecord R>
std::pair<std::string, RecordReader> reader() {
  return {std::string(seam::RequestShape<R>::name),
          [](const seam::Arguments& arguments, std::string_view key) { static_cast<void>(arguments.request<R>(key)); }};
}

// One argument of one command, as the command reads it.
struct Reading {
  std::string key;
  std::function<void(const seam::Arguments&)> read;
};

struct Plan {
  std::string_view command;
  std::vector<Reading> arguments;
};

// Every served command's arguments, from the commands' own descriptions. A
// kind or record this list does not know stops the run: the target has
// fallen behind the commands.
std::vector<Plan> plans() {
  const std::map<std::string, RecordReader, std::less<>> records{
      reader<analytics::QueryRequest>(),       reader<tally::ImportRequest>(),
      reader<reports::TrialBalanceRequest>(),  reader<reports::ProfitLossRequest>(),
      reader<reports::BalanceSheetRequest>(),  reader<reports::ReportRequest>(),
      reader<reports::StatisticsRequest>(),    reader<reports::BillsRequest>(),
      reader<reports::RatioAnalysisRequest>(),
  };
  std::vector<Plan> out;
  for (const seam::Command& command : app::command_table()) {
    Plan plan{command.name, {}};
    const core::Json described = command.describe(command);
    for (const core::Json& argument : described.at("arguments")) {
      const std::string key = argument.at("key");
      const std::string kind = argument.at("kind");
      std::function<void(const seam::Arguments&)> read;
      if (kind == "text") {
        read = [key](const seam::Arguments& arguments) { static_cast<void>(arguments.text(key)); };
      } else if (kind == "optional text") {
        read = [key](const seam::Arguments& arguments) { static_cast<void>(arguments.optional_text(key)); };
      } else if (kind == "optional value") {
        // The one value argument is the commentary's data, which its body
        // writes into the prompt.
        read = [key](const seam::Arguments& arguments) {
          ai_insights::InsightRequest request;
          request.data = arguments.optional_json(key);
          static_cast<void>(ai_insights::build_insights_prompt(request));
        };
      } else if (kind == "record") {
        const auto found = records.find(argument.at("record").get<std::string>());
        if (found == records.end()) {
          core::out::eprint("command_args: no reader for record {}", core::write_json(argument));
          std::abort();
        }
        read = [key, record = found->second](const seam::Arguments& arguments) { record(arguments, key); };
      } else {
        core::out::eprint("command_args: unknown argument kind {}", kind);
        std::abort();
      }
      plan.arguments.push_back({key, std::move(read)});
    }
    out.push_back(std::move(plan));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Plan> commands = plans();
  const seam::CommandArgs args = seam::read_command_body(fuzz::as_text(data, size));
  for (const Plan& plan : commands) {
    const seam::Arguments arguments(plan.command, args);
    // A task reads its arguments in order and stops at the first that fails;
    // here every one is read, so that each reader sees every payload.
    for (const Reading& reading : plan.arguments) {
      try {
        reading.read(arguments);
      } catch (const core::Error&) {
        // A rejected call: the page receives the text.
      }
    }
  }
  return 0;
}
