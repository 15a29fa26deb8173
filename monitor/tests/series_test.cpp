// Series and summary files: figures written so that they read back exactly, CSV values that never
// break a row, the rows of one sample, file names that never take an earlier run's, and the
// statistics of the summary file over measured samples only.
#include "monitor_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace jobmonitor {
namespace {

using test::make_monitor;
using test::make_scratch_folder;
using test::read_all;

TEST(FigureText, ReadsBackAsTheSameDoubleAndIsNoLongerThanNeeded) {
  const struct {
    double value;
    const char* text;  // nullptr: any text that reads back
  } cases[] = {{754.0, "754"}, {1.98, "1.98"}, {0.0, "0"}, {1.5, "1.5"}, {1.0 / 3.0, "0.3333333333333333"},
               {2.0 / 1.0101, nullptr}, {1e-7, "1e-07"}, {123456789.125, "123456789.125"}, {0.1 + 0.2, nullptr},
               {INFINITY, ""}, {NAN, ""}};
  for (const auto& c : cases) {
    char out[figure_size];
    format_figure(c.value, out);
    if (c.text != nullptr) {
      EXPECT_STREQ(out, c.text) << c.value;
    }
    if (!std::isfinite(c.value)) continue;
    EXPECT_EQ(std::strtod(out, nullptr), c.value) << out;
    char as_printed[32], as_read[32];  // what the log prints, and what a reader of the file rounds
    std::snprintf(as_printed, sizeof as_printed, "%5.2f", c.value);
    std::snprintf(as_read, sizeof as_read, "%5.2f", std::strtod(out, nullptr));
    EXPECT_STREQ(as_read, as_printed);
  }
}

TEST(CsvValue, NeverBreaksARowOrAddsAColumn) {
  const struct {
    const char* text;
    int32_t capacity;
    const char* value;
  } cases[] = {
      {"ZOL2.exe", 80, "ZOL2.exe"},
      {"solver, copy", 80, "\"solver, copy\""},
      {"say \"hi\"", 80, "\"say \"\"hi\"\"\""},
      {"two\nlines\r", 80, "two lines "},
      {"tab\there", 80, "tab here"},
      {"abcdefghij", 6, "abcde"},
      {"a,b,c,d,e,f", 8, "\"a,b,c\""},    // cut, and still one quoted value
      {"a\"b\"c\"d", 8, "\"a\"\"b\""},     // a doubled quote is never cut in half
  };
  for (const auto& c : cases) {
    char out[80];
    csv_value(c.text, out, c.capacity);
    EXPECT_STREQ(out, c.value) << c.text;
    EXPECT_LT(std::strlen(out), static_cast<size_t>(c.capacity));
  }
}

TEST(MemoryKib, ReadsTheDigitsOfTheMemoryColumn) {
  const struct {
    const char* text;
    int64_t kib;
  } cases[] = {{"  1,234,567 K", 1234567}, {"       980 K", 980}, {"1.234.567 K", 1234567},
               {"1 234 567 K", 1234567}, {"NA", -1}, {"", -1}, {"0 K", 0}};
  for (const auto& c : cases) EXPECT_EQ(memory_kib(c.text), c.kib) << c.text;
}

// A Monitor of rank 0 among three ranks, with the type plan of first_count 3 and the gathered
// figures of one sample: rank 0 lists two processes (ST 2 s), rank 1 has no listing, rank 2 lists
// one process (ST 2 s) and carries the cluster factor.
std::unique_ptr<Monitor> monitor_with_figures() {
  auto m = make_monitor(0, 3);
  for (int i = 0; i < 3; ++i) std::snprintf(m->host_table[i], node_name_size, "10.0.0.%d", i + 1);
  build_type_plan(3, m->settings, m->type_plan);
  m->all_figures = std::make_unique<NodeFigures[]>(3);
  m->summary.node_stats = std::make_unique<FigureStats[]>(3);
  for (int i = 0; i < 3; ++i) m->summary.node_stats[i] = no_figure_stats;
  m->summary.cluster_stats = no_figure_stats;
  for (auto& s : m->summary.role_stats) s = no_figure_stats;
  m->summary.node_waits = std::make_unique<WaitStats[]>(3);
  m->sample_number = 7;
  m->sample_time = platform::UtcTime{1748779205, 2025, 6, 1, 12, 0, 5};
  m->active_count = 2;
  NodeFigures& a = m->all_figures[0];
  a = NodeFigures{};
  a.line_count = 2;
  a.stored = 2;
  a.expected_cores = 12;
  a.st = 2.0;
  a.node_total = 5.0 / 3.0 + 3.0;
  a.mf = a.node_total / a.st;
  a.cpu_seconds = 102.0 + 203.0;
  a.memory_kib = 980 + 1234567;
  // The system's own figures: known for process 101, unknown for 102.
  a.processes[0] = ProcessFigures{101, 1, 1, 0, 102.0, 2.0 / 3.0, 1.0 / 3.0, 980, "ZOL2.exe", 102.25, 0.65, 0.325,
                                  4096, 8192, 3, 0, 0.25};
  a.processes[1] = ProcessFigures{102, 2, 6, 0, 203.0, 3.0, 1.5, 1234567, "odd, \"name\"", -1.0, -1.0, -1.0, -1, -1, -1, 0,
                                  -1.0};
  // Run-queue wait: measured for process 101 only; the monitor's own cost and the node's memory.
  a.wait_total = 0.5;
  a.cores_waiting = 0.25;
  a.cost = MonitorCost{12.5, 2048, 4096, 65536000};
  a.precise_cpu_seconds = 102.25;
  a.precise_node_total = 0.65;
  a.precise_mf = 0.325;
  a.read_bytes = 4096;
  a.write_bytes = 8192;
  a.threads = 3;
  a.details = 1;
  m->all_figures[1] = NodeFigures{};
  m->all_figures[1].line_count = failed_listing;
  m->all_figures[1].expected_cores = 12;
  m->all_figures[1].cores_waiting = -1.0;
  m->all_figures[1].cost = MonitorCost{-1.0, -1, -1, -1};
  NodeFigures& c = m->all_figures[2];
  c = NodeFigures{};
  c.line_count = 1;
  c.stored = 1;
  c.expected_cores = 12;
  c.st = 2.0;
  c.node_total = 4.0;
  c.mf = 2.0;
  c.cpu_seconds = 3604.0;
  c.memory_kib = 3000;
  c.has_cf = 1;
  c.cluster_total = 7.0;
  c.cf = 3.5;
  c.processes[0] = ProcessFigures{301, 2, 6, 0, 3604.0, 4.0, 2.0, -1, "ZOL2.exe", 3604.5, 4.02, 2.01, 0, 1048576, 12, 0,
                                  -1.0};
  // No run-queue wait (a system without it), nor the node's memory; the monitor's cost known.
  c.cores_waiting = -1.0;
  c.cost = MonitorCost{3.0, 1024, 1500, -1};
  c.precise_cpu_seconds = 3604.5;
  c.precise_node_total = 4.02;
  c.precise_mf = 2.01;
  c.write_bytes = 1048576;
  c.threads = 12;
  c.details = 1;
  return m;
}

TEST(SeriesFile, RowsOfOneSample) {
  auto m = monitor_with_figures();
  std::string path = make_scratch_folder("rows") + "/series.csv";
  m->series.file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(m->series.file, nullptr);
  write_series_sample(*m);
  close_series_file(*m);
  EXPECT_EQ(read_all(path),
            "2025-06-01T12:00:05Z,7,process,10.0.0.1,0,101,GRAPHIC_IO,ZOL2.exe,,102,0.6666666666666666,2,"
            "0.3333333333333333,1,980,102.25,0.325,4096,8192,3,0.25,,,\n"
            "2025-06-01T12:00:05Z,7,process,10.0.0.1,0,102,ZOL2_WORKER,\"odd, \"\"name\"\"\",,203,3,2,1.5,6,1234567,,,,,,,,,\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.1,0,,,,2,305,4.666666666666667,2,2.3333333333333335,12,1235547,102.25,"
            "0.325,4096,8192,3,0.25,65536000,12.5,2048\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.2,1,,,,,,,,,12,,,,,,,,,,\n"
            "2025-06-01T12:00:05Z,7,process,10.0.0.3,2,301,ZOL2_WORKER,ZOL2.exe,,3604,4,2,2,6,,3604.5,2.01,0,1048576,12,"
            ",,,\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.3,2,,,,1,3604,4,2,2,12,3000,3604.5,2.01,0,1048576,12,,,3,1024\n"
            "2025-06-01T12:00:05Z,7,cluster,,,,,,3,3909,7,2,3.5,24,1238547,3706.75,2.335,4096,1056768,15,0.25,65536000,"
            "15.5,3072\n");
}

// The node and cluster rows of one sample of m, as text (process rows left out).
std::string node_and_cluster_rows(Monitor& m, const std::string& name) {
  std::string path = make_scratch_folder(name) + "/series.csv";
  m.series.file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(m.series.file, nullptr);
  if (m.series.file == nullptr) return "";
  write_series_sample(m);
  close_series_file(m);
  std::string rows;
  std::string text = read_all(path);
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    std::string line = text.substr(at, end - at + 1);
    if (line.find(",process,") == std::string::npos) rows += line;
  }
  return rows;
}

