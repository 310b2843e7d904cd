#include "shell/startup_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace morvane::test {

ChildProcess::ChildProcess(const Options& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = options.program.string();
  std::vector<std::string> arg_texts = options.args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  // Its own process group, so that the programs it starts in turn can be
  // ended with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("could not start " + program);
  }
  out_reader_ = std::thread([this, fd = out_pipe[0]] { read_lines(fd, out_); });
  err_reader_ = std::thread([this, fd = err_pipe[0]] { read_lines(fd, err_); });
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Programs it started may hold the pipes open for a moment longer.
  kill(-pid_, SIGKILL);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  out_reader_.join();
  err_reader_.join();
}

void ChildProcess::read_lines(int fd, std::vector<std::string>& lines) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd wanted{fd, POLLIN, 0};
    const int ready = poll(&wanted, 1, 100);
    if (ready == 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      continue;
    }
    const ssize_t got = ready < 0 ? -1 : read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::lock_guard lock(mutex_);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  close(fd);
}

std::optional<std::string> ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& match,
                                                       Clock::duration timeout, Stream stream) {
  std::unique_lock lock(mutex_);
  const std::vector<std::string>& lines = stream == Stream::out ? out_ : err_;
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    const auto hit = std::ranges::find_if(lines, match);
    if (hit != lines.end()) found = *hit;
    return found.has_value();
  });
  return found;
}

std::vector<std::string> ChildProcess::out_lines() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::vector<std::string> ChildProcess::error_lines() const {
  std::lock_guard lock(mutex_);
  return err_;
}

void ChildProcess::send(int signal_number) const { kill(pid_, signal_number); }

std::optional<int> ChildProcess::wait_for_exit(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::function<bool(const std::string&)> starts_with(std::string prefix) {
  return [prefix = std::move(prefix)](const std::string& line) { return line.starts_with(prefix); };
}

}  // namespace morvane::test
