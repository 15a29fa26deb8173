// Metrics file for the node exporter: the exposition text of one sample and of the run's end, a
// file that is always whole, a folder that fails without ending the run; and the early end's
// pause and signals.
#include "monitor_fixture.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace jobmonitor {
namespace {

using test::make_monitor;
using test::make_scratch_folder;
using test::read_all;

// Rank 0 of two, textfile folder set, one sample: rank 0 lists a GRAPHIC_IO and a ZOL2_WORKER,
// rank 1 carries the cluster factor.
std::unique_ptr<Monitor> monitor_with_metrics(const std::string& folder) {
  auto m = make_monitor(0, 2);
  build_type_plan(3, m->settings, m->type_plan);
  setenv("JOBMONITOR_TEXTFILE_DIR", folder.c_str(), 1);
  open_metrics_textfile(*m);
  unsetenv("JOBMONITOR_TEXTFILE_DIR");
  m->sample_number = 4;
  m->sample_time = platform::UtcTime{1748779205, 2025, 6, 1, 12, 0, 5};
  m->active_count = 2;
  NodeFigures& f = m->own_figures;
  f = NodeFigures{};
  f.line_count = 2;
  f.stored = 2;
  f.expected_cores = 12;
  f.st = 2.0;
  f.node_total = 3.5;
  f.mf = 1.75;
  f.memory_kib = 1000;
  f.processes[0] = ProcessFigures{101, 1, 1, 0, 102.0, 0.5, 0.25, 980, "ZOL2.exe", 102.37, 0.51, 0.255, 4096, 0, 4, 0,
                                  0.125};
  f.processes[1] = ProcessFigures{102, 2, 6, 0, 203.0, 3.0, 1.5, -1, "ZOL2.exe", -1.0, -1.0, -1.0, -1, -1, -1, 0, -1.0};
  f.wait_total = 0.25;
  f.cores_waiting = 0.125;
  f.cost = MonitorCost{1.5, 2048, 3000, 65536000};
  m->all_figures = std::make_unique<NodeFigures[]>(2);
  m->all_figures[0] = f;
  m->all_figures[1] = NodeFigures{};
  m->all_figures[1].line_count = 1;
  m->all_figures[1].st = 2.0;
  m->all_figures[1].has_cf = 1;
  m->all_figures[1].cf = 2.0 / 3.0;
  // The job's efficiency so far: 42 of 60 expected core seconds over 5 s.
  m->summary.cluster_stats = no_figure_stats;
  m->summary.cluster_stats.efficiency_samples = 2;
  m->summary.cluster_stats.busy_core_seconds = 42.0;
  m->summary.cluster_stats.expected_core_seconds = 60.0;
  m->summary.cluster_stats.efficiency_seconds = 5.0;
  return m;
}

TEST(MetricsFile, FiguresOfTheLastSampleThenTheEnd) {
  std::string folder = make_scratch_folder("textfile");
  auto m = monitor_with_metrics(folder);
  ASSERT_EQ(std::string(m->metrics.path), folder + "/jobmonitor.prom");
  write_metrics_textfile(*m);
  const std::string monitor_part =
      "# HELP zol2_monitor_running 1 while jobmonitor samples, 0 once its run has ended.\n"
      "# TYPE zol2_monitor_running gauge\n"
      "zol2_monitor_running %\n"
      "# HELP zol2_monitor_last_sample_timestamp_seconds Wall-clock time of the last sample, in seconds since "
      "1970-01-01 UTC.\n"
      "# TYPE zol2_monitor_last_sample_timestamp_seconds gauge\n"
      "zol2_monitor_last_sample_timestamp_seconds 1748779205\n"
      "# HELP zol2_monitor_samples_total Samples taken by this run.\n"
      "# TYPE zol2_monitor_samples_total counter\n"
      "zol2_monitor_samples_total 4\n";
  std::string running = monitor_part;
  running.replace(running.find('%'), 1, "1");
  EXPECT_EQ(read_all(m->metrics.path),
            running +
                // The monitor's own cost while it runs, not at the end.
                "# HELP zol2_monitor_cpu_seconds_total CPU time this jobmonitor rank has used, user and system.\n"
                "# TYPE zol2_monitor_cpu_seconds_total counter\n"
                "zol2_monitor_cpu_seconds_total 1.5\n"
                "# HELP zol2_monitor_memory_bytes Resident memory of this jobmonitor rank.\n"
                "# TYPE zol2_monitor_memory_bytes gauge\n"
                "zol2_monitor_memory_bytes 2097152\n"
                "# HELP zol2_node_processes Solver processes the node listed in the last sample.\n"
                "# TYPE zol2_node_processes gauge\n"
                "zol2_node_processes{node=\"10.0.0.1\"} 2\n"
                "# HELP zol2_node_cores_busy Cores the node's solver processes kept busy over the last sample interval "
                "(the report's mf).\n"
                "# TYPE zol2_node_cores_busy gauge\n"
                "zol2_node_cores_busy{node=\"10.0.0.1\"} 1.75\n"
                "# HELP zol2_node_memory_bytes Memory of the node's solver processes.\n"
                "# TYPE zol2_node_memory_bytes gauge\n"
                "zol2_node_memory_bytes{node=\"10.0.0.1\"} 1024000\n"
                "# HELP zol2_node_expected_cores Cores the node's solver processes are expected to keep busy.\n"
                "# TYPE zol2_node_expected_cores gauge\n"
                "zol2_node_expected_cores{node=\"10.0.0.1\"} 12\n"
                "# HELP zol2_node_memory_total_bytes Total memory of the node.\n"
                "# TYPE zol2_node_memory_total_bytes gauge\n"
                "zol2_node_memory_total_bytes{node=\"10.0.0.1\"} 67108864000\n"
                "# HELP zol2_node_cores_waiting Cores' worth of time the node's solver threads waited for a core over "
                "the last sample interval (Linux: run-queue wait of schedstat).\n"
                "# TYPE zol2_node_cores_waiting gauge\n"
                "zol2_node_cores_waiting{node=\"10.0.0.1\"} 0.125\n"
                "# HELP zol2_process_cores_busy Cores the solver process kept busy over the last sample interval (the "
                "report's pf).\n"
                "# TYPE zol2_process_cores_busy gauge\n"
                "zol2_process_cores_busy{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 0.25\n"
                "zol2_process_cores_busy{node=\"10.0.0.1\",pid=\"102\",role=\"ZOL2_WORKER\"} 1.5\n"
                "# HELP zol2_process_expected_cores Cores the solver process is expected to keep busy.\n"
                "# TYPE zol2_process_expected_cores gauge\n"
                "zol2_process_expected_cores{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 1\n"
                "zol2_process_expected_cores{node=\"10.0.0.1\",pid=\"102\",role=\"ZOL2_WORKER\"} 6\n"
                "# HELP zol2_process_memory_bytes Memory of the solver process, as the task list shows it.\n"
                "# TYPE zol2_process_memory_bytes gauge\n"
                "zol2_process_memory_bytes{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 1003520\n"
                // The system's CPU time where it is known, else the listing's whole seconds; the I/O
                // counters and threads only where they are known.
                "# HELP zol2_process_cpu_seconds_total CPU time the solver process has used, as finely as the "
                "system keeps it.\n"
                "# TYPE zol2_process_cpu_seconds_total counter\n"
                "zol2_process_cpu_seconds_total{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 102.37\n"
                "zol2_process_cpu_seconds_total{node=\"10.0.0.1\",pid=\"102\",role=\"ZOL2_WORKER\"} 203\n"
                "# HELP zol2_process_read_bytes_total Bytes the solver process has read from storage (Linux: "
                "read_bytes of /proc/<pid>/io).\n"
                "# TYPE zol2_process_read_bytes_total counter\n"
                "zol2_process_read_bytes_total{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 4096\n"
                "# HELP zol2_process_write_bytes_total Bytes the solver process has written to storage (Linux: "
                "write_bytes of /proc/<pid>/io).\n"
                "# TYPE zol2_process_write_bytes_total counter\n"
                "zol2_process_write_bytes_total{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 0\n"
                "# HELP zol2_process_threads Threads of the solver process.\n"
                "# TYPE zol2_process_threads gauge\n"
                "zol2_process_threads{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 4\n"
                // Cores waiting only where measured.
                "# HELP zol2_process_cores_waiting Cores' worth of time the solver process's threads waited for a "
                "core over the last sample interval (Linux: run-queue wait of schedstat).\n"
                "# TYPE zol2_process_cores_waiting gauge\n"
                "zol2_process_cores_waiting{node=\"10.0.0.1\",pid=\"101\",role=\"GRAPHIC_IO\"} 0.125\n"
                "# HELP zol2_cluster_active_nodes Nodes that listed solver processes in the last sample.\n"
                "# TYPE zol2_cluster_active_nodes gauge\n"
                "zol2_cluster_active_nodes 2\n"
                "# HELP zol2_cluster_expected_cores Cores the active nodes' solver processes are expected to keep busy.\n"
                "# TYPE zol2_cluster_expected_cores gauge\n"
                "zol2_cluster_expected_cores 24\n"
                "# HELP zol2_job_busy_core_seconds_total Core seconds the job's solver processes kept busy over the "
                "samples that measured their CPU time (cores busy x interval, summed).\n"
                "# TYPE zol2_job_busy_core_seconds_total counter\n"
                "zol2_job_busy_core_seconds_total 42\n"
                "# HELP zol2_job_expected_core_seconds_total Core seconds expected of the job's solver processes over "
                "the same samples (expected cores x interval, summed).\n"
                "# TYPE zol2_job_expected_core_seconds_total counter\n"
                "zol2_job_expected_core_seconds_total 60\n"
                "# HELP zol2_job_measured_seconds_total Seconds of the samples that count for the job's efficiency.\n"
                "# TYPE zol2_job_measured_seconds_total counter\n"
                "zol2_job_measured_seconds_total 5\n"
                "# HELP zol2_cluster_cores_busy Cores the cluster's solver processes kept busy over the last sample "
                "interval (the report's cf).\n"
                "# TYPE zol2_cluster_cores_busy gauge\n"
                "zol2_cluster_cores_busy 0.6666666666666666\n");
  end_metrics_textfile(*m);
  std::string ended = monitor_part;
  ended.replace(ended.find('%'), 1, "0");
  EXPECT_EQ(read_all(m->metrics.path), ended);
  // Only the file itself is left: each version was written aside and moved into its place.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

// A node without a listing shows no figures of its own; a node without solver processes shows 0.
TEST(MetricsFile, NodesWithoutProcessesOrWithoutAListing) {
  std::string folder = make_scratch_folder("textfile_idle");
  auto m = monitor_with_metrics(folder);
  m->rank = 1;
  m->own_figures.stored = 0;
  m->own_figures.line_count = 0;
  m->own_figures.memory_kib = 0;
  write_metrics_textfile(*m);
  std::string idle = read_all(m->metrics.path);
  EXPECT_NE(idle.find("\nzol2_node_processes{node=\"10.0.0.1\"} 0\n"), std::string::npos) << idle;
  EXPECT_NE(idle.find("\nzol2_node_cores_busy{node=\"10.0.0.1\"} 0\n"), std::string::npos) << idle;
  EXPECT_EQ(idle.find("zol2_process_"), std::string::npos) << idle;
  EXPECT_EQ(idle.find("zol2_cluster_"), std::string::npos) << "only rank 0 shows the cluster";
  m->own_figures.line_count = failed_listing;
  write_metrics_textfile(*m);
  std::string failed = read_all(m->metrics.path);
  EXPECT_EQ(failed.find("zol2_node_processes"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("zol2_node_cores_busy"), std::string::npos) << failed;
  EXPECT_NE(failed.find("\nzol2_monitor_running 1\n"), std::string::npos) << failed;
  // The node's memory and the monitor's cost do not depend on a listing; waiting does.
  for (const std::string* text : {&idle, &failed}) {
    EXPECT_NE(text->find("\nzol2_node_memory_total_bytes{node=\"10.0.0.1\"} 67108864000\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nzol2_monitor_cpu_seconds_total 1.5\n"), std::string::npos) << *text;
    EXPECT_EQ(text->find("cores_waiting"), std::string::npos) << *text;
  }
}

// A folder that goes away is said once on stderr, the run goes on, and the return is said too.
TEST(MetricsFile, AFolderThatCannotBeWrittenIsSaidAndOutlived) {
  std::string folder = make_scratch_folder("textfile_gone");
  auto m = monitor_with_metrics(folder);
  std::filesystem::remove_all(folder);
  testing::internal::CaptureStderr();
  write_metrics_textfile(*m);
  write_metrics_textfile(*m);
  std::filesystem::create_directory(folder);
  write_metrics_textfile(*m);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "jobmonitor: rank 0, node 10.0.0.1: no metrics: " + folder +
                "/jobmonitor.prom.0.tmp cannot be created: No such file or directory; the run goes on\n"
                "jobmonitor: rank 0, node 10.0.0.1: metrics are written again\n");
  EXPECT_NE(read_all(folder + "/jobmonitor.prom").find("zol2_monitor_running 1"), std::string::npos);
}

// A metrics folder that refuses to be written (here: read-only to a user other than root) is named
// as such, not by the file that could not be made in it.
TEST(MetricsFileDeathTest, AFolderThatRefusesWritingIsNamed) {
  std::string folder = make_scratch_folder("textfile_read_only");
  chmod(folder.c_str(), 0555);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(40123) != 0 || setuid(40123) != 0)) std::_Exit(2);
        auto m = monitor_with_metrics(folder);
        write_metrics_textfile(*m);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^jobmonitor: rank 0, node 10.0.0.1: no metrics: the metrics folder " + folder +
          " cannot be written: Permission denied; the run goes on\n$");
  chmod(folder.c_str(), 0700);
}

