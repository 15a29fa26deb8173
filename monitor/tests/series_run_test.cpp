// The series and summary files of whole runs under the build's launcher: every figure the log
// prints is in the series (same value, more digits), in the same order, and the summary file's
// statistics are those of the series. The series of the run is kept for the plot's test.
#include "run_harness.h"
#include "series_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace {

using namespace jobmonitor::run;

const Launcher this_build = jobmonitor::launch::make_launcher(JOBMONITOR_PROGRAM, MPIEXEC_PROGRAM, MPIEXEC_STYLE);

// Seconds of a CPU-time text "h:mm:ss".
std::string seconds_of(const std::string& cpu_text) {
  int h = 0, m = 0, s = 0;
  std::sscanf(cpu_text.c_str(), "%d:%d:%d", &h, &m, &s);
  return std::to_string(h * 3600 + m * 60 + s);
}

// Compares the process, node and cluster figures of the log with the series, line for row.
void expect_series_agrees_with_log(const std::string& log, const std::vector<SeriesRow>& rows) {
  std::vector<LogLine> lines = log_lines(log);
  std::vector<SeriesRow> processes = rows_of(rows, "process");
  ASSERT_EQ(processes.size(), lines.size()) << "one process row per report line";
  std::vector<SeriesRow> nodes;
  for (const auto& r : rows_of(rows, "node")) {
    if (!r.at("processes").empty() && r.at("processes") != "0") nodes.push_back(r);
  }
  std::vector<SeriesRow> clusters;
  for (const auto& r : rows_of(rows, "cluster")) {
    if (!r.at("cores_busy").empty()) clusters.push_back(r);
  }
  size_t node_at = 0, cluster_at = 0;
  std::string interval;  // ST of the node block, from its first line
  for (size_t i = 0; i < lines.size(); ++i) {
    const LogLine& l = lines[i];
    const SeriesRow& p = processes[i];
    SCOPED_TRACE("report line " + std::to_string(i + 1) + " of node " + l.node + ", PID " + l.pid);
    EXPECT_EQ(p.at("node"), l.node);
    EXPECT_EQ(p.at("pid"), l.pid);
    EXPECT_EQ(p.at("role"), l.type);
    EXPECT_EQ(p.at("image_name"), l.image);
    EXPECT_EQ(p.at("cpu_seconds"), seconds_of(l.cpu));
    EXPECT_EQ(as_log(p.at("cpu_delta_seconds")), l.dt);
    EXPECT_EQ(as_log(p.at("cores_busy")), l.pf);
    EXPECT_EQ(p.at("expected_cores"), l.expected);
    EXPECT_EQ(p.at("memory_kib"), digits_of(l.mem));
    if (!l.st.empty()) {
      EXPECT_EQ(as_log(p.at("interval_seconds")), l.st);
      interval = p.at("interval_seconds");
    }
    if (l.mf.empty()) continue;
    ASSERT_LT(node_at, nodes.size()) << "no node row for this block";
    const SeriesRow& n = nodes[node_at++];
    EXPECT_EQ(n.at("node"), l.node);
    EXPECT_EQ(as_log(n.at("cores_busy")), l.mf);
    EXPECT_EQ(n.at("expected_cores"), l.node_cores);
    EXPECT_EQ(n.at("interval_seconds"), p.at("interval_seconds"));
    if (l.cf.empty()) continue;
    ASSERT_LT(cluster_at, clusters.size()) << "no cluster row with this cluster factor";
    const SeriesRow& c = clusters[cluster_at++];
    EXPECT_EQ(c.at("sample"), p.at("sample"));
    EXPECT_EQ(as_log(c.at("cores_busy")), l.cf);
    EXPECT_EQ(c.at("expected_cores"), l.cluster_cores);
  }
  EXPECT_EQ(node_at, nodes.size()) << "node rows without a report block";
  EXPECT_EQ(cluster_at, clusters.size()) << "cluster factors the log does not print";
  // Nodes without processes are the log's "No ZOL2 jobs" lines.
  int idle = 0;
  for (const auto& r : rows_of(rows, "node")) idle += r.at("processes") == "0";
  int idle_lines = 0;
  for (size_t at = log.find("No ZOL2 jobs"); at != std::string::npos; at = log.find("No ZOL2 jobs", at + 1)) ++idle_lines;
  EXPECT_EQ(idle, idle_lines);
}

// Mean, least and most of the figures in values, and the mean of expected.
struct Stats {
  int samples = 0;
  double sum = 0, low = 0, high = 0, expected = 0;
  long long memory = -1;
  void add(double busy, double wanted) {
    low = samples == 0 ? busy : std::min(low, busy);
    high = samples == 0 ? busy : std::max(high, busy);
    ++samples;
    sum += busy;
    expected += wanted;
  }
};

