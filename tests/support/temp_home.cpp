#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace morvane::test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (const char* home = std::getenv("HOME")) previous_ = home;
  setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (previous_) {
    setenv("HOME", previous_->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace morvane::test
