#include "shell/gtk/policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace morvane::shell::gtk {
namespace {

// Past this many taken names the folder is treated as unusable rather than
// searched for ever.
constexpr int kMaxNameAttempts = 10000;

std::string file_name_from(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  if (suggested.empty() || suggested == "." || suggested == "..") return "download";
  return std::string(suggested);
}

}  // namespace

bool same_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  // The next character must end the authority: "http://127.0.0.1:80801/" and
  // "http://127.0.0.1:8080@elsewhere/" are other origins.
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation navigation_verdict(std::string_view uri, std::string_view origin) {
  if (same_origin(uri, origin)) return Navigation::follow;
  // Blank frames take their creator's origin and load nothing.
  if (uri == "about:blank" || uri == "about:srcdoc") return Navigation::follow;
  if (uri.starts_with("blob:")) {
    return same_origin(uri.substr(5), origin) ? Navigation::save : Navigation::refuse;
  }
  if (uri.starts_with("data:")) return Navigation::save;
  return Navigation::refuse;
}

std::filesystem::path reserve_download_file(const std::filesystem::path& folder, std::string_view suggested) {
  const std::filesystem::path name = file_name_from(suggested);
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::filesystem::path candidate =
        folder / (attempt == 0 ? name.string() : fmt::format("{} ({}){}", stem, attempt, extension));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      throw std::filesystem::filesystem_error("cannot create the download file", candidate,
                                              std::error_code(errno, std::generic_category()));
    }
  }
  throw std::filesystem::filesystem_error("every download file name is taken", folder / name,
                                          std::make_error_code(std::errc::file_exists));
}

}  // namespace morvane::shell::gtk
