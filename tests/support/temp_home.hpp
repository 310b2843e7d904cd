#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvane::test {

// A fresh temporary folder that stands in as the user's home folder (HOME)
// for the life of the object; removed afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

}  // namespace morvane::test
