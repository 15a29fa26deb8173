// Ending a run early: a SIGTERM or SIGINT, sent to the ranks or to the launcher, ends the run after
// the current sample with the summary, complete series and summary files, and the metrics file
// saying the monitor no longer runs. The solver never ends in these runs: only the signal ends them.
//
// What the launchers deliver (the README documents it): MPICH's mpiexec (Hydra) passes a SIGINT
// (Ctrl-C) or SIGTERM on to every rank as it is and then waits for the ranks, so the run ends with
// status 0. Open MPI's mpiexec sends every rank SIGCONT, a second later SIGTERM and a second after
// that SIGKILL, and itself ends with status 1: the ranks have that second to end the run.
#include "run_harness.h"
#include "series_reading.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace jobmonitor::run;

const Launcher this_build = jobmonitor::launch::make_launcher(JOBMONITOR_PROGRAM, MPIEXEC_PROGRAM, MPIEXEC_STYLE);

// Where a case's signal goes, and which one.
struct StopCase {
  const char* name;
  bool at_launcher;     // to the launcher's process group, as a terminal's Ctrl-C or a batch system does
  int signal;           // SIGINT or SIGTERM
  int first_rank;       // rank signalled first (-1: every rank at once, -2: none)
  int later_rank;       // rank signalled 700 ms later, while the others end the run (-1: none)
  int again_ms;         // the same signals once more this many ms later, as a batch system's pair (0: no)
};

// Names the case in test messages.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class EarlyEnd : public testing::TestWithParam<StopCase> {};

// The run with the launcher's own lines taken out of its console (MPICH's mpiexec says there that
// it passes a Ctrl-C on).
RunResult without_launcher_lines(RunResult r) {
  r.console = std::regex_replace(r.console, std::regex(R"(\[mpiexec@[^\n]*\n)"), "");
  return r;
}

// The signal each rank sees: what the launcher passes on (Open MPI's passes a SIGTERM for either).
int delivered_signal(const StopCase& c) {
  return c.at_launcher && c.first_rank == -2 && this_build.style == jobmonitor::launch::LauncherStyle::open_mpi ? SIGTERM : c.signal;
}

