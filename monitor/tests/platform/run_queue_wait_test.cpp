// Waiting for a core, the node's memory and the monitor's own cost, as the POSIX layer reads them:
// the run-queue wait of a fake table's threads across listings (threads that come, go, change,
// cannot be read), MemTotal of the table's meminfo, this process's CPU time and memory, and real
// processes whose two busy threads share one CPU, compared with the kernel's own figures read at
// the same moments.
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jobmonitor::test {
namespace {

using Threads = std::vector<std::pair<int, std::string>>;  // tid and its schedstat text

// Writes solver process pid into the table at root with the given threads (task/<tid>/schedstat),
// replacing the threads it had; without task (has_task false) the process has no task folder.
void put_process(const std::string& root, int pid, bool has_task, const Threads& threads) {
  std::string dir = root + "/" + std::to_string(pid);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  mkdir(dir.c_str(), 0755);
  write_file(dir + "/cmdline", std::string("ZOL2.exe") + '\0');
  write_file(dir + "/stat", std::to_string(pid) + " (ZOL2.exe) R 1 1 1 0 -1 0 0 0 0 0 100 0 0 0 20 0 " +
                                std::to_string(threads.size()) + " 0\n");
  write_file(dir + "/status", "Name:\tZOL2.exe\nUid:\t0\t0\t0\t0\nVmRSS:\t1000 kB\n");
  if (!has_task) return;
  mkdir((dir + "/task").c_str(), 0755);
  for (const auto& [tid, text] : threads) {
    std::string thread = dir + "/task/" + std::to_string(tid);
    mkdir(thread.c_str(), 0755);
    write_file(thread + "/schedstat", text);
  }
}

// A schedstat line with wait_ns as its run-queue wait.
std::string schedstat(long long wait_ns) { return "123456789 " + std::to_string(wait_ns) + " 42\n"; }

class RunQueueWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.at("proc");
    mkdir(root.c_str(), 0755);
    setenv("JOBMONITOR_PROC_ROOT", root.c_str(), 1);
  }
  void TearDown() override { unsetenv("JOBMONITOR_PROC_ROOT"); }

  // Lists filter; returns the run-queue wait the detail of pid gives (-2 when pid has no detail).
  double listed_wait(const char* filter, int pid) {
    platform::produce_task_list("", filter, scratch.at("tasklist.txt").c_str());
    platform::ProcessDetail d{};
    return platform::listed_process_detail(pid, d) ? d.wait_seconds : -2.0;
  }

  ScratchFolder scratch;
  std::string root;
};