// Bytes that no process of a node could give are empty in its row, not 0, and the cluster sums
// the nodes that know theirs (empty when none does); a known 0 stays 0.
TEST(SeriesFile, UnknownBytesStayEmpty) {
  auto m = monitor_with_figures();
  m->all_figures[0].read_bytes = -1;  // its processes' /proc/<pid>/io cannot be read
  m->all_figures[0].write_bytes = -1;
  EXPECT_EQ(node_and_cluster_rows(*m, "bytes_one_node"),
            "2025-06-01T12:00:05Z,7,node,10.0.0.1,0,,,,2,305,4.666666666666667,2,2.3333333333333335,12,1235547,102.25,"
            "0.325,,,3,0.25,65536000,12.5,2048\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.2,1,,,,,,,,,12,,,,,,,,,,\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.3,2,,,,1,3604,4,2,2,12,3000,3604.5,2.01,0,1048576,12,,,3,1024\n"
            "2025-06-01T12:00:05Z,7,cluster,,,,,,3,3909,7,2,3.5,24,1238547,3706.75,2.335,0,1048576,15,0.25,65536000,15.5,3072\n");
  m->all_figures[2].read_bytes = -1;
  m->all_figures[2].write_bytes = -1;
  EXPECT_EQ(node_and_cluster_rows(*m, "bytes_no_node"),
            "2025-06-01T12:00:05Z,7,node,10.0.0.1,0,,,,2,305,4.666666666666667,2,2.3333333333333335,12,1235547,102.25,"
            "0.325,,,3,0.25,65536000,12.5,2048\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.2,1,,,,,,,,,12,,,,,,,,,,\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.3,2,,,,1,3604,4,2,2,12,3000,3604.5,2.01,,,12,,,3,1024\n"
            "2025-06-01T12:00:05Z,7,cluster,,,,,,3,3909,7,2,3.5,24,1238547,3706.75,2.335,,,15,0.25,65536000,15.5,3072\n");
}

