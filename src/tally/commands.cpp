#include "tally/commands.hpp"

#include <array>

#include "tally/import_command.hpp"
#include "tally/transport.hpp"

namespace morvane::tally {
namespace {

// The probe at the fixed address.
core::Task<TallyStatus> check_fixed_tally_status(const seam::Services& services) {
  auto probe = check_tally_status(fixed_tally_address(services.settings), services.timing);
  co_return co_await std::move(probe);
}

constexpr std::array kCommands{
    seam::declare<&import_tally_data, "ImportAnswer">("import_tally_data", "request"),
    seam::declare<&check_fixed_tally_status>("check_tally_status"),
};

}  // namespace

std::span<const seam::Command> commands() { return kCommands; }

}  // namespace morvane::tally
