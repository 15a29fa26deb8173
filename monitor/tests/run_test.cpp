// End-to-end runs of jobmonitor under the launcher of the MPI it was built against, on fake
// process tables (see run_harness.h for how a run is driven and compared).
#include "run_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

using namespace jobmonitor::run;

// This build's program and launcher.
const Launcher this_build = jobmonitor::launch::make_launcher(JOBMONITOR_PROGRAM, MPIEXEC_PROGRAM, MPIEXEC_STYLE);

// ---- runs ------------------------------------------------------------------------------------

// One node with three solver processes and the symmetrizer: the type plan of first_count 3,
// the symmetrizer's share in the sample after its CPU time rose, the stop rule and the summary.
// The node list names a second node that no rank runs on: standard error says so, announces the
// first sample, and at the end names the series and the summary file.
TEST(Run, OneRankFollowsTheSymmetrizer) {
  RunFolder f = make_run_folder(1, "10.0.0.1 3\n10.0.0.9 3\n");
  std::string n0 = f.node(0);
  put_process(n0, 101, windows_zol2, 100, 980);
  put_process(n0, 102, "/opt/zol2/bin/ZOL2", 200, 1234567);
  put_process(n0, 103, "ZOL2.exe", 300, 52000);
  put_process(n0, 150, "/usr/bin/bash", 999, 4000);
  put_process(n0, 200, "/opt/zol2/bin/ZOL2_SYMMETRIZATION", 120, 800000);
  auto grow = [n0](long by, long base) {
    put_process(n0, 101, windows_zol2, 100 + base + by, 980);
    put_process(n0, 102, "/opt/zol2/bin/ZOL2", 200 + base + by, 1234567);
    put_process(n0, 103, "ZOL2.exe", 300 + base + by, 52000);
  };
  RunResult r = run_monitor(this_build, f, {{"10.0.0.1", {}}}, {"1", "2", "6", "0", "1"},
                            {[&] {
                               grow(2, 0);
                               put_process(n0, 200, "/opt/zol2/bin/ZOL2_SYMMETRIZATION", 180, 800000);
                             },
                             [&] { grow(2, 2); }, [&] { grow(2, 4); },
                             [&] {
                               for (int pid : {101, 102, 103, 200}) remove_process(n0, pid);
                             }});
  ASSERT_EQ(r.exit_status, 0) << r.console << r.errors;
  expect_text("log", r.log, R"(Sleep Time(ms): 1000
Processes per Compute Node: 2
Cores per Process: 6
kill_wuauserv 0
rad_geom 1
IP:         10.0.0.1 Image Name: ZOL2.exe Type:  GRAPHIC_IO PID:    101 Mem:         980 K CPU Time: 0:01:40 DT:  0.00 pf:  0.00/1 ST:  0.00 HN: {host}
IP:         10.0.0.1 Image Name: ZOL2 Type: ZOL2_WORKER PID:    102 Mem:   1,234,567 K CPU Time: 0:03:20 DT:  0.00 pf:  0.00/6
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    103 Mem:      52,000 K CPU Time: 0:05:00 DT:  0.00 pf:  0.00/6 mf:  0.00/12 cf:  0.00/12
{=156}
IP:         10.0.0.1 Image Name: ZOL2.exe Type:  GRAPHIC_IO PID:    101 Mem:         980 K CPU Time: 0:01:42 DT:  2.00 pf: #####/1 ST: ##### HN: {host}
IP:         10.0.0.1 Image Name: ZOL2 Type: ZOL2_WORKER PID:    102 Mem:   1,234,567 K CPU Time: 0:03:22 DT:  2.00 pf: #####/6
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    103 Mem:      52,000 K CPU Time: 0:05:02 DT:  2.00 pf: #####/6 mf: #####/12 cf: #####/12
{=156}
IP:         10.0.0.1 Image Name: ZOL2.exe Type:  GRAPHIC_IO PID:    101 Mem:         980 K CPU Time: 0:01:44 DT:  2.00 pf: #####/1 ST: ##### HN: {host}
IP:         10.0.0.1 Image Name: ZOL2 Type: ZOL2_WORKER PID:    102 Mem:   1,234,567 K CPU Time: 0:03:24 DT: 32.00 pf: #####/6
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    103 Mem:      52,000 K CPU Time: 0:05:04 DT: 32.00 pf: #####/6 mf: #####/12 cf: #####/12
{=156}
IP:         10.0.0.1 Image Name: ZOL2.exe Type:  GRAPHIC_IO PID:    101 Mem:         980 K CPU Time: 0:01:46 DT:  2.00 pf: #####/1 ST: ##### HN: {host}
IP:         10.0.0.1 Image Name: ZOL2 Type: ZOL2_WORKER PID:    102 Mem:   1,234,567 K CPU Time: 0:03:26 DT:  2.00 pf: #####/6
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    103 Mem:      52,000 K CPU Time: 0:05:06 DT:  2.00 pf: #####/6 mf: #####/12 cf: #####/12
{=156}
IP:         10.0.0.1 No ZOL2 jobs are currently running.
Number of samples 4, taken over 0 hours 0 minutes # seconds
Average machine factor:
10.0.0.1 : #####
Average cluster factor: #####
)");
  expect_console_is_log(r, 1);
  const std::string series = only_file(f.data(), "zol2_monitor_", ".csv");
  const std::string summary = only_file(f.data(), "zol2_monitor_", ".json");
  ASSERT_FALSE(series.empty() || summary.empty());
  for (const std::string& said :
       {std::string("jobmonitor: the node list names 2 nodes but 1 rank runs; start one rank per node, for example "
                    "mpiexec -n 2\n"),
        std::string("jobmonitor: 1 node, a sample every 1 s; the first in 20 s\n"),
        "jobmonitor: the series of every sample is " + series + "\njobmonitor: the run summary is " + summary + "\n"}) {
    EXPECT_NE(r.errors.find(said), std::string::npos) << said << "\n" << r.errors;
  }
  // The job's report beside the series, written from the finished files, and where it went.
  const std::string stem = series.substr(0, series.size() - 4);
  const std::string report = read_file(stem + "_report.txt");
  EXPECT_NE(report.find("the job kept "), std::string::npos) << report;
  EXPECT_NE(report.find("10.0.0.1"), std::string::npos) << report;
  EXPECT_NE(read_file(stem + "_report.html").find("10.0.0.1"), std::string::npos);
  EXPECT_NE(r.errors.find("jobmonitor: the job's report is " + stem + "_report.txt and " + stem + "_report.html\n"),
            std::string::npos)
      << r.errors;
  if (!HasFailure()) remove_tree(f.root);
}

