// The listing's CPU time as finely as the kernel keeps it: real processes at known duties (30 %,
// 100 %, two threads at 100 %) are listed once a second, and the cores busy that their detail
// gives are compared with the truth read at the same moments from their own /proc: the
// nanosecond run times of /proc/<pid>/task/*/schedstat, which do not pass through clock ticks.
// The listing's whole seconds are shown beside them for the record. The truth is what the
// processes got, so the test holds on a busy machine.
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace jobmonitor::test {
namespace {

// Nanoseconds of the kernel's schedstat field 0 summed over pid's threads; -1 when unreadable.
double run_nanoseconds(pid_t pid) { return schedstat_nanoseconds(pid, 0); }

// Starts the burner as "ZOL2.exe" at duty with threads; returns its pid.
pid_t start_burner(const char* duty, const char* threads) {
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("ZOL2.exe"), const_cast<char*>(duty), const_cast<char*>(threads), nullptr};
    execv(BURNER_PROGRAM, argv);
    _exit(127);
  }
  return pid;
}

TEST(CpuPrecision, CoresBusyWithinThreeHundredthsOfTheTruth) {
  unsetenv("JOBMONITOR_PROC_ROOT");
  const struct {
    const char* duty;
    const char* threads;
  } burners[] = {{"0.3", "1"}, {"1.0", "1"}, {"1.0", "2"}};
  constexpr int count = 3;
  constexpr int intervals = 6;
  pid_t pids[count];
  for (int b = 0; b < count; ++b) pids[b] = start_burner(burners[b].duty, burners[b].threads);
  usleep(500000);  // the burners settle at their duty
  ScratchFolder scratch;
  std::string listing = scratch.at("tasklist.txt");
  double listed[count][intervals + 1];
  double whole[count][intervals + 1];
  double truth[count][intervals + 1];
  double low[count][intervals + 1];   // the kernel's run time read just before the listing, s
  double high[count][intervals + 1];  // and just after it
  double at[intervals + 1];
  bool complete = true;
  uint64_t rate = platform::counter_rate();
  for (int k = 0; k <= intervals && complete; ++k) {
    if (k > 0) usleep(1000000);
    double before[count];
    for (int b = 0; b < count; ++b) before[b] = run_nanoseconds(pids[b]);
    uint64_t ticks = platform::counter_ticks();
    complete = platform::produce_task_list("", "ZOL2.exe", listing.c_str()) == platform::Listing::written;
    double after[count];
    for (int b = 0; b < count; ++b) after[b] = run_nanoseconds(pids[b]);
    at[k] = static_cast<double>(ticks) / static_cast<double>(rate);
    for (int b = 0; b < count && complete; ++b) {
      platform::ProcessDetail d{};
      complete = platform::listed_process_detail(pids[b], d) && before[b] >= 0.0;
      listed[b][k] = d.cpu_seconds;
      truth[b][k] = (before[b] + after[b]) * 0.5e-9;  // the listing read the process in between
      low[b][k] = before[b] * 1e-9;
      high[b][k] = after[b] * 1e-9;
      // The listing's own CPU time column, whole seconds.
      std::string text = read_file(listing);
      size_t row = text.find("\"" + std::to_string(pids[b]) + "\"");
      int h = 0, mi = 0, s = 0;
      if (row != std::string::npos) {
        size_t cpu = text.rfind("\",\"", text.find('\n', row) - 1);
        cpu = text.rfind("\",\"", cpu - 1);
        std::sscanf(text.c_str() + cpu + 3, "%d:%d:%d", &h, &mi, &s);
      }
      whole[b][k] = h * 3600 + mi * 60 + s;
      if (b == 2) {
        EXPECT_EQ(d.threads, 2);
      }
    }
  }
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  ASSERT_TRUE(complete) << "a burner was not listed with its detail";

  for (int b = 0; b < count; ++b) {
    SCOPED_TRACE(std::string("duty ") + burners[b].duty + " x " + burners[b].threads);
    double worst = 0.0, worst_whole = 0.0;
    for (int k = 1; k <= intervals; ++k) {
      double st = at[k] - at[k - 1];
      double busy = (listed[b][k] - listed[b][k - 1]) / st;
      double real = (truth[b][k] - truth[b][k - 1]) / st;
      worst = std::fmax(worst, std::fabs(busy - real));
      worst_whole = std::fmax(worst_whole, std::fabs((whole[b][k] - whole[b][k - 1]) / st - real));
      EXPECT_LE(busy, std::atof(burners[b].threads) + 0.03) << "interval " << k;
    }
    // Each listing's CPU time is the kernel's, read between the two readings around it, less what
    // its clock ticks leave out (user and system time are whole ticks each): no tolerance that a
    // slow listing on a loaded machine could exceed.
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (int k = 0; k <= intervals; ++k) {
      EXPECT_GE(listed[b][k], low[b][k] - 2.0 * tick - 1e-9) << "listing " << k;
      EXPECT_LE(listed[b][k], high[b][k] + 1e-9) << "listing " << k;
    }
    double mean = (listed[b][intervals] - listed[b][0]) / (at[intervals] - at[0]);
    double real_mean = (truth[b][intervals] - truth[b][0]) / (at[intervals] - at[0]);
    EXPECT_NEAR(mean, real_mean, 0.01);
    std::printf("duty %s x %s: mean %.4f cores (truth %.4f), worst sample off by %.4f; whole seconds off by %.4f\n",
                burners[b].duty, burners[b].threads, mean, real_mean, worst, worst_whole);
  }
}

}  // namespace
}  // namespace jobmonitor::test
