// Argument check: rank 0's five setting arguments must be whole decimal numbers, and the pause at
// least 1 s, before anything else happens; a refused command line ends every rank at once with the
// reason and the usage on standard error.
#include "monitor.h"

#include <mpi.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jobmonitor {

// Names of the five arguments, as the usage writes them.
static constexpr const char* argument_names[5] = {"seconds", "procs_per_node", "cores_per_proc", "kill_wuauserv",
                                                  "rad_geom"};

// Longest pause in whole seconds whose milliseconds fit a signed 32-bit setting.
static constexpr int64_t longest_pause_s = INT32_MAX / 1000;

// Reads text as an optional sign followed by digits only into value (capped far beyond 32 bits);
// false when it holds anything else, a blank included, or no digit.
static bool whole_decimal(const char* text, int64_t& value) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p == '\0') return false;
  int64_t magnitude = 0;
  for (; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    if (magnitude <= INT64_C(1) << 40) magnitude = magnitude * 10 + (*p - '0');  // beyond stays out of range
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

bool no_pause_allowed() {
  const char* value = std::getenv("JOBMONITOR_ALLOW_NO_PAUSE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

ArgumentFault argument_fault(int32_t position, const char* text, bool allow_no_pause) {
  int64_t value = 0;
  if (!whole_decimal(text, value)) return ArgumentFault::not_whole;
  if (position != 1) return value < INT32_MIN || value > INT32_MAX ? ArgumentFault::out_of_range : ArgumentFault::none;
  if (value > longest_pause_s) return ArgumentFault::pause_too_long;
  if (value < 1 && !(value == 0 && allow_no_pause)) return ArgumentFault::pause_too_short;
  return ArgumentFault::none;
}

bool describe_bad_arguments(int argc, char** argv, bool allow_no_pause, char (&out)[fault_size]) {
  out[0] = '\0';
  for (int32_t i = 1; i < argc && i <= 5; ++i) {
    const char* text = argv[i];
    const char* name = argument_names[i - 1];
    switch (argument_fault(i, text, allow_no_pause)) {
      case ArgumentFault::none:
        continue;
      case ArgumentFault::not_whole:
        if (i == 1) {
          std::snprintf(out, sizeof out, "jobmonitor: the pause \"%.200s\" is not a whole number of seconds", text);
        } else {
          std::snprintf(out, sizeof out, "jobmonitor: %s \"%.200s\" is not a whole number", name, text);
        }
        return true;
      case ArgumentFault::out_of_range:
        std::snprintf(out, sizeof out, "jobmonitor: %s \"%.200s\" is not a number from %d to %d", name, text, INT32_MIN,
                      INT32_MAX);
        return true;
      case ArgumentFault::pause_too_short:
        std::snprintf(out, sizeof out,
                      "jobmonitor: the pause \"%.200s\" is less than 1 second: the monitor would sample without rest "
                      "and keep a core busy on every node",
                      text);
        return true;
      case ArgumentFault::pause_too_long:
        std::snprintf(out, sizeof out, "jobmonitor: the pause \"%.200s\" is longer than %lld seconds", text,
                      static_cast<long long>(longest_pause_s));
        return true;
    }
  }
  return false;
}

void refuse_bad_arguments(const Monitor& m, int argc, char** argv) {
  char reason[fault_size] = {};
  int32_t refused = 0;
  if (m.rank == 0) refused = describe_bad_arguments(argc, argv, no_pause_allowed(), reason) ? 1 : 0;
  MPI_Bcast(&refused, 1, MPI_INT, 0, MPI_COMM_WORLD);  // only rank 0's arguments count
  if (refused == 0) return;
  if (m.rank == 0) {
    std::fprintf(stderr, "%s\n", reason);
    write_short_usage(stderr);
  }
  // Every rank knows, so the run ends together, before any greeting or pause.
  MPI_Finalize();
  set_mpi_started(false);
  std::exit(1);
}

}  // namespace jobmonitor