// Two nodes: the update-service stop on the node where it runs, the '-' and '=' separators, the
// cluster factor on rank 1 and then on rank 0 alone, the summary of both nodes.
TEST(Run, TwoRanksStopTheUpdateServiceAndReportInRankOrder) {
  RunFolder f = make_run_folder(2, "10.0.0.1 2\n10.0.0.2 2\n");
  std::string n0 = f.node(0);
  std::string n1 = f.node(1);
  put_fake_systemctl(n0, {});
  put_fake_systemctl(n1, {"apt-daily.service"});
  put_process(n0, 301, "ZOL2.exe", 10, 1000);
  put_process(n0, 302, "ZOL2.exe", 20, 2000);
  put_process(n1, 301, "ZOL2.exe", 3600, 3000);
  put_process(n1, 305, "ZOL2.exe", 7200, 4000);
  RunResult r = run_monitor(
      this_build, f, {{"10.0.0.1", {"JOBMONITOR_SYSTEMCTL=" + n0 + "/systemctl"}}, {"10.0.0.2", {"JOBMONITOR_SYSTEMCTL=" + n1 + "/systemctl"}}},
      {"1", "2", "6", "1", "0"},
      {[&] {
         put_process(n0, 301, "ZOL2.exe", 13, 1000);
         put_process(n0, 302, "ZOL2.exe", 23, 2000);
         put_process(n1, 301, "ZOL2.exe", 3603, 3000);
         put_process(n1, 305, "ZOL2.exe", 7203, 4000);
       },
       [&] {
         remove_process(n1, 301);
         remove_process(n1, 305);
       },
       [&] {
         remove_process(n0, 301);
         remove_process(n0, 302);
       }});
  ASSERT_EQ(r.exit_status, 0) << r.console << r.errors;
  expect_text("log", r.log, R"(Sleep Time(ms): 1000
Processes per Compute Node: 2
Cores per Process: 6
kill_wuauserv 1
rad_geom 0
wuauserv killed on 10.0.0.2
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    301 Mem:       1,000 K CPU Time: 0:00:10 DT:  0.00 pf:  0.00/6 ST:  0.00 HN: {host}
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    302 Mem:       2,000 K CPU Time: 0:00:20 DT:  0.00 pf:  0.00/6 mf:  0.00/12
{-144}
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    301 Mem:       3,000 K CPU Time: 1:00:00 DT:  0.00 pf:  0.00/6 ST:  0.00 HN: {host}
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    305 Mem:       4,000 K CPU Time: 2:00:00 DT:  0.00 pf:  0.00/6 mf:  0.00/12 cf:  0.00/24
{=156}
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    301 Mem:       1,000 K CPU Time: 0:00:13 DT:  3.00 pf: #####/6 ST: ##### HN: {host}
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    302 Mem:       2,000 K CPU Time: 0:00:23 DT:  3.00 pf: #####/6 mf: #####/12
{-144}
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    301 Mem:       3,000 K CPU Time: 1:00:03 DT:  3.00 pf: #####/6 ST: ##### HN: {host}
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    305 Mem:       4,000 K CPU Time: 2:00:03 DT:  3.00 pf: #####/6 mf: #####/12 cf: #####/24
{=156}
IP:         10.0.0.2 No ZOL2 jobs are currently running.
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    301 Mem:       1,000 K CPU Time: 0:00:13 DT:  0.00 pf:  0.00/6 ST: ##### HN: {host}
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    302 Mem:       2,000 K CPU Time: 0:00:23 DT:  0.00 pf:  0.00/6 mf:  0.00/12 cf:  0.00/12
{=156}
IP:         10.0.0.1 No ZOL2 jobs are currently running.
IP:         10.0.0.2 No ZOL2 jobs are currently running.
Number of samples 3, taken over 0 hours 0 minutes # seconds
Average machine factor:
10.0.0.1 : #####
10.0.0.2 : #####
Average cluster factor: #####
)");
  expect_console_is_log(r, 2);
  if (!HasFailure()) remove_tree(f.root);
}