// Expects the summary's member key in the line of anchor to be value (to 1e-9, relative).
void expect_member(const std::string& json, const std::string& anchor, const std::string& key, double value) {
  std::string text = summary_member(json, anchor, key);
  ASSERT_NE(text, "(missing)") << anchor << " " << key << "\n" << json;
  EXPECT_NEAR(std::strtod(text.c_str(), nullptr), value, 1e-9 * std::max(1.0, std::fabs(value))) << anchor << " " << key;
}

// Expects the summary's statistics of one item to be those of s.
void expect_stats(const std::string& json, const std::string& anchor, const Stats& s) {
  SCOPED_TRACE(anchor);
  EXPECT_EQ(summary_member(json, anchor, "samples"), std::to_string(s.samples));
  ASSERT_GT(s.samples, 0);
  expect_member(json, anchor, "mean_cores_busy", s.sum / s.samples);
  expect_member(json, anchor, "min_cores_busy", s.low);
  expect_member(json, anchor, "max_cores_busy", s.high);
  expect_member(json, anchor, "expected_cores", s.expected / s.samples);
  expect_member(json, anchor, "efficiency_percent", 100.0 * s.sum / s.expected);
  EXPECT_EQ(summary_member(json, anchor, "peak_memory_kib"), std::to_string(s.memory));
}

// Recomputes the summary's statistics from the series: measured samples (interval > 0) only; a
// role's figure in a sample is the sum over its processes.
void expect_summary_agrees_with_series(const std::string& json, const std::vector<SeriesRow>& rows) {
  std::map<std::string, Stats> nodes;
  Stats cluster;
  std::map<std::string, std::map<std::string, std::pair<double, double>>> roles;  // role -> sample -> busy, expected
  std::map<std::string, std::map<std::string, long long>> role_memory;
  for (const auto& r : rows) {
    bool measured = !r.at("interval_seconds").empty() && std::strtod(r.at("interval_seconds").c_str(), nullptr) > 0;
    double busy = std::strtod(r.at("cores_busy").c_str(), nullptr);
    double expected = std::strtod(r.at("expected_cores").c_str(), nullptr);
    long long memory = std::atoll(r.at("memory_kib").c_str());
    if (r.at("level") == "node" && !r.at("processes").empty() && r.at("processes") != "0") {
      Stats& s = nodes[r.at("node")];
      if (measured) s.add(busy, expected);
      s.memory = std::max(s.memory, memory);
    } else if (r.at("level") == "cluster") {
      if (measured && !r.at("cores_busy").empty()) cluster.add(busy, expected);
      if (r.at("processes") != "0") cluster.memory = std::max(cluster.memory, memory);
    } else if (r.at("level") == "process") {
      role_memory[r.at("role")][r.at("sample")] += memory;
      if (!measured) continue;
      auto& figure = roles[r.at("role")][r.at("sample")];
      figure.first += busy;
      figure.second += expected;
    }
  }
  expect_stats(json, "\"cluster\"", cluster);
  for (const auto& [node, s] : nodes) expect_stats(json, "\"node\": \"" + node + "\"", s);
  for (const auto& [role, samples] : roles) {
    Stats s;
    for (const auto& [sample, figure] : samples) s.add(figure.first, figure.second);
    for (const auto& [sample, memory] : role_memory[role]) s.memory = std::max(s.memory, memory);
    expect_stats(json, "\"role\": \"" + role + "\"", s);
  }
}

// Expects the efficiency object of the item at anchor to be the one summed from rows in order, to
// the bit.
void expect_efficiency(const std::string& json, const std::string& anchor, const EfficiencySums& e) {
  SCOPED_TRACE(anchor);
  EXPECT_EQ(efficiency_member(json, anchor, "samples"), std::to_string(e.samples));
  ASSERT_GT(e.samples, 0);
  EXPECT_EQ(std::strtod(efficiency_member(json, anchor, "seconds").c_str(), nullptr), e.seconds);
  EXPECT_EQ(std::strtod(efficiency_member(json, anchor, "cores_busy").c_str(), nullptr), e.busy / e.seconds);
  EXPECT_EQ(std::strtod(efficiency_member(json, anchor, "expected_cores").c_str(), nullptr), e.expected / e.seconds);
  EXPECT_EQ(std::strtod(efficiency_member(json, anchor, "percent").c_str(), nullptr), 100.0 * e.busy / e.expected);
}

