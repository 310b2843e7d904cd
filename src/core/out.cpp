#include "core/out.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

namespace morvane::core::out {

namespace {

enum class Stream { out, error };

struct Printer {
  std::mutex mutex;
  bool capturing = false;
  std::vector<std::string> out_lines;
  std::vector<std::string> error_lines;
};

// Never destroyed: a thread may still print while static objects are being
// torn down at exit.
Printer& printer() {
  static Printer* const instance = new Printer;
  return *instance;
}

// Writes every byte unless the stream fails; a failed stream is given up on
// silently. SIGPIPE is blocked in this thread for the write and a SIGPIPE the
// write raised is taken back, so a closed pipe costs a lost line rather than
// the process, whatever the program's disposition of SIGPIPE (it is left
// alone, so programs we start inherit it unchanged).
void write_all(int fd, std::string_view bytes) noexcept {
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &sigpipe, &previous_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool sigpipe_was_pending = sigismember(&pending, SIGPIPE) == 1;

  bool broken_pipe = false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      broken_pipe = written < 0 && errno == EPIPE;
      break;
    }
  }

  if (broken_pipe && !sigpipe_was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

void emit(Stream stream, std::string_view text) noexcept {
  try {
    // One write per line, so a reader never sees half a line followed by
    // another thread's text.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');

    Printer& state = printer();
    std::lock_guard lock(state.mutex);
    if (state.capturing) {
      (stream == Stream::out ? state.out_lines : state.error_lines).emplace_back(text);
      return;
    }
    write_all(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, line);
  } catch (...) {
    // Out of memory: the line is lost, the caller carries on.
  }
}

}  // namespace

void line(std::string_view text) noexcept { emit(Stream::out, text); }

void error_line(std::string_view text) noexcept { emit(Stream::error, text); }

Capture::Capture() {
  Printer& state = printer();
  std::lock_guard lock(state.mutex);
  state.capturing = true;
}

// Emptied here, not on start: between captures nothing is collected, so the
// next capture starts empty.
Capture::~Capture() {
  Printer& state = printer();
  std::lock_guard lock(state.mutex);
  state.capturing = false;
  state.out_lines.clear();
  state.error_lines.clear();
}

std::vector<std::string> Capture::out_lines() const {
  Printer& state = printer();
  std::lock_guard lock(state.mutex);
  return state.out_lines;
}

std::vector<std::string> Capture::error_lines() const {
  Printer& state = printer();
  std::lock_guard lock(state.mutex);
  return state.error_lines;
}

}  // namespace morvane::core::out
