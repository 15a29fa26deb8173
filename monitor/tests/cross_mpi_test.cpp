// The same run under this build and under a build of the same sources against another MPI (MPICH
// and Open MPI): both must write the same log, figure for figure, apart from the figures that
// depend on the measured sample interval.
#include "run_harness.h"
#include "series_reading.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using namespace jobmonitor::run;

const Launcher this_build = jobmonitor::launch::make_launcher(JOBMONITOR_PROGRAM, MPIEXEC_PROGRAM, MPIEXEC_STYLE);
const Launcher other_build =
    jobmonitor::launch::make_launcher(OTHER_JOBMONITOR_PROGRAM, OTHER_MPIEXEC_PROGRAM, OTHER_MPIEXEC_STYLE);

// Two nodes with everything on: the update-service stop on node 2, the type plan of node 1's
// three processes, the symmetrizer's share on rank 0, node 2 ending first, then the summary.
RunResult run_scenario(const Launcher& launcher) {
  RunFolder f = make_run_folder(2, "10.0.0.1 3\n10.0.0.2 3\n");
  std::string n0 = f.node(0);
  std::string n1 = f.node(1);
  put_fake_systemctl(n0, {});
  put_fake_systemctl(n1, {"apt-daily.service"});
  auto solver = [&](long base) {
    put_process(n0, 101, windows_zol2, 100 + base, 980);
    put_process(n0, 102, "/opt/zol2/bin/ZOL2", 200 + base, 1234567);
    put_process(n0, 103, "ZOL2.exe", 300 + base, 52000);
    put_process(n1, 201, "ZOL2.exe", 3600 + base, 3000);
    put_process(n1, 202, "ZOL2.exe", 3700 + base, 4000);
  };
  solver(0);
  put_process(n0, 150, "/usr/bin/bash", 999, 4000);
  put_process(n0, 300, "/opt/zol2/bin/ZOL2_SYMMETRIZATION", 120, 800000);
  RunResult r = run_monitor(
      launcher, f,
      {{"10.0.0.1", {"JOBMONITOR_SYSTEMCTL=" + n0 + "/systemctl"}},
       {"10.0.0.2", {"JOBMONITOR_SYSTEMCTL=" + n1 + "/systemctl"}}},
      {"1", "2", "6", "1", "1"},
      {[&] {
         solver(2);
         put_process(n0, 300, "/opt/zol2/bin/ZOL2_SYMMETRIZATION", 180, 800000);
       },
       [&] { solver(5); },
       [&] {
         remove_process(n1, 201);
         remove_process(n1, 202);
       },
       [&] {
         for (int pid : {101, 102, 103, 300}) remove_process(n0, pid);
       }});
  if (r.exit_status == 0) remove_tree(f.root);
  return r;
}

TEST(CrossMpi, BothBuildsWriteTheSameLog) {
  ASSERT_NE(this_build.style, other_build.style) << "both builds use " << this_build.name;
  RunResult a = run_scenario(this_build);
  ASSERT_EQ(a.exit_status, 0) << this_build.name << "\n" << a.console << a.errors;
  RunResult b = run_scenario(other_build);
  ASSERT_EQ(b.exit_status, 0) << other_build.name << "\n" << b.console << b.errors;

  // The scenario ran as planned: the stop on node 2, four samples with reports, the summary.
  for (const char* line : {"wuauserv killed on 10.0.0.2\n", "IP:         10.0.0.2 No ZOL2 jobs are currently running.\n",
                           "Number of samples 4, taken over"}) {
    EXPECT_NE(a.log.find(line), std::string::npos) << this_build.name << " log lacks: " << line << "\n" << a.log;
  }
  std::string masked = mask_timing(a.log);
  EXPECT_NE(masked, a.log) << "nothing was masked";
  EXPECT_EQ(masked, mask_timing(b.log)) << "logs of " << this_build.name << " and " << other_build.name;
  expect_console_is_log(a, 2);
  expect_console_is_log(b, 2);
}

// The mask hides exactly the figures that depend on the sample interval.
TEST(CrossMpi, MaskHidesOnlyTimingFigures) {
  const struct {
    const char* line;
    const char* masked;
  } cases[] = {
      {"IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    301 Mem:       1,000 K CPU Time: 0:00:13 "
       "DT:  3.00 pf:  2.97/6 ST:  1.01 HN: node\n",
       "IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    301 Mem:       1,000 K CPU Time: 0:00:13 "
       "DT:  3.00 pf: #/6 ST: # HN: node\n"},
      {"IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    305 Mem:       4,000 K CPU Time: 2:00:03 "
       "DT:  3.00 pf: 102.50/6 mf:  5.94/12 cf: 11.88/24\n",
       "IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    305 Mem:       4,000 K CPU Time: 2:00:03 "
       "DT:  3.00 pf: #/6 mf: #/12 cf: #/24\n"},
      {"Number of samples 3, taken over 0 hours 0 minutes 4 seconds\n",
       "Number of samples 3, taken over # hours # minutes # seconds\n"},
      {"Average machine factor:\n10.0.0.1 :  5.91\n10.0.0.2 : 11.80\nAverage cluster factor:  8.86\n",
       "Average machine factor:\n10.0.0.1 : #\n10.0.0.2 : #\nAverage cluster factor: #\n"},
      {"wuauserv killed on 10.0.0.2\n", "wuauserv killed on 10.0.0.2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_timing(c.line), c.masked) << c.line;
}

}  // namespace