// The job's efficiency (the summary's own, the cluster's, each node's, and the closing line on
// standard error) is the series' rows summed in order.
void expect_efficiency_agrees_with_series(const std::string& json, const std::string& errors,
                                          const std::vector<SeriesRow>& rows) {
  EfficiencySums cluster;
  std::map<std::string, EfficiencySums> nodes;
  for (const auto& r : rows) {
    if (r.at("level") == "cluster") cluster.add(r);
    if (r.at("level") == "node") nodes[r.at("node")].add(r);
  }
  expect_efficiency(json, "\"efficiency\"", cluster);
  expect_efficiency(json, "\"cluster\"", cluster);
  for (const auto& [node, e] : nodes) expect_efficiency(json, "\"node\": \"" + node + "\"", e);
  // Expected cores as a whole number when they are one to two decimals (here 21: a sample of one
  // node of 12 among samples of both).
  char expected[32];
  std::snprintf(expected, sizeof expected, "%.2f", cluster.expected / cluster.seconds);
  std::string whole = expected;
  if (whole.size() > 3 && whole.substr(whole.size() - 3) == ".00") whole.resize(whole.size() - 3);
  char line[160];
  std::snprintf(line, sizeof line, "jobmonitor: the job kept %.2f of %s expected cores busy: %.1f %%\n",
                cluster.busy / cluster.seconds, whole.c_str(), 100.0 * cluster.busy / cluster.expected);
  EXPECT_NE(errors.find(line), std::string::npos) << line << errors;
  // The closing line comes last of rank 0's, after the files' paths.
  EXPECT_LT(errors.find("jobmonitor: the run summary is "), errors.find(line)) << errors;
}

// The seconds a row's processes waited for a core over its interval: cores_waiting x interval.
double waited(const SeriesRow& r) {
  return std::strtod(r.at("cores_waiting").c_str(), nullptr) * std::strtod(r.at("interval_seconds").c_str(), nullptr);
}

// Expects the cores waiting of the run below, sample s seeing the loads a[s - 1] and b[s - 1]:
// measured from the second sample on the first node only, 101's and 102's growth over the
// interval (102's new thread counted whole), their sum for the node and the cluster; and the
// node's memory and the monitor's own cost on the rows of nodes that list processes.
void expect_waiting_as_loaded(const std::vector<SeriesRow>& rows, const std::vector<long>& a, const std::vector<long>& b) {
  int measured = 0;
  std::map<std::string, std::string> node_wait;  // sample -> the first node's cores waiting
  for (const auto& r : rows) {
    SCOPED_TRACE(r.at("level") + " " + r.at("node") + " " + r.at("pid") + " sample " + r.at("sample"));
    size_t s = std::stoul(r.at("sample"));
    bool first_node = r.at("node") == "10.0.0.1";
    bool listed = r.at("level") != "node" || (!r.at("processes").empty() && r.at("processes") != "0");
    if (r.at("level") == "process") {
      EXPECT_EQ(r.at("node_memory_kib"), "");
      EXPECT_EQ(r.at("monitor_cpu_seconds"), "");
      EXPECT_EQ(r.at("monitor_memory_kib"), "");
    }
    if (r.at("level") == "node") {
      EXPECT_EQ(r.at("node_memory_kib"), listed && first_node ? "65856428" : "");
      EXPECT_EQ(r.at("monitor_cpu_seconds").empty(), !listed);
      EXPECT_EQ(r.at("monitor_memory_kib").empty(), !listed);
      if (listed) {
        EXPECT_GT(std::atoll(r.at("monitor_memory_kib").c_str()), 0);
      }
    }
    bool known = first_node && s >= 2 && s <= a.size() && listed;
    if (r.at("level") == "process" && r.at("pid") == "103") known = false;
    if (r.at("level") == "cluster") known = node_wait.count(r.at("sample")) != 0;
    EXPECT_EQ(r.at("cores_waiting").empty(), !known);
    if (!known) continue;
    double growth = 0.0;
    if (r.at("pid") == "101") growth = 0.25 * static_cast<double>(a[s - 1] - a[s - 2]);
    if (r.at("pid") == "102") growth = 0.1 * static_cast<double>(b[s - 1] - b[s - 2]) + 0.05;
    if (r.at("level") == "node") {
      growth = 0.25 * static_cast<double>(a[s - 1] - a[s - 2]) + 0.1 * static_cast<double>(b[s - 1] - b[s - 2]) + 0.05;
      node_wait[r.at("sample")] = r.at("cores_waiting");
    }
    ++measured;
    // The cluster's interval is the carrier's: its figure is the sum of the nodes' own.
    if (r.at("level") == "cluster") {
      EXPECT_EQ(r.at("cores_waiting"), node_wait[r.at("sample")]);
      continue;
    }
    EXPECT_NEAR(waited(r), growth, 1e-9);
  }
  EXPECT_EQ(measured, 4 * 4) << "two processes, the node and the cluster in samples 2 to 5";
}

