// In-process helpers shared by the symmetrizer's unit tests.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>

#include "symmetrizer.h"

namespace zol2sym::testing {

// Run parameters for a case under prefix.
inline RunParameters parameters(const std::string& prefix, int32_t n_procs, int32_t n_threads = 1) {
  RunParameters run{};
  std::strncpy(run.prefix, prefix.c_str(), sizeof run.prefix - 1);
  run.n_procs = n_procs;
  run.n_threads = n_threads;
  return run;
}

// Sends standard output to standard error, where death tests look for the message, and leaves
// the message's repetition on standard error out: the death tests check standard output's text.
inline void stdout_to_stderr() {
  dup2(2, 1);
  MessageSource quiet = message_source();
  quiet.speaks = false;
  set_message_source(quiet);
}

}  // namespace zol2sym::testing

// Expects statement to end the process with status 1 and a message matching pattern.
#define EXPECT_FATAL(statement, pattern) \
  EXPECT_EXIT(                           \
      {                                  \
        zol2sym::testing::stdout_to_stderr(); \
        statement;                       \
      },                                 \
      ::testing::ExitedWithCode(1), pattern)