// The node whose report carries the cluster factor is in its first sample (ST 0, cf 0.00 in the
// log) while node 10.0.0.1 measured: the cluster row carries the measured node's figures, with its
// interval, not "interval 0, cores busy 0".
TEST(SeriesFile, TheClusterRowWhenTheCarrierIsInItsFirstSample) {
  auto m = monitor_with_figures();
  NodeFigures& carrier = m->all_figures[2];
  carrier.st = 0.0;
  carrier.node_total = 0.0;
  carrier.mf = 0.0;
  carrier.cf = 0.0;
  carrier.cluster_total = m->all_figures[0].node_total;
  carrier.precise_mf = -1.0;
  EXPECT_EQ(node_and_cluster_rows(*m, "first_carrier"),
            "2025-06-01T12:00:05Z,7,node,10.0.0.1,0,,,,2,305,4.666666666666667,2,2.3333333333333335,12,1235547,102.25,"
            "0.325,4096,8192,3,0.25,65536000,12.5,2048\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.2,1,,,,,,,,,12,,,,,,,,,,\n"
            "2025-06-01T12:00:05Z,7,node,10.0.0.3,2,,,,1,3604,0,0,0,12,3000,3604.5,,0,1048576,12,,,3,1024\n"
            "2025-06-01T12:00:05Z,7,cluster,,,,,,3,3909,4.666666666666667,2,2.3333333333333335,24,1238547,3706.75,0.325,"
            "4096,1056768,15,0.25,65536000,15.5,3072\n");
}