// JOBMONITOR_METRICS=node: the node's and the cluster's figures as ever, no per-process series;
// "all" (or unset) writes them all; another value is said and writes them all.
TEST(MetricsFile, TheNodeLevelChoiceLeavesOutEveryProcessSeries) {
  const struct {
    const char* value;  // nullptr: unset
    bool processes;     // per-process series written
    const char* said;   // on stderr
  } cases[] = {{nullptr, true, ""},
               {"all", true, ""},
               {"node", false, ""},
               {"nodes", true, "jobmonitor: rank 0: JOBMONITOR_METRICS=nodes is neither node nor all; all metrics are "
                               "written\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    std::string folder = make_scratch_folder(std::string("textfile_choice_") + (c.value ? c.value : "unset"));
    if (c.value != nullptr) setenv("JOBMONITOR_METRICS", c.value, 1);
    testing::internal::CaptureStderr();
    auto m = monitor_with_metrics(folder);
    std::string said = testing::internal::GetCapturedStderr();
    unsetenv("JOBMONITOR_METRICS");
    EXPECT_EQ(said, c.said);
    write_metrics_textfile(*m);
    std::string text = read_all(m->metrics.path);
    EXPECT_EQ(text.find("zol2_process_") != std::string::npos, c.processes) << text;
    for (const char* kept :
         {"\nzol2_node_processes{node=\"10.0.0.1\"} 2\n", "\nzol2_node_cores_busy{node=\"10.0.0.1\"} 1.75\n",
          "\nzol2_node_expected_cores{node=\"10.0.0.1\"} 12\n", "\nzol2_cluster_cores_busy 0.6666666666666666\n",
          "\nzol2_job_busy_core_seconds_total 42\n", "\nzol2_monitor_samples_total 4\n"}) {
      EXPECT_NE(text.find(kept), std::string::npos) << kept << text;
    }
  }
}

// During the start-up pause every rank's file already says that the monitor runs, with no sample
// yet: samples 0, no sample time, no figures.
TEST(MetricsFile, TheStartUpPauseHasAFileWithoutASample) {
  std::string folder = make_scratch_folder("textfile_pause");
  for (int32_t rank : {0, 1}) {
    auto m = make_monitor(rank, 2);
    m->own_ip[0] = '\0';  // not known before the pause
    setenv("JOBMONITOR_TEXTFILE_DIR", folder.c_str(), 1);
    start_metrics_textfile(*m);
    unsetenv("JOBMONITOR_TEXTFILE_DIR");
    EXPECT_EQ(read_all(folder + "/jobmonitor.prom"),
              "# HELP zol2_monitor_running 1 while jobmonitor samples, 0 once its run has ended.\n"
              "# TYPE zol2_monitor_running gauge\n"
              "zol2_monitor_running 1\n"
              "# HELP zol2_monitor_samples_total Samples taken by this run.\n"
              "# TYPE zol2_monitor_samples_total counter\n"
              "zol2_monitor_samples_total 0\n")
        << rank;
  }
  // A folder that cannot be written is said without the node's name, which comes after the pause.
  auto m = make_monitor(1, 2);
  m->own_ip[0] = '\0';
  setenv("JOBMONITOR_TEXTFILE_DIR", (folder + "/missing").c_str(), 1);
  testing::internal::CaptureStderr();
  start_metrics_textfile(*m);
  std::string said = testing::internal::GetCapturedStderr();
  unsetenv("JOBMONITOR_TEXTFILE_DIR");
  EXPECT_EQ(said, "jobmonitor: rank 1: no metrics: " + folder +
                      "/missing/jobmonitor.prom.1.tmp cannot be created: No such file or directory; the run goes on\n");
}

TEST(MetricsFile, NoFolderNoFile) {
  unsetenv("JOBMONITOR_TEXTFILE_DIR");
  auto m = make_monitor(0, 1);
  open_metrics_textfile(*m);
  EXPECT_STREQ(m->metrics.path, "");
  write_metrics_textfile(*m);  // nothing to do, nothing written
  end_metrics_textfile(*m);
}

// A SIGINT or SIGTERM only asks the run to end: the pause returns at once, long before its minute
// is up. A repeated one changes nothing (a batch system's pair must not cut the summary short);
// SIGQUIT still ends the process at once.
TEST(EarlyEndDeathTest, AStopSignalEndsThePauseAndARepeatedOneChangesNothing) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          platform::catch_stop_signals();
          if (platform::stop_signal() != 0) std::_Exit(2);
          std::raise(signal_number);
          if (platform::stop_signal() != signal_number) std::_Exit(3);
          uint64_t start = platform::counter_ticks();
          pause_unless_stopped(60000);
          double seconds = static_cast<double>(platform::counter_ticks() - start) / platform::counter_rate();
          std::_Exit(seconds < 30.0 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
          platform::catch_stop_signals();
          std::raise(signal_number);
          std::raise(SIGTERM);
          std::raise(signal_number);
          std::_Exit(platform::stop_signal() == signal_number ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
          platform::catch_stop_signals();
          std::raise(signal_number);
          std::raise(SIGQUIT);
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGQUIT), "");
  }
}

// Without a stop signal the pause lasts its whole length, cut into slices or not.
TEST(EarlyEnd, APauseWithoutStopLastsItsLength) {
  for (int32_t ms : {0, 30, 250}) {
    uint64_t start = platform::counter_ticks();
    pause_unless_stopped(ms);
    double elapsed_ms = static_cast<double>(platform::counter_ticks() - start) * 1000.0 / platform::counter_rate();
    EXPECT_GE(elapsed_ms, ms) << ms;
  }
}

}  // namespace
}  // namespace jobmonitor