// Four nodes: a node without the solver ("No ZOL2 jobs"), the cluster factor due on that idle
// rank (so no '=' line), a node that starts late (ST 0 there), and a sample in which rank 0
// lists nothing while the others do (rank 0 still collects and prints their reports).
TEST(Run, FourRanksWithIdleNodesAndAnIdleRankZero) {
  RunFolder f = make_run_folder(4, "10.0.0.1 2 10.0.0.2 2 10.0.0.3 2 10.0.0.4 2");
  std::string n[4] = {f.node(0), f.node(1), f.node(2), f.node(3)};
  put_process(n[0], 11, "ZOL2.exe", 60, 1000);
  put_process(n[0], 12, "ZOL2.exe", 60, 1000);
  put_process(n[1], 21, "ZOL2.exe", 60, 1000);
  put_process(n[3], 41, "ZOL2.exe", 60, 1000);
  RunResult r = run_monitor(this_build, f, {{"10.0.0.1", {}}, {"10.0.0.2", {}}, {"10.0.0.3", {}}, {"10.0.0.4", {}}}, {"1", "2", "6"},
                            {[&] {
                               put_process(n[0], 11, "ZOL2.exe", 61, 1000);
                               put_process(n[0], 12, "ZOL2.exe", 61, 1000);
                               put_process(n[1], 21, "ZOL2.exe", 61, 1000);
                               put_process(n[2], 31, "ZOL2.exe", 50, 1000);
                               put_process(n[3], 41, "ZOL2.exe", 61, 1000);
                             },
                             [&] {
                               remove_process(n[0], 11);
                               remove_process(n[0], 12);
                               put_process(n[1], 21, "ZOL2.exe", 62, 1000);
                               put_process(n[2], 31, "ZOL2.exe", 51, 1000);
                               put_process(n[3], 41, "ZOL2.exe", 62, 1000);
                             },
                             [&] {
                               remove_process(n[1], 21);
                               remove_process(n[2], 31);
                               remove_process(n[3], 41);
                             }});
  ASSERT_EQ(r.exit_status, 0) << r.console << r.errors;
  expect_text("log", r.log, R"(Sleep Time(ms): 1000
Processes per Compute Node: 2
Cores per Process: 6
kill_wuauserv 0
rad_geom 0
IP:         10.0.0.3 No ZOL2 jobs are currently running.
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     11 Mem:       1,000 K CPU Time: 0:01:00 DT:  0.00 pf:  0.00/6 ST:  0.00 HN: {host}
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     12 Mem:       1,000 K CPU Time: 0:01:00 DT:  0.00 pf:  0.00/6 mf:  0.00/12
{-144}
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     21 Mem:       1,000 K CPU Time: 0:01:00 DT:  0.00 pf:  0.00/6 mf:  0.00/12
{-144}
IP:         10.0.0.4 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     41 Mem:       1,000 K CPU Time: 0:01:00 DT:  0.00 pf:  0.00/6 mf:  0.00/12
{-144}
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     11 Mem:       1,000 K CPU Time: 0:01:01 DT:  1.00 pf: #####/6 ST: ##### HN: {host}
IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     12 Mem:       1,000 K CPU Time: 0:01:01 DT:  1.00 pf: #####/6 mf: #####/12
{-144}
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     21 Mem:       1,000 K CPU Time: 0:01:01 DT:  1.00 pf: #####/6 mf: #####/12
{-144}
IP:         10.0.0.3 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     31 Mem:       1,000 K CPU Time: 0:00:50 DT:  0.00 pf:  0.00/6 mf:  0.00/12
{-144}
IP:         10.0.0.4 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     41 Mem:       1,000 K CPU Time: 0:01:01 DT:  1.00 pf: #####/6 mf: #####/12 cf: #####/48
{=156}
IP:         10.0.0.1 No ZOL2 jobs are currently running.
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     21 Mem:       1,000 K CPU Time: 0:01:02 DT:  1.00 pf: #####/6 mf: #####/12
{-144}
IP:         10.0.0.3 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     31 Mem:       1,000 K CPU Time: 0:00:51 DT:  1.00 pf: #####/6 mf: #####/12 cf: #####/36
{=156}
IP:         10.0.0.4 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     41 Mem:       1,000 K CPU Time: 0:01:02 DT:  1.00 pf: #####/6 mf: #####/12
{-144}
IP:         10.0.0.1 No ZOL2 jobs are currently running.
IP:         10.0.0.2 No ZOL2 jobs are currently running.
IP:         10.0.0.3 No ZOL2 jobs are currently running.
IP:         10.0.0.4 No ZOL2 jobs are currently running.
Number of samples 2, taken over 0 hours 0 minutes # seconds
Average machine factor:
10.0.0.1 : #####
10.0.0.2 : #####
10.0.0.3 : #####
10.0.0.4 : #####
Average cluster factor: #####
)");
  expect_console_is_log(r, 4);
  if (!HasFailure()) remove_tree(f.root);
}

