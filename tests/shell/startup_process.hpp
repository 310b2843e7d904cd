#pragma once
// A program started for a test, with its own environment and working folder,
// whose output lines the test reads as they come.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

class ChildProcess {
 public:
  struct Options {
    std::filesystem::path program{};
    std::vector<std::string> args{};
    // Set (a value) or removed (none) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env{};
    std::filesystem::path working_folder = std::filesystem::current_path();
  };

  explicit ChildProcess(const Options& options);
  // Kills the process if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  using Clock = std::chrono::steady_clock;

  enum class Stream { out, error };

  // The first line of the stream that `match` accepts, waiting up to
  // `timeout` for it; none when it did not come. The two streams are read
  // apart, so a line on one says nothing about lines the other has had.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                           Clock::duration timeout, Stream stream = Stream::out);
  std::vector<std::string> out_lines() const;
  std::vector<std::string> error_lines() const;

  void send(int signal_number) const;
  // The exit code once the process has ended by itself within `timeout`;
  // none when it still runs or was ended by a signal.
  std::optional<int> wait_for_exit(Clock::duration timeout);
  pid_t pid() const { return pid_; }

 private:
  void read_lines(int fd, std::vector<std::string>& lines);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  bool stopping_ = false;
  std::thread out_reader_;
  std::thread err_reader_;
};

// A line that begins with `prefix`.
std::function<bool(const std::string&)> starts_with(std::string prefix);

}  // namespace morvane::test