// Expects the summary's mean cores waiting to be the series' (the second node measured none), the
// node's memory, and each rank's own CPU time and peak memory at the end at least the series' last.
void expect_summary_waiting_and_cost(const std::string& json, const std::vector<SeriesRow>& rows) {
  std::map<std::string, std::pair<double, int>> means;  // node or "cluster" -> sum, samples
  std::map<std::string, std::pair<double, double>> cpu;  // node -> first, last monitor CPU seconds
  std::map<std::string, long long> memory;               // node -> most monitor memory
  for (const auto& r : rows) {
    if (r.at("level") == "process") continue;
    std::string item = r.at("level") == "cluster" ? "cluster" : r.at("node");
    if (!r.at("cores_waiting").empty()) {
      means[item].first += std::strtod(r.at("cores_waiting").c_str(), nullptr);
      means[item].second += 1;
    }
    if (r.at("level") != "node" || r.at("monitor_cpu_seconds").empty()) continue;
    double seconds = std::strtod(r.at("monitor_cpu_seconds").c_str(), nullptr);
    if (cpu.count(item) == 0) cpu[item].first = seconds;
    EXPECT_GE(seconds, cpu[item].second) << "the monitor's CPU time never falls";
    cpu[item].second = seconds;
    memory[item] = std::max(memory[item], std::atoll(r.at("monitor_memory_kib").c_str()));
  }
  ASSERT_EQ(means.count("10.0.0.2"), 0u);
  expect_member(json, "\"cluster\"", "mean_cores_waiting", means["cluster"].first / means["cluster"].second);
  expect_member(json, "\"node\": \"10.0.0.1\"", "mean_cores_waiting", means["10.0.0.1"].first / means["10.0.0.1"].second);
  EXPECT_EQ(summary_member(json, "\"node\": \"10.0.0.2\"", "mean_cores_waiting"), "null");
  EXPECT_EQ(summary_member(json, "\"node\": \"10.0.0.1\"", "node_memory_kib"), "65856428");
  EXPECT_EQ(summary_member(json, "\"node\": \"10.0.0.2\"", "node_memory_kib"), "null");
  EXPECT_EQ(summary_member(json, "\"cluster\"", "node_memory_kib"), "65856428");
  for (const auto& [node, seconds] : cpu) {
    SCOPED_TRACE(node);
    EXPECT_GT(seconds.second, seconds.first) << "each sample costs the monitor some CPU time";
    std::string anchor = "\"node\": \"" + node + "\"";
    EXPECT_GE(std::strtod(summary_member(json, anchor, "monitor_cpu_seconds").c_str(), nullptr), seconds.second);
    EXPECT_GE(std::atoll(summary_member(json, anchor, "monitor_peak_memory_kib").c_str()), memory[node]);
  }
  EXPECT_EQ(cpu.size(), 2u);
}