TEST_P(EarlyEnd, EndsAfterTheSampleWithTheSummaryAndCompleteFiles) {
  const StopCase c = GetParam();
  RunFolder f = make_run_folder(2, "10.0.0.1 2\n10.0.0.2 2\n");
  std::string metrics[2] = {f.root + "/metrics0", f.root + "/metrics1"};
  for (const auto& folder : metrics) mkdir(folder.c_str(), 0755);
  long cpu = 100;
  auto grow = [&] {
    cpu += 1;
    for (int i = 0; i < 2; ++i) {
      put_process(f.node(i), 100 + i, "ZOL2.exe", cpu, 1000);
      put_process(f.node(i), 200 + i, "ZOL2.exe", 2 * cpu, 2000);
    }
  };
  grow();
  pid_t launcher = -1;
  auto stop = [&] {
    std::vector<pid_t> ranks = rank_processes(this_build, f, 2);
    ASSERT_GT(ranks[0], 0);
    ASSERT_GT(ranks[1], 0);
    auto signal_targets = [&] {
      if (c.at_launcher) kill(-launcher, c.signal);
      for (int i = 0; i < 2; ++i) {
        if (c.first_rank == -1 || c.first_rank == i) kill(ranks[i], c.signal);
      }
    };
    signal_targets();
    if (c.again_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.again_ms));
      signal_targets();  // may find a rank gone: no harm
    }
    if (c.later_rank >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      kill(ranks[c.later_rank], c.signal);  // may find the rank gone: no harm
    }
  };
  std::vector<std::function<void()>> steps{grow, [&] {
                                             grow();
                                             stop();
                                           }};
  for (int i = 0; i < 8; ++i) steps.push_back(grow);  // the run would go on: only the signal ends it
  RunResult r = run_monitor(this_build, f,
                            {{"10.0.0.1", {"JOBMONITOR_TEXTFILE_DIR=" + metrics[0]}},
                             {"10.0.0.2", {"JOBMONITOR_TEXTFILE_DIR=" + metrics[1]}}},
                            {"1"}, steps, &launcher);
  ASSERT_NE(r.exit_status, -1) << "the run still went on at the time limit\n" << r.errors;
  bool open_mpi_launcher = c.at_launcher && this_build.style == jobmonitor::launch::LauncherStyle::open_mpi;
  if (open_mpi_launcher) {
    EXPECT_NE(r.exit_status, 0) << "Open MPI's launcher ends with a failure status after a stop signal";
  } else {
    EXPECT_EQ(r.exit_status, 0) << r.console << r.errors;
  }

  // The log: whole samples, the last one ended by its '=' line, then the summary of both nodes.
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(r.log, summary,
                                std::regex("={156}\nNumber of samples ([0-9]+), taken over 0 hours 0 minutes [0-9]+ seconds\n"
                                           "Average machine factor:\n10\\.0\\.0\\.1 : +[0-9.]+\n10\\.0\\.0\\.2 : +[0-9.]+\n"
                                           "Average cluster factor: +[0-9.]+\n$")))
      << r.log;
  int samples = std::stoi(summary[1].str());
  EXPECT_GE(samples, 2);

  // The series ends with that sample's cluster row; the summary file says how the run ended.
  std::string csv = read_file(only_file(f.data(), "zol2_monitor_", ".csv"));
  std::vector<SeriesRow> rows = parse_series(csv);
  ASSERT_FALSE(rows.empty()) << csv;
  EXPECT_EQ(rows.back().at("level"), "cluster");
  EXPECT_EQ(rows.back().at("sample"), std::to_string(samples));
  EXPECT_EQ(rows_of(rows, "process").size(), 4u * samples) << "every sample's processes";
  std::string json = read_file(only_file(f.data(), "zol2_monitor_", ".json"));
  EXPECT_EQ(summary_member(json, "\"samples\"", "samples"), std::to_string(samples)) << json;
  EXPECT_EQ(summary_member(json, "\"ended_by\"", "ended_by"),
            delivered_signal(c) == SIGINT ? "\"SIGINT\"" : "\"SIGTERM\"");

  // Both metrics files say that the monitor no longer runs, and show no figure as live.
  for (const auto& folder : metrics) {
    std::string prom = read_file(folder + "/jobmonitor.prom");
    EXPECT_NE(prom.find("\nzol2_monitor_running 0\n"), std::string::npos) << prom;
    EXPECT_NE(prom.find("\nzol2_monitor_samples_total " + std::to_string(samples) + "\n"), std::string::npos) << prom;
    EXPECT_EQ(prom.find("zol2_process_"), std::string::npos) << prom;
    EXPECT_FALSE(file_exists(folder + "/jobmonitor.prom.0.tmp") || file_exists(folder + "/jobmonitor.prom.1.tmp"));
  }
  // Open MPI's launcher stops passing on the ranks' output once it ends the job.
  if (!open_mpi_launcher) {
    std::string said = std::string(delivered_signal(c) == SIGINT ? "SIGINT" : "SIGTERM") +
                       " received; the run ends after sample " + std::to_string(samples) + ", with its summary\n";
    EXPECT_NE(r.errors.find("jobmonitor: " + said), std::string::npos) << r.errors;
    expect_console_is_log(without_launcher_lines(r), 2);
  }
  std::vector<pid_t> left = rank_processes(this_build, f, 2);
  EXPECT_TRUE(left[0] < 0 && left[1] < 0) << "a rank still runs";
  if (!HasFailure()) remove_tree(f.root);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EarlyEnd,
    testing::Values(StopCase{"SigtermToEveryRank", false, SIGTERM, -1, -1, 0},
                    StopCase{"SigtermToOneRank", false, SIGTERM, 1, -1, 0},
                    StopCase{"SigtermToTheRanksInTurn", false, SIGTERM, 1, 0, 0},
                    StopCase{"CtrlCAtTheLauncher", true, SIGINT, -2, -1, 0},
                    StopCase{"SigtermToTheLauncher", true, SIGTERM, -2, -1, 0},
                    // A batch system ending the job: the ranks and the launcher at once (the
                    // launcher passes its own on), and the same pair as Hydra delivers it.
                    StopCase{"SigtermToTheLauncherAndTheRanks", true, SIGTERM, -1, -1, 0},
                    StopCase{"TwoSigtermsToEveryRank", false, SIGTERM, -1, -1, 50}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