// Rank 0's node never runs the solver: it takes part as a node without processes, the other
// node's reports still arrive, and no summary follows.
TEST(Run, NoSummaryWhenRankZeroNeverListsTheSolver) {
  RunFolder f = make_run_folder(2, "10.0.0.1 2\n10.0.0.2 2\n");
  std::string n1 = f.node(1);
  put_process(n1, 77, "ZOL2.exe", 0, 1000);
  RunResult r = run_monitor(this_build, f, {{"10.0.0.1", {}}, {"10.0.0.2", {}}}, {"1"},
                            {[&] { put_process(n1, 77, "ZOL2.exe", 5, 1000); }, [&] { remove_process(n1, 77); }});
  ASSERT_EQ(r.exit_status, 0) << r.console << r.errors;
  expect_text("log", r.log, R"(Sleep Time(ms): 1000
Processes per Compute Node: 2
Cores per Process: 6
kill_wuauserv 0
rad_geom 0
IP:         10.0.0.1 No ZOL2 jobs are currently running.
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     77 Mem:       1,000 K CPU Time: 0:00:00 DT:  0.00 pf:  0.00/6 mf:  0.00/12
{-144}
IP:         10.0.0.1 No ZOL2 jobs are currently running.
IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:     77 Mem:       1,000 K CPU Time: 0:00:05 DT:  5.00 pf: #####/6 mf: #####/12
{-144}
IP:         10.0.0.1 No ZOL2 jobs are currently running.
IP:         10.0.0.2 No ZOL2 jobs are currently running.
)");
  if (!HasFailure()) remove_tree(f.root);
}