// Two nodes, two roles on the first (first_count 3: a GRAPHIC_IO and two ZOL2_WORKERs), loads that
// change from sample to sample, the second node ending first: the series holds every figure of the
// log and the summary file the statistics of the series.
TEST(Series, SeriesAndSummaryAgreeWithTheLog) {
  RunFolder f = make_run_folder(2, "10.0.0.1 3\n10.0.0.2 3\n");
  std::string n0 = f.node(0);
  std::string n1 = f.node(1);
  // Run-queue wait on the first node: 101 waits a / 4 s in all, 102 b / 10 s on its main thread
  // and has a new thread of 0.05 s in every sample (the one before has ended); 103 has no task
  // folder. The second node has neither, nor a meminfo.
  int step = 0;
  put_node_memory(n0, 65856428);
  auto load0 = [&](long a, long b, long c) {
    put_process(n0, 101, windows_zol2, 100 + a, 980);
    put_process(n0, 102, "/opt/zol2/bin/ZOL2", 200 + b, 1234567 + b);
    put_process(n0, 103, "ZOL2.exe", 300 + c, 52000 + c);
    put_thread_waits(n0, 101, {{101, 250000000LL * a}});
    put_thread_waits(n0, 102, {{102, 100000000LL * b}, {5000 + step, 50000000LL}});
    ++step;
  };
  auto load1 = [&](long d, long e) {
    put_process(n1, 201, "ZOL2.exe", 3600 + d, 3000);
    put_process(n1, 202, "ZOL2.exe", 3700 + e, 4000 + 10 * e);
  };
  load0(0, 0, 0);
  load1(0, 0);
  RunResult r = run_monitor(this_build, f, {{"10.0.0.1", {}}, {"10.0.0.2", {}}}, {"1", "2", "6"},
                            {[&] {
                               load0(1, 2, 3);
                               load1(4, 5);
                             },
                             [&] {
                               load0(1, 5, 9);
                               load1(5, 9);
                             },
                             [&] {
                               load0(2, 11, 14);
                               load1(6, 14);
                             },
                             [&] {
                               load0(2, 16, 18);
                               remove_process(n1, 201);
                               remove_process(n1, 202);
                             },
                             [&] {
                               for (int pid : {101, 102, 103}) remove_process(n0, pid);
                             }});
  ASSERT_EQ(r.exit_status, 0) << r.console << r.errors;
  std::string csv = only_file(f.data(), "zol2_monitor_", ".csv");
  std::string json_path = only_file(f.data(), "zol2_monitor_", ".json");
  ASSERT_FALSE(csv.empty()) << "no series file beside the log";
  ASSERT_FALSE(json_path.empty()) << "no summary file beside the log";
  EXPECT_TRUE(std::regex_match(std::filesystem::path(csv).filename().string(),
                               std::regex(R"(zol2_monitor_20[0-9]{6}T[0-9]{6}Z\.csv)")))
      << csv;
  EXPECT_EQ(json_path.substr(0, json_path.size() - 5), csv.substr(0, csv.size() - 4)) << "one stem for both files";
  std::string text = read_file(csv);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "time_utc,sample,level,node,rank,pid,role,image_name,processes,cpu_seconds,cpu_delta_seconds,"
            "interval_seconds,cores_busy,expected_cores,memory_kib,precise_cpu_seconds,precise_cores_busy,read_bytes,"
            "write_bytes,threads,cores_waiting,node_memory_kib,monitor_cpu_seconds,monitor_memory_kib\n");
  std::vector<SeriesRow> rows = parse_series(text);
  ASSERT_FALSE(rows.empty());
  expect_series_agrees_with_log(r.log, rows);
  expect_waiting_as_loaded(rows, {0, 1, 1, 2, 2}, {0, 2, 5, 11, 16});

  // Every sample has a row per node and one for the cluster, all with that sample's time.
  std::set<std::string> samples;
  for (const auto& row : rows) samples.insert(row.at("sample"));
  EXPECT_EQ(rows_of(rows, "node").size(), 2 * samples.size());
  EXPECT_EQ(rows_of(rows, "cluster").size(), samples.size());
  for (const auto& row : rows) {
    EXPECT_TRUE(std::regex_match(row.at("time_utc"), std::regex(R"(20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)")))
        << row.at("time_utc");
  }

  std::string json = read_file(json_path);
  EXPECT_EQ(summary_member(json, "\"samples\"", "samples"), std::to_string(samples.size()));
  std::smatch counted;
  ASSERT_TRUE(std::regex_search(r.log, counted, std::regex("Number of samples ([0-9]+),"))) << r.log;
  EXPECT_EQ(summary_member(json, "\"solver_samples\"", "solver_samples"), counted[1].str());
  EXPECT_EQ(summary_member(json, "\"ended_by\"", "ended_by"), "\"solver_ended\"");
  EXPECT_EQ(summary_member(json, "\"start_utc\"", "start_utc").size(), 22u) << json;
  expect_summary_agrees_with_series(json, rows);
  expect_summary_waiting_and_cost(json, rows);
  EXPECT_EQ(summary_member(json, "\"role\": \"GRAPHIC_IO\"", "expected_cores"), "1");
  expect_efficiency_agrees_with_series(json, r.errors, rows);
  // The fake process tables have no I/O counters (/proc/<pid>/io): the bytes are unknown in every
  // row and in the summary, not 0.
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("read_bytes"), "") << row.at("level") << " row of sample " << row.at("sample");
    EXPECT_EQ(row.at("write_bytes"), "") << row.at("level") << " row of sample " << row.at("sample");
  }
  for (const char* anchor : {"\"cluster\"", "\"node\": \"10.0.0.1\"", "\"node\": \"10.0.0.2\""}) {
    EXPECT_EQ(summary_member(json, anchor, "read_bytes"), "null") << anchor;
    EXPECT_EQ(summary_member(json, anchor, "write_bytes"), "null") << anchor;
  }

  // The plot's test draws this run's series.
  std::filesystem::copy_file(csv, JOBMONITOR_RECORDED_SERIES, std::filesystem::copy_options::overwrite_existing);
  if (!HasFailure()) remove_tree(f.root);
}

}  // namespace