// The running total over the threads of one process, listing by listing.
TEST_F(RunQueueWaitTest, ThreadsThatComeGoAndCannotBeRead) {
  const struct {
    const char* what;
    bool has_task;
    Threads threads;
    double wait;  // seconds; -1 unknown
  } steps[] = {
      {"first listing: the sum of its threads", true, {{500, schedstat(2000000000)}, {501, schedstat(500000000)}}, 2.5},
      {"both grow", true, {{500, schedstat(3000000000)}, {501, schedstat(750000000)}}, 3.75},
      {"501 ends, 502 is new and counts whole", true, {{500, schedstat(3500000000)}, {502, schedstat(250000000)}}, 4.5},
      {"500 reads less: a new thread of the same id", true, {{500, schedstat(100000000)}, {502, schedstat(250000000)}},
       4.6},
      {"a thread that cannot be read is left out", true, {{500, "garbage\n"}, {502, schedstat(500000000)}}, 4.85},
      {"nothing grows", true, {{500, "garbage\n"}, {502, schedstat(500000000)}}, 4.85},
      {"no thread can be read: unknown", true, {{500, "x"}, {502, ""}}, -1.0},
      {"readable again: starts over at the sum", true, {{500, schedstat(1000000000)}, {502, schedstat(1000000000)}}, 2.0},
      {"and grows from there", true, {{500, schedstat(1500000000)}, {502, schedstat(1000000000)}}, 2.5},
      {"a table without task folders: unknown", false, {{500, schedstat(1)}}, -1.0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    put_process(root, 77, s.has_task, s.threads);
    EXPECT_DOUBLE_EQ(listed_wait("ZOL2.exe", 77), s.wait);
  }
}

// A node lists the symmetrizer between two listings of the solver: the solver's threads are still
// remembered. A process that no listing has shown for a while is forgotten and starts over.
TEST_F(RunQueueWaitTest, KeptAcrossOtherListingsAndForgottenWhenLongUnlisted) {
  put_process(root, 88, true, {{88, schedstat(1000000000)}});
  EXPECT_DOUBLE_EQ(listed_wait("ZOL2.exe", 88), 1.0);
  EXPECT_EQ(listed_wait("ZOL2_SYMMETRIZATION.exe", 88), -2.0);
  put_process(root, 88, true, {{88, schedstat(1200000000)}, {89, schedstat(300000000)}});
  EXPECT_DOUBLE_EQ(listed_wait("ZOL2.exe", 88), 1.5);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(listed_wait("OTHER.exe", 88), -2.0);
  // 89 has ended and 90 is new: remembered, the total would grow to 1.5 + 0.1 + 0.4.
  put_process(root, 88, true, {{88, schedstat(1300000000)}, {90, schedstat(400000000)}});
  EXPECT_DOUBLE_EQ(listed_wait("ZOL2.exe", 88), 1.7) << "forgotten: the sum of its threads again";
  put_process(root, 88, true, {{88, schedstat(1400000000)}, {91, schedstat(100000000)}});
  EXPECT_DOUBLE_EQ(listed_wait("ZOL2.exe", 88), 1.9) << "remembered again";
}

TEST_F(RunQueueWaitTest, NodeMemoryIsMemTotalOfTheTable) {
  const struct {
    const char* meminfo;  // nullptr: no file
    int64_t kib;
  } cases[] = {{"MemTotal:       65856428 kB\nMemFree:         1234 kB\n", 65856428},
               {"MemFree:         1234 kB\nMemTotal: 2048 kB\n", 2048},
               {"MemTotal:  kB\n", -1},
               {"MemFree: 1 kB\n", -1},
               {nullptr, -1}};
  for (const auto& c : cases) {
    std::remove((root + "/meminfo").c_str());
    if (c.meminfo != nullptr) write_file(root + "/meminfo", c.meminfo);
    EXPECT_EQ(platform::node_memory_kib(), c.kib) << (c.meminfo != nullptr ? c.meminfo : "no meminfo");
  }
}

TEST(OwnUsage, CpuTimeGrowsAndMemoryIsResident) {
  platform::OwnUsage before{};
  platform::own_usage(before);
  ASSERT_GE(before.cpu_seconds, 0.0);
  EXPECT_GT(before.memory_kib, 0);
  EXPECT_GE(before.peak_memory_kib, before.memory_kib);
  // Half a second of CPU time and 64 MiB touched.
  timespec start{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  volatile unsigned long spin = 0;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    if (now.tv_sec - start.tv_sec + (now.tv_nsec - start.tv_nsec) * 1e-9 >= 0.5) break;
    for (int i = 0; i < 10000; ++i) spin = spin + 1;
  }
  constexpr size_t bytes = 64u << 20;
  std::unique_ptr<char[]> block(new char[bytes]);
  for (size_t i = 0; i < bytes; i += 4096) block[i] = static_cast<char>(i);
  platform::OwnUsage after{};
  platform::own_usage(after);
  EXPECT_GE(after.cpu_seconds - before.cpu_seconds, 0.45);
  EXPECT_GE(after.memory_kib - before.memory_kib, 60000) << "the touched pages are resident";
  EXPECT_GE(after.peak_memory_kib, after.memory_kib);
  EXPECT_EQ(block[4096], static_cast<char>(4096));
}

// Nanoseconds of the kernel's schedstat field 1 summed over pid's threads; -1 when unreadable.
double wait_nanoseconds(pid_t pid) { return schedstat_nanoseconds(pid, 1); }

// Two busy threads pinned to one CPU: each runs about half the time and waits the other half, so
// the process waits for about one core. Another busy process on that CPU makes it more, never less
// than about half; an unpinned thread at 30 % is compared with the kernel only.
TEST(RunQueueWaitRealTable, TwoBusyThreadsOnOneCpuWaitForAboutOneCore) {
  unsetenv("JOBMONITOR_PROC_ROOT");
  const char* const runs[][3] = {{"1.0", "2", "pin"}, {"0.3", "1", nullptr}};
  constexpr int count = 2;
  constexpr int intervals = 4;
  pid_t pids[count];
  for (int b = 0; b < count; ++b) {
    pids[b] = fork();
    if (pids[b] == 0) {
      char* argv[] = {const_cast<char*>("ZOL2.exe"), const_cast<char*>(runs[b][0]), const_cast<char*>(runs[b][1]),
                      const_cast<char*>(runs[b][2]), nullptr};
      execv(BURNER_PROGRAM, argv);
      _exit(127);
    }
  }
  usleep(300000);
  ScratchFolder scratch;
  std::string listing = scratch.at("tasklist.txt");
  double listed[count][intervals + 1];
  double low[count][intervals + 1];   // the kernel's wait read just before the listing, s
  double high[count][intervals + 1];  // and just after it
  double at[intervals + 1];
  bool complete = wait_nanoseconds(pids[0]) >= 0.0;
  if (!complete) GTEST_SKIP() << "this kernel keeps no scheduler statistics (schedstat)";
  for (int k = 0; k <= intervals && complete; ++k) {
    if (k > 0) usleep(1000000);
    double before[count];
    for (int b = 0; b < count; ++b) before[b] = wait_nanoseconds(pids[b]);
    uint64_t ticks = platform::counter_ticks();
    complete = platform::produce_task_list("", "ZOL2.exe", listing.c_str()) == platform::Listing::written;
    double after[count];
    for (int b = 0; b < count; ++b) after[b] = wait_nanoseconds(pids[b]);
    at[k] = static_cast<double>(ticks) / static_cast<double>(platform::counter_rate());
    for (int b = 0; b < count && complete; ++b) {
      platform::ProcessDetail d{};
      complete = platform::listed_process_detail(pids[b], d) && d.wait_seconds >= 0.0;
      listed[b][k] = d.wait_seconds;
      low[b][k] = before[b] * 1e-9;  // the listing read the process in between
      high[b][k] = after[b] * 1e-9;
    }
  }
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  ASSERT_TRUE(complete) << "a burner was not listed with its run-queue wait";
  for (int b = 0; b < count; ++b) {
    SCOPED_TRACE(std::string("duty ") + runs[b][0] + " x " + runs[b][1] + (runs[b][2] != nullptr ? " pinned" : ""));
    // The listing's figure is the kernel's own, read between the two readings around it: no
    // tolerance that a loaded machine could exceed (a slow listing only widens the bracket).
    for (int k = 0; k <= intervals; ++k) {
      EXPECT_GE(listed[b][k], low[b][k] - 1e-9) << "listing " << k;
      EXPECT_LE(listed[b][k], high[b][k] + 1e-9) << "listing " << k;
    }
    double mean = (listed[b][intervals] - listed[b][0]) / (at[intervals] - at[0]);
    std::printf("duty %s x %s%s: %.3f cores waiting\n", runs[b][0], runs[b][1], runs[b][2] != nullptr ? " pinned" : "",
                mean);
    if (b == 0) {
      EXPECT_GT(mean, 0.6) << "two busy threads on one CPU: one of them waits";
      EXPECT_LT(mean, 2.05) << "two threads cannot wait for more than two cores";
    }
  }
}

}  // namespace
}  // namespace jobmonitor::test
