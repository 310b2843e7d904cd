// hosted-standin [--port N] [--seed-file F] [--anon-key K]: the hosted sign-in and database
// service on 127.0.0.1 until SIGINT or SIGTERM, for running the pages without
// the real service. Seeds demo@morvane.test with a fresh password (printed)
// and a few clients; a seed file adds more, as JSON:
//   {"users": [{"email": "...", "password": "...", "clients": ["name", ...]}]}

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "command_line.hpp"
#include "core/json.hpp"
#include "core/out.hpp"
#include "hosted/hosted_standin.hpp"

namespace {

int usage() {
  morvane::core::out::error_line("usage: hosted-standin [--port N] [--seed-file F] [--anon-key K]");
  return 2;
}

// A password nobody could have built in: drawn per run.
std::string fresh_password() {
  std::array<unsigned char, 9> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  std::string out;
  for (const unsigned char byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

void seed_from_file(morvane::standins::HostedStandin& hosted, const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  const auto seed = morvane::core::Json::parse(text.str());
  for (const auto& user : seed.at("users")) {
    const std::string id = hosted.add_user(user.at("email").get<std::string>(), user.at("password").get<std::string>());
    for (const auto& name : user.value("clients", morvane::core::Json::array()))
      hosted.add_client(id, name.get<std::string>());
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace standins = morvane::standins;
  const auto options = standins::parse_options(argc, argv, {"--port", "--seed-file", "--anon-key"});
  if (!options) return usage();
  const auto port = standins::parse_number(standins::option_or(*options, "--port", "54321"), 65535);
  if (!port) return usage();
  const std::string seed_file = standins::option_or(*options, "--seed-file", "");
  std::optional<std::string> anon_key;
  if (options->contains("--anon-key")) anon_key = options->at("--anon-key");

  standins::catch_stop_signals();
  try {
    standins::HostedStandin hosted(static_cast<std::uint16_t>(*port), anon_key);
    const std::string password = fresh_password();
    const std::string demo = hosted.add_user("demo@morvane.test", password);
    for (const char* name : {"Acme Traders", "Bharat Textiles", "Coastal Foods"}) hosted.add_client(demo, name);
    if (!seed_file.empty()) seed_from_file(hosted, seed_file);
    morvane::core::out::print("Demo user demo@morvane.test, password {}", password);
    // Printed once seeded: a client may start on this line.
    morvane::core::out::print("Hosted stand-in listening on http://127.0.0.1:{} (anon key {})", hosted.port(),
                              hosted.anon_key());
    standins::wait_for_stop_signal();
    hosted.stop();
  } catch (const std::exception& error) {
    morvane::core::out::eprint("hosted-standin: {}", error.what());
    return 1;
  }
  return 0;
}
