#include "core/out.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvane::core::out {
namespace {

using ::testing::ElementsAre;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 100;

// Long enough (beyond the pipe's atomic-write size) that two unguarded
// writers would split each other's lines.
std::string numbered_line(int thread, int index) {
  return fmt::format("thread {} line {} {}", thread, index,
                     std::string(4000 + 97 * index, static_cast<char>('a' + thread)));
}

// Every thread prints its lines, even-numbered ones to standard output and
// odd-numbered ones to standard error.
void print_from_many_threads() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        if (i % 2 == 0) {
          line(numbered_line(t, i));
        } else {
          eprint("{}", numbered_line(t, i));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// Checks that `lines` holds exactly the lines of `parity` from every thread,
// each whole and in its thread's order.
void expect_whole_lines_in_thread_order(const std::vector<std::string>& lines, int parity) {
  std::vector<std::vector<std::string>> expected(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = parity; i < kLinesPerThread; i += 2) expected[t].push_back(numbered_line(t, i));
  }
  std::vector<std::vector<std::string>> by_thread(kThreads);
  for (const auto& text : lines) {
    int thread = -1;
    if (std::sscanf(text.c_str(), "thread %d", &thread) != 1 || thread < 0 || thread >= kThreads) {
      ADD_FAILURE() << "mangled line starting: " << text.substr(0, 40);
      continue;
    }
    by_thread[thread].push_back(text);
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(by_thread[t] == expected[t]) << "lines of thread " << t << " are mixed, lost or out of order";
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line feed";
  return lines;
}

std::string read_until_closed(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return text;
}

// Points a standard descriptor at the write end of a fresh pipe for the life
// of the object; `text()` then returns all that was written there.
class PipedStream {
 public:
  explicit PipedStream(int target) : target_(target), saved_(::dup(target)) {
    std::fflush(nullptr);  // what the test framework buffered belongs to the real stream
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    reader_ = std::async(std::launch::async, read_until_closed, ends[0]);
    ::dup2(ends[1], target_);
    ::close(ends[1]);
  }
  ~PipedStream() { restore(); }
  PipedStream(const PipedStream&) = delete;
  PipedStream& operator=(const PipedStream&) = delete;

  std::string text() {
    restore();
    return reader_.get();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, target_);  // closes the pipe's last write end: the reader sees its end
    ::close(std::exchange(saved_, -1));
  }

  int target_;
  int saved_;
  std::future<std::string> reader_;
};

TEST(Capture, KeepsOutputAndErrorLinesApartInOrderAndOffTheStreams) {
  std::string out_text;
  std::string error_text;
  std::vector<std::string> out_lines;
  std::vector<std::string> error_lines;
  {
    PipedStream out(STDOUT_FILENO);
    PipedStream error(STDERR_FILENO);
    {
      Capture earlier;
      line("from an earlier capture");
    }
    Capture capture;
    line("first");
    eprint("problem {}", 1);
    print("{} + {} = {}", 1, 2, "3");
    error_line("");
    out_lines = capture.out_lines();
    error_lines = capture.error_lines();
    out_text = out.text();
    error_text = error.text();
  }

  EXPECT_THAT(out_lines, ElementsAre("first", "1 + 2 = 3"));
  EXPECT_THAT(error_lines, ElementsAre("problem 1", ""));
  EXPECT_EQ(out_text, "");
  EXPECT_EQ(error_text, "");
}

TEST(Capture, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  Capture capture;
  print_from_many_threads();
  expect_whole_lines_in_thread_order(capture.out_lines(), 0);
  expect_whole_lines_in_thread_order(capture.error_lines(), 1);
}

TEST(Printer, LinesFromManyThreadsStayWholeOnTheRealStreams) {
  std::string out_text;
  std::string error_text;
  {
    PipedStream out(STDOUT_FILENO);
    PipedStream error(STDERR_FILENO);
    print_from_many_threads();
    out_text = out.text();
    error_text = error.text();
  }
  expect_whole_lines_in_thread_order(split_lines(out_text), 0);
  expect_whole_lines_in_thread_order(split_lines(error_text), 1);
}

// Runs `body` in a child process whose SIGPIPE has its default action (as in
// a program that never touched it) and describes how the child ended.
template <class Body>
std::string run_in_child(Body body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    ::alarm(10);  // a write that blocks ends the child by SIGALRM instead of hanging the test
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) return fmt::format("exited with {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return fmt::format("killed by signal {} ({})", WTERMSIG(status), strsignal(WTERMSIG(status)));
  return "ended in an unknown way";
}

TEST(Printer, BrokenStreamNeitherThrowsNorBlocksNorEndsTheProcess) {
  struct Case {
    const char* name;
    int fd;
    bool keep_a_pipe_without_reader;  // otherwise the descriptor is simply closed
  };
  const Case cases[] = {
      {"stdout: pipe whose reader is gone", STDOUT_FILENO, true},
      {"stdout: closed descriptor", STDOUT_FILENO, false},
      {"stderr: pipe whose reader is gone", STDERR_FILENO, true},
      {"stderr: closed descriptor", STDERR_FILENO, false},
  };
  // Larger than a pipe's buffer, so a writer that waited for room would wait forever.
  const std::string big(1 << 20, 'x');

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ending = run_in_child([&] {
      if (c.keep_a_pipe_without_reader) {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], c.fd);
        ::close(ends[1]);
      } else {
        ::close(c.fd);
      }
      for (int i = 0; i < 3; ++i) {
        if (c.fd == STDOUT_FILENO) {
          line(big);
          print("{}", i);
        } else {
          error_line(big);
          eprint("{}", i);
        }
      }
    });
    EXPECT_EQ(ending, "exited with 0");
  }
}

}  // namespace
}  // namespace morvane::core::out
