// Faults met by whole runs of jobmonitor under mpiexec: a rank killed in the middle of the run, a
// listing folder that cannot be written, and a node list that is a folder. Every fault must end or
// leave out what it touches without hanging the other ranks and without losing log lines.
#include <gtest/gtest.h>
#include <pwd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "mpiexec_run.h"

namespace jobmonitor::e2e {
namespace {

constexpr auto run_limit = std::chrono::seconds(150);  // hard limit of one run

// A rank killed by a signal in the middle of the run: mpiexec ends every other rank, and the lines
// that rank 0 had written to its log before the fault are all still there. (A SIGTERM or SIGINT
// is no fault: it ends the run after the sample, with the summary; see early_end_run_test.cpp.)
TEST(Faults, KilledRankEndsEveryOtherRankAndKeepsTheLog) {
  struct Kill {
    int rank;
    int signal;
  };
  for (const Kill kill_case : {Kill{1, SIGKILL}, Kill{0, SIGKILL}}) {
    SCOPED_TRACE("rank " + std::to_string(kill_case.rank) + " signal " + std::to_string(kill_case.signal));
    const RunFolder f = make_run_folder("kill", 3, "10.0.0.1 2\n10.0.0.2 2\n10.0.0.3 2\n");
    for (int i = 0; i < 3; ++i) {
      put_process(f.node(i), 100 + i, "ZOL2.exe", 10, 1000);
      put_process(f.node(i), 200 + i, "ZOL2.exe", 20, 1000);
    }
    const auto deadline = Clock::now() + run_limit;
    const pid_t run = start_mpiexec(f, {{}, {}, {}}, {"1"});
    // Three samples, each ended by the '=' line of rank 2.
    while (Clock::now() < deadline && count_lines_starting(read_file(f.log()), "=") < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<pid_t> ranks = rank_processes(f, 3);
    ASSERT_GT(ranks[kill_case.rank], 0) << "rank process not found";
    const std::string before = read_file(f.log());
    ASSERT_GE(count_lines_starting(before, "="), 3) << read_file(f.console());
    const auto killed_at = Clock::now();
    kill(ranks[kill_case.rank], kill_case.signal);
    const int status = wait_for_exit(run, killed_at + std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - killed_at).count();
    std::printf("rank %d killed by signal %d: the run ended %.2f s later with status %d\n", kill_case.rank,
                kill_case.signal, seconds, status);
    EXPECT_NE(status, -1) << "other ranks still ran 60 s after the fault";
    EXPECT_NE(status, 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(ranks[i] > 0 && is_running(ranks[i])) << "rank " << i << " still runs";
    }
    const std::string after = read_file(f.log());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "log lines written before the fault were lost";
    EXPECT_TRUE(before.empty() || before.back() == '\n');
    if (!HasFailure()) remove_tree(f.root);
  }
}

// The user the job runs as in the next test: nobody when the tests run as root (root may write
// into any folder), else the user itself.
int unprivileged_uid() {
  if (geteuid() != 0) return -1;
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? static_cast<int>(nobody->pw_uid) : 65534;
}

// Rank 1's listing folder cannot be written, and holds listings of an earlier run: a solver
// process and a stopped update service. Neither may be read as this run's: rank 1 takes part as a
// node without processes, says why on standard error, and no "wuauserv killed" line appears.
// Rank 1 never listed the solver, so its failing listing holds nothing open: the run ends after
// rank 0's solver, with its summary.
TEST(Faults, ListingFolderThatCannotBeWrittenIsNotReadAsCurrent) {
  const RunFolder f = make_run_folder("unwritable", 2, "10.0.0.1 2\n10.0.0.2 2\n");
  const int uid = unprivileged_uid();
  const std::string locked = f.root + "/locked";
  mkdir(locked.c_str(), 0755);
  write_file(locked + "/tasklist_10.0.0.2.txt",
             "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\",\"Status\",\"User Name\",\"CPU Time\","
             "\"Window Title\"\n\"ZOL2.exe\",\"777\",\"Services\",\"0\",\"1,000 K\",\"Running\",\"root\",\"0:01:00\",\"N/A\"\n");
  write_file(locked + "/taskkill_10.0.0.2.txt", "SUCCESS: stopped apt-daily.service.\n");
  chmod((locked + "/tasklist_10.0.0.2.txt").c_str(), 0444);
  chmod((locked + "/taskkill_10.0.0.2.txt").c_str(), 0444);
  chmod(locked.c_str(), 0555);
  // A stand-in for systemctl that finds no update unit running.
  const std::string systemctl = f.root + "/systemctl";
  write_file(systemctl, "#!/bin/sh\n[ \"$1\" = is-active ] && for u in \"$@\"; do [ \"$u\" = is-active ] || echo inactive; done\nexit 3\n");
  chmod(systemctl.c_str(), 0755);
  put_process(f.node(0), 11, "ZOL2.exe", 60, 1000);
  if (uid >= 0) {
    for (const std::string& path : {f.data(), f.temp()}) chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid));
  }
  const auto deadline = Clock::now() + run_limit;
  const std::string tool = "JOBMONITOR_SYSTEMCTL=" + systemctl;
  const pid_t run = start_mpiexec(f, {{{tool}}, {{tool, "JOBMONITOR_TEMP_DIR=" + locked}}}, {"1", "2", "6", "1"}, uid);
  while (Clock::now() < deadline && count_lines_starting(read_file(f.log()), "-") + count_lines_starting(read_file(f.log()), "=") < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  remove_process(f.node(0), 11);
  const int status = wait_for_exit(run, deadline);
  chmod(locked.c_str(), 0777);
  const std::string log = read_file(f.log());
  const std::string errors = read_file(f.root + "/errors.txt");
  EXPECT_EQ(status, 0) << read_file(f.console()) << errors;
  EXPECT_NE(errors.find("jobmonitor: rank 1, node 10.0.0.2: no task listing: the previous listing " + locked +
                        "/tasklist_10.0.0.2.txt cannot be removed: Permission denied"),
            std::string::npos)
      << errors;
  EXPECT_EQ(log.find("10.0.0.2 Image Name"), std::string::npos) << "a stale listing was read:\n" << log;
  EXPECT_EQ(log.find("wuauserv killed"), std::string::npos) << "a stale stop report was read:\n" << log;
  EXPECT_GE(count_lines_starting(log, "IP:         10.0.0.2 No ZOL2 jobs are currently running."), 2) << log;
  EXPECT_NE(log.find("Number of samples "), std::string::npos) << log;
  chmod(locked.c_str(), 0755);
  if (!HasFailure()) remove_tree(f.root);
}

// Listings fail in the middle of a run: first rank 1's, where a folder stands at its listing's
// name, then every rank's, when the listing folder is removed. No node's silence is read as the
// solver's end: the run goes on, says on standard error which node fails and why, leaves the
// folder it did not create alone, and ends normally once listings work again and show no solver.
TEST(Faults, FailedListingsNeverEndTheRun) {
  const RunFolder f = make_run_folder("listing", 2, "10.0.0.1 2\n10.0.0.2 2\n");
  for (int i = 0; i < 2; ++i) put_process(f.node(i), 100 + i, "ZOL2.exe", 10, 1000);
  const std::string squatter = f.temp() + "/tasklist_10.0.0.2.txt";
  mkdir(squatter.c_str(), 0755);
  const auto deadline = Clock::now() + run_limit;
  const pid_t run = start_mpiexec(f, {{}, {}}, {"1"});
  const auto log_count = [&](const std::string& prefix) { return count_lines_starting(read_file(f.log()), prefix); };
  const auto wait_until = [&](const auto& done) {
    while (Clock::now() < deadline && !done()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  const std::string idle1 = "IP:         10.0.0.1 No ZOL2 jobs";
  const std::string idle2 = "IP:         10.0.0.2 No ZOL2 jobs";
  wait_until([&] { return log_count(idle2) >= 3; });
  struct stat st{};
  EXPECT_TRUE(lstat(squatter.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "the folder at the listing's name was removed";
  EXPECT_EQ(log_count("IP:         10.0.0.2 Image Name"), 0);
  rmdir(squatter.c_str());
  wait_until([&] { return log_count("IP:         10.0.0.2 Image Name") >= 1; });

  // No listing anywhere, and meanwhile the solver ends on both nodes: nothing can tell yet.
  remove_tree(f.temp());
  for (int i = 0; i < 2; ++i) remove_process(f.node(i), 100 + i);
  const int idle_before = log_count(idle1);
  wait_until([&] { return log_count(idle1) >= idle_before + 3; });
  EXPECT_EQ(read_file(f.log()).find("Number of samples "), std::string::npos) << "the run ended without listings";
  EXPECT_EQ(waitpid(run, nullptr, WNOHANG), 0) << "the run ended without listings";
  mkdir(f.temp().c_str(), 0700);
  const int status = wait_for_exit(run, deadline);
  const std::string log = read_file(f.log());
  const std::string errors = read_file(f.root + "/errors.txt");
  EXPECT_EQ(status, 0) << errors;
  EXPECT_NE(log.find("Number of samples "), std::string::npos) << log;
  const std::string messages[] = {
           "jobmonitor: rank 1, node 10.0.0.2: no task listing: the previous listing " + squatter +
               " cannot be removed: Is a directory;",
           "jobmonitor: rank 1, node 10.0.0.2: task listing works again\n",
           "jobmonitor: rank 0, node 10.0.0.1: no task listing: the listing " + f.temp() +
               "/tasklist_10.0.0.1.txt cannot be written: No such file or directory;",
           "jobmonitor: rank 0, node 10.0.0.1: task listing works again\n"};
  for (const std::string& said : messages) {
    EXPECT_NE(errors.find(said), std::string::npos) << said << "\n" << errors;
  }
  if (!HasFailure()) remove_tree(f.root);
}

// A node list that is a folder: rank 0 finds no data in it and says why on standard error, and
// every rank ends without a log.
TEST(Faults, NodeListThatIsAFolderEndsEveryRank) {
  const RunFolder f = make_run_folder("nodelist", 2, "");
  const std::string path = f.data() + "/nodes.txt";
  std::filesystem::remove(path);
  mkdir(path.c_str(), 0755);
  const auto started = Clock::now();
  const pid_t run = start_mpiexec(f, {{}, {}}, {"1"});
  const int status = wait_for_exit(run, started + run_limit);
  EXPECT_NE(status, -1) << "a rank still ran at the time limit";
  EXPECT_NE(status, 0);
  const std::string console = read_file(f.console());
  EXPECT_NE(console.find("No data found in node list file\n"), std::string::npos) << console;
  const std::string errors = read_file(f.root + "/errors.txt");
  EXPECT_NE(errors.find("jobmonitor: node list " + path + " cannot be read: Is a directory\n"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(f.log()));
  if (!HasFailure()) remove_tree(f.root);
}

}  // namespace
}  // namespace jobmonitor::e2e