// Mistakes a new user makes, found before the start-up pause: each run ends with status 1 and the
// console's own text, says the reason or the fix on standard error, and never takes the pause:
// no announcement of the first sample (said right before the pause), no setting lines, no log. A
// refusal on rank 1 ends rank 0 too. A refused argument ends every rank before its greeting.
TEST(Run, StartupMistakesEndEveryRankBeforeThePause) {
  const std::string host = host_name();
  const struct {
    const char* name;
    std::string node_list;  // empty: no nodes.txt at all
    bool log_is_a_folder;
    std::vector<std::string> rank1_environment;
    std::vector<std::string> arguments;
    std::string console;  // @ stands for the data folder
    std::string errors;   // the lines standard error must hold, @ likewise
  } cases[] = {
      {"missing node list", "", false, {}, {"1"}, "File @/nodes.txt not found\n",
       "jobmonitor: node list @/nodes.txt cannot be opened: No such file or directory\n"
       "jobmonitor: JOBMONITOR_DATA_DIR names the folder of nodes.txt and zol2_monitor.log (default "
       "$SLURM_SUBMIT_DIR/jobmonitor-<job id> in a Slurm job, ./jobmonitor-<job id>.<step> for a step attached to a "
       "running job, else /var/lib/jobmonitor); in a Slurm job without nodes.txt the nodes come from "
       "SLURM_JOB_NODELIST\n"
       "jobmonitor: the node list holds one line per node, in rank order: its name (a short host name or an IPv4 "
       "address, at most 15 characters) and the number of solver processes on it, for example \"node01 2\"; the "
       "package jobmonitor-common installs an example: /usr/share/doc/jobmonitor-common/examples/nodes.txt\n"},
      {"count that is not a number", "10.0.0.1 2x\n10.0.0.2 2\n", false, {}, {"1"},
       "Node list entry 1: count 2x on line 1 is not a whole number\n",
       "jobmonitor: every node list entry is a name and a whole number, the solver processes on that node (for "
       "example \"node01 2\"); correct the entry of 10.0.0.1 on line 1 of @/nodes.txt\n"},
      {"short node list", "10.0.0.1 2\n", false, {}, {"1"}, "Node list file @/nodes.txt names 1 nodes for 2 ranks\n",
       "jobmonitor: one rank runs on each node of the list, in its order: add the missing nodes to @/nodes.txt, or "
       "start fewer ranks (mpiexec -n 1)\n"},
      {"long name", "10.0.0.1 2\nnode-with-16-chars 2\n", false, {}, {"1"},
       "Node list entry 2: name node-with-16-chars is longer than 15 characters\n",
       "jobmonitor: the report has room for 15 characters of a node name: give a short host name (without its domain) "
       "or an IPv4 address\n"},
      {"log cannot be created", "10.0.0.1 2\n10.0.0.2 2\n", true, {}, {"1"},
       "zol2_monitor.log file can not be opened for writing\n",
       "jobmonitor: the log @/zol2_monitor.log cannot be created: Is a directory\n"
       "jobmonitor: set JOBMONITOR_DATA_DIR to a folder this user can write (with nodes.txt in it), or make @ "
       "writable\n"},
      {"no temporary folder on rank 1", "10.0.0.1 2\n10.0.0.2 2\n", false,
       {"JOBMONITOR_TEMP_DIR=/tmp/" + std::string(600, 'x')}, {"1"},
       "No safe temporary folder for the listing files of rank 1 on " + host + "\n",
       "jobmonitor: rank 1, host " + host + ": the listing files go to JOBMONITOR_TEMP_DIR when it is set"},
      {"mistyped process table on rank 1", "10.0.0.1 2\n10.0.0.2 2\n", false,
       {"JOBMONITOR_PROC_ROOT=/nonexistent/node-1"}, {"1"},
       "Process table /nonexistent/node-1 cannot be read by rank 1 on " + host + "\n",
       "jobmonitor: rank 1, host " + host + ": the process table /nonexistent/node-1 cannot be read: No such file or directory; "
       "JOBMONITOR_PROC_ROOT names it (default /proc): set it to a folder with the layout of /proc, or unset it\n"},
      {"pause with a unit", "10.0.0.1 2\n10.0.0.2 2\n", false, {}, {"1m"}, "",
       "jobmonitor: the pause \"1m\" is not a whole number of seconds\n"
       "Usage: mpiexec -n <nodes> jobmonitor [seconds [procs_per_node [cores_per_proc [kill_wuauserv [rad_geom]]]]]\n"
       "       jobmonitor -h | --help | --version\n"
       "The arguments are whole decimal numbers; the pause, seconds, is at least 1 (default 60).\n"
       "Try 'jobmonitor --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder f = make_run_folder(2, c.node_list);
    if (c.node_list.empty()) std::remove((f.data() + "/nodes.txt").c_str());
    if (c.log_is_a_folder) mkdir((f.data() + "/zol2_monitor.log").c_str(), 0755);
    const auto with_data = [&](std::string text) {
      for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) text.replace(at, 1, f.data());
      return text;
    };
    RunResult r = run_monitor(this_build, f, {{"10.0.0.1", {}}, {"10.0.0.2", c.rank1_environment}}, c.arguments, {});
    EXPECT_EQ(r.exit_status, 1) << r.console << r.errors;
    if (c.console.empty()) {
      EXPECT_EQ(r.console, "") << "a rank greeted before the refusal";
    } else {
      EXPECT_NE(r.console.find(with_data(c.console)), std::string::npos) << r.console;
    }
    EXPECT_NE(r.errors.find(with_data(c.errors)), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("the first in 20 s"), std::string::npos) << "the start-up pause began:\n" << r.errors;
    EXPECT_EQ(r.console.find("Sleep Time"), std::string::npos) << r.console;
    EXPECT_EQ(file_exists(f.data() + "/zol2_monitor.log"), c.log_is_a_folder) << "a log was written";
    if (!HasFailure()) remove_tree(f.root);
  }
}

}  // namespace
