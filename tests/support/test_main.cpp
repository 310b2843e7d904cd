#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // As in the program: a closed output pipe must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