TEST(SeriesFile, NeverTakesTheFileOfAnEarlierRun) {
  std::string data = make_scratch_folder("data");
  setenv("JOBMONITOR_DATA_DIR", data.c_str(), 1);
  // Earlier runs of this second and the next ones left their series.
  platform::UtcTime now{};
  platform::utc_now(now);
  std::vector<std::string> earlier;
  for (int64_t s = now.epoch_seconds; s < now.epoch_seconds + 3; ++s) {
    time_t t = static_cast<time_t>(s);
    tm parts{};
    gmtime_r(&t, &parts);
    char name[64];
    std::strftime(name, sizeof name, "zol2_monitor_%Y%m%dT%H%M%SZ.csv", &parts);
    earlier.push_back(data + "/" + name);
    FILE* f = std::fopen(earlier.back().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("earlier run\n", f);
    std::fclose(f);
  }
  auto m = make_monitor(0, 2);
  open_series_file(*m);
  std::string csv = m->series.path;
  std::string json = m->summary.path;
  close_series_file(*m);
  unsetenv("JOBMONITOR_DATA_DIR");
  ASSERT_GE(csv.size(), 6u);
  EXPECT_EQ(csv.substr(csv.size() - 6), "_2.csv") << csv;
  EXPECT_EQ(json, csv.substr(0, csv.size() - 4) + ".json");
  for (const auto& path : earlier) EXPECT_EQ(read_all(path), "earlier run\n") << path;
  EXPECT_EQ(read_all(csv).substr(0, 9), "time_utc,");
}

TEST(SummaryFile, StatisticsOfMeasuredSamples) {
  auto m = monitor_with_figures();
  // Sample 7: as made. Sample 8: the first sample of rank 0 measures nothing (ST 0) and only rank 2
  // is measured; its memory still counts. Sample 9: rank 0 twice as busy, more memory.
  add_sample_to_summary(*m);
  m->all_figures[0].st = 0.0;
  m->all_figures[0].mf = 0.0;
  m->all_figures[0].precise_mf = -1.0;  // nor the system's figures
  m->all_figures[0].cores_waiting = -1.0;
  m->all_figures[2].write_delta = 4096;
  m->all_figures[0].memory_kib = 2000000;
  m->all_figures[0].processes[1].memory_kib = 2000000 - 980;
  m->all_figures[2].mf = 4.0;
  m->all_figures[2].cf = 5.0;
  m->all_figures[2].processes[0].pf = 4.0;
  add_sample_to_summary(*m);
  m->all_figures[0].st = 2.0;
  m->all_figures[0].mf = 2.0 * (5.0 / 3.0 + 3.0) / 2.0;
  m->all_figures[0].processes[0].pf = 2.0 / 3.0;
  m->all_figures[0].processes[1].pf = 3.0;
  m->all_figures[0].memory_kib = 1000;
  m->all_figures[0].processes[1].memory_kib = 20;
  m->all_figures[0].precise_mf = 0.5;
  m->all_figures[0].read_delta = 100;
  m->all_figures[0].cores_waiting = 0.75;
  m->all_figures[2].cores_waiting = 0.5;
  // The cluster factor is due on an idle rank: no report carries it, and the cluster's figures are
  // made of the measured nodes' own.
  m->all_figures[2].has_cf = 0;
  add_sample_to_summary(*m);
  m->sample_number = 9;
  m->summary.solver_samples = 3;
  m->stop_signal = 15;
  // Each rank's own cost at the end of the run; rank 1's node memory unknown.
  m->summary.node_costs = std::make_unique<MonitorCost[]>(3);
  m->summary.node_costs[0] = MonitorCost{14.25, 2100, 4200, 65536000};
  m->summary.node_costs[1] = MonitorCost{0.5, 900, 950, -1};
  m->summary.node_costs[2] = MonitorCost{3.5, 1100, 1600, 32768000};
  std::string path = make_scratch_folder("summary") + "/run.json";
  std::snprintf(m->summary.path, sizeof m->summary.path, "%s", path.c_str());
  m->series.run_start = platform::UtcTime{1748779100, 2025, 6, 1, 11, 58, 20};
  write_run_summary_file(*m);
  std::string json = read_all(path);
  // The end time is the clock's: compare the rest.
  size_t end = json.find("\"end_utc\": \"");
  ASSERT_NE(end, std::string::npos) << json;
  json.replace(end + 12, 20, "<end>");
  EXPECT_EQ(json,
            "{\n"
            "  \"start_utc\": \"2025-06-01T11:58:20Z\",\n"
            "  \"end_utc\": \"<end>\",\n"
            "  \"samples\": 9,\n"
            "  \"solver_samples\": 3,\n"
            "  \"ended_by\": \"SIGTERM\",\n"
            "  \"settings\": {\"sleep_ms\": 1000, \"procs_per_node\": 2, \"cores_per_proc\": 6, "
            "\"kill_wuauserv\": 0, \"rad_geom\": 0},\n"
            // The job's efficiency: (2.335 + 2.01 + 2.51) x 2 s of 3 x 24 x 2 expected core seconds.
            "  \"efficiency\": {\"samples\": 3, \"seconds\": 6, \"cores_busy\": 2.2849999999999997, "
            "\"expected_cores\": 24, \"percent\": 9.520833333333334},\n"
            "  \"cluster\": {\"samples\": 3, \"mean_cores_busy\": 5.722222222222222, "
            "\"min_cores_busy\": 3.5, \"max_cores_busy\": 8.666666666666668, \"expected_cores\": 24, "
            "\"efficiency_percent\": 23.842592592592595, \"peak_memory_kib\": 2003000, "
            "\"precise_samples\": 3, \"precise_mean_cores_busy\": 2.2849999999999997, \"read_bytes\": 100, "
            "\"write_bytes\": 8192, \"mean_cores_waiting\": 0.75, \"node_memory_kib\": 98304000, \"efficiency\": {\"samples\": 3, \"seconds\": 6, "
            "\"cores_busy\": 2.2849999999999997, \"expected_cores\": 24, \"percent\": 9.520833333333334}},\n"
            "  \"nodes\": [\n"
            "    {\"node\": \"10.0.0.1\", \"rank\": 0, \"samples\": 2, \"mean_cores_busy\": 3.5, "
            "\"min_cores_busy\": 2.3333333333333335, \"max_cores_busy\": 4.666666666666667, "
            "\"expected_cores\": 12, \"efficiency_percent\": 29.166666666666668, "
            "\"peak_memory_kib\": 2000000, \"precise_samples\": 2, \"precise_mean_cores_busy\": 0.4125, "
            "\"read_bytes\": 100, \"write_bytes\": 0, \"node_memory_kib\": 65536000, \"monitor_cpu_seconds\": 14.25, "
            "\"monitor_peak_memory_kib\": 4200, \"mean_cores_waiting\": 0.5, \"efficiency\": {\"samples\": 2, \"seconds\": 4, "
            "\"cores_busy\": 0.4125, \"expected_cores\": 12, \"percent\": 3.4375}},\n"
            "    {\"node\": \"10.0.0.2\", \"rank\": 1, \"samples\": 0, \"mean_cores_busy\": null, "
            "\"min_cores_busy\": null, \"max_cores_busy\": null, \"expected_cores\": null, "
            "\"efficiency_percent\": null, \"peak_memory_kib\": null, \"precise_samples\": 0, "
            "\"precise_mean_cores_busy\": null, \"read_bytes\": null, \"write_bytes\": null, \"node_memory_kib\": null, "
            "\"monitor_cpu_seconds\": 0.5, \"monitor_peak_memory_kib\": 950, \"mean_cores_waiting\": null, \"efficiency\": "
            "{\"samples\": 0, \"seconds\": null, \"cores_busy\": null, \"expected_cores\": null, \"percent\": null}},\n"
            "    {\"node\": \"10.0.0.3\", \"rank\": 2, \"samples\": 3, "
            "\"mean_cores_busy\": 3.3333333333333335, \"min_cores_busy\": 2, \"max_cores_busy\": 4, "
            "\"expected_cores\": 12, \"efficiency_percent\": 27.77777777777778, \"peak_memory_kib\": 3000, "
            "\"precise_samples\": 3, \"precise_mean_cores_busy\": 2.01, \"read_bytes\": 0, "
            "\"write_bytes\": 8192, \"node_memory_kib\": 32768000, \"monitor_cpu_seconds\": 3.5, "
            "\"monitor_peak_memory_kib\": 1600, \"mean_cores_waiting\": 0.5, \"efficiency\": {\"samples\": 3, \"seconds\": 6, \"cores_busy\": 2.01, "
            "\"expected_cores\": 12, \"percent\": 16.749999999999996}}\n"
            "  ],\n"
            "  \"roles\": [\n"
            "    {\"role\": \"GRAPHIC_IO\", \"samples\": 2, \"mean_cores_busy\": 0.5, "
            "\"min_cores_busy\": 0.3333333333333333, \"max_cores_busy\": 0.6666666666666666, "
            "\"expected_cores\": 1, \"efficiency_percent\": 50, \"peak_memory_kib\": 980, "
            "\"precise_samples\": 2, \"precise_mean_cores_busy\": 0.325, \"read_bytes\": null, "
            "\"write_bytes\": null},\n"
            "    {\"role\": \"ZOL2_WORKER\", \"samples\": 3, \"mean_cores_busy\": 4.833333333333333, "
            "\"min_cores_busy\": 3.5, \"max_cores_busy\": 7, \"expected_cores\": 10, "
            "\"efficiency_percent\": 48.333333333333336, \"peak_memory_kib\": 1999020, "
            "\"precise_samples\": 3, \"precise_mean_cores_busy\": 2.01, \"read_bytes\": null, "
            "\"write_bytes\": null}\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace jobmonitor
