// The metrics files of a whole run, served by the real node exporter (Debian's
// prometheus-node-exporter) through its textfile collector: one exporter per node folder, each
// started by this test on a free port of 127.0.0.1 and ended by it, by its process id, however the
// test ends. Scraped over HTTP during the start-up pause, the monitor runs with no sample yet;
// during the run the figures are those of the log (rank 1 writes the node-level metrics alone,
// JOBMONITOR_METRICS=node), and rank 0's sums of the job's efficiency those of the series' cluster
// rows; after the run, zol2_monitor_running is 0 and no figure is left.
#include "run_harness.h"
#include "series_reading.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace jobmonitor::run;
using Clock = std::chrono::steady_clock;

const Launcher this_build = jobmonitor::launch::make_launcher(JOBMONITOR_PROGRAM, MPIEXEC_PROGRAM, MPIEXEC_STYLE);

// A free TCP port of 127.0.0.1, as the kernel hands one out (0 when none).
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

// The body of GET /metrics from 127.0.0.1:port; empty when nothing answers.
std::string scrape(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const char request[] = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(s, request, sizeof request - 1, 0) == static_cast<ssize_t>(sizeof request - 1)) {
      char buffer[65536];
      ssize_t n;
      while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<size_t>(n));
    }
  }
  close(s);
  size_t body = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.", 0) != 0 || response.find(" 200 ") == std::string::npos || body == std::string::npos) {
    return "";
  }
  return response.substr(body + 4);
}

// One node exporter this test started; ended by its process id when the record goes.
struct NodeExporter {
  pid_t pid = -1;
  int port = 0;
  NodeExporter() = default;
  NodeExporter(const NodeExporter&) = delete;
  NodeExporter& operator=(const NodeExporter&) = delete;
  ~NodeExporter() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// Starts the node exporter with only its textfile collector, reading folder, on a free port of
// 127.0.0.1, and waits until it answers. Its own messages go to log.
void start_node_exporter(NodeExporter& e, const std::string& folder, const std::string& log) {
  e.port = free_port();
  ASSERT_NE(e.port, 0);
  std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(e.port);
  std::string textfiles = "--collector.textfile.directory=" + folder;
  pid_t parent = getpid();
  e.pid = fork();
  ASSERT_GE(e.pid, 0);
  if (e.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with this test program, should it die
    if (getppid() != parent) _exit(126);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    execl(NODE_EXPORTER_PROGRAM, NODE_EXPORTER_PROGRAM, listen.c_str(), "--collector.disable-defaults",
          "--collector.textfile", textfiles.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (scrape(e.port).empty()) {
    ASSERT_LT(Clock::now(), deadline) << "the node exporter does not answer:\n" << read_file(log);
    ASSERT_EQ(waitpid(e.pid, nullptr, WNOHANG), 0) << "the node exporter ended:\n" << read_file(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The value of the sample name{labels} in a scrape ("" when there is none).
std::string metric(const std::string& scraped, const std::string& sample) {
  size_t at = scraped.find("\n" + sample + " ");
  if (at == std::string::npos) return "";
  at += sample.size() + 2;
  return scraped.substr(at, scraped.find('\n', at) - at);
}

// Scrapes port until the metrics show sample number `sample`; empty at the limit or once a later
// sample shows.
std::string scrape_sample(int port, int sample) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    std::string text = "\n" + scrape(port);
    std::string taken = metric(text, "zol2_monitor_samples_total");
    if (!taken.empty() && std::stoi(taken) > sample) return "";
    if (!taken.empty() && std::stoi(taken) == sample) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

TEST(NodeExporter, ServesTheFiguresDuringTheRunAndTheEndAfterIt) {
  ASSERT_STRNE(NODE_EXPORTER_PROGRAM, "") << "prometheus-node-exporter is not installed (scripts/setup.sh installs it)";
  RunFolder f = make_run_folder(2, "10.0.0.1 3\n10.0.0.2 3\n");
  std::string folders[2] = {f.root + "/textfile0", f.root + "/textfile1"};
  NodeExporter exporters[2];
  for (int i = 0; i < 2; ++i) {
    mkdir(folders[i].c_str(), 0755);
    start_node_exporter(exporters[i], folders[i], f.root + "/node_exporter" + std::to_string(i) + ".log");
    ASSERT_FALSE(HasFatalFailure());
  }
  auto load = [&](long by) {
    put_process(f.node(0), 101, windows_zol2, 100 + by, 980);
    put_process(f.node(0), 102, "ZOL2.exe", 200 + 3 * by, 1234567);
    put_process(f.node(0), 103, "ZOL2.exe", 300 + 5 * by, 52000);
    put_process(f.node(1), 201, "ZOL2.exe", 3600 + 2 * by, 3000);
    put_process(f.node(1), 202, "ZOL2.exe", 3700 + 4 * by, 4000);
  };
  load(0);
  std::string during[2];
  // The start-up pause: rank 0's file says that the monitor runs, before any sample.
  std::string pause;
  std::thread pause_watch([&] {
    auto deadline = Clock::now() + std::chrono::seconds(25);
    while (pause.empty() && Clock::now() < deadline) {
      std::string text = "\n" + scrape(exporters[0].port);
      if (metric(text, "zol2_monitor_running") == "1") pause = text;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  RunResult r = run_monitor(this_build, f,
                            {{"10.0.0.1", {"JOBMONITOR_TEXTFILE_DIR=" + folders[0]}},
                             {"10.0.0.2", {"JOBMONITOR_TEXTFILE_DIR=" + folders[1], "JOBMONITOR_METRICS=node"}}},
                            {"1", "2", "6"},
                            {[&] { load(1); },
                             [&] {
                               for (int i = 0; i < 2; ++i) during[i] = scrape_sample(exporters[i].port, 2);
                               load(2);
                             },
                             [&] {
                               for (int pid : {101, 102, 103}) remove_process(f.node(0), pid);
                               for (int pid : {201, 202}) remove_process(f.node(1), pid);
                             }});
  pause_watch.join();
  ASSERT_EQ(r.exit_status, 0) << r.console << r.errors;
  ASSERT_FALSE(pause.empty()) << "no scrape showed the monitor running";
  EXPECT_EQ(metric(pause, "zol2_monitor_samples_total"), "0") << pause;
  EXPECT_EQ(metric(pause, "zol2_monitor_last_sample_timestamp_seconds"), "") << pause;
  EXPECT_EQ(pause.find("zol2_node_"), std::string::npos) << pause;
  EXPECT_EQ(pause.find("zol2_cluster_"), std::string::npos) << pause;

  // Sample 2 as the exporters served it, against sample 2 of the log (report lines 6 to 10).
  std::vector<LogLine> lines = log_lines(r.log);
  ASSERT_EQ(lines.size(), 15u) << r.log;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("node exporter of rank " + std::to_string(i));
    ASSERT_FALSE(during[i].empty()) << "no scrape showed sample 2";
    EXPECT_EQ(metric(during[i], "zol2_monitor_running"), "1");
    EXPECT_EQ(metric(during[i], "node_textfile_scrape_error"), "0") << "the exporter refused the file";
  }
  for (size_t k = 5; k < 10; ++k) {
    const LogLine& l = lines[k];
    const std::string& served = during[l.node == "10.0.0.1" ? 0 : 1];
    std::string labels = "{node=\"" + l.node + "\",pid=\"" + l.pid + "\",role=\"" + l.type + "\"}";
    SCOPED_TRACE(labels);
    if (l.node == "10.0.0.2") {
      EXPECT_EQ(served.find("zol2_process_"), std::string::npos) << "JOBMONITOR_METRICS=node\n" << served;
    } else {
      EXPECT_EQ(as_log(metric(served, "zol2_process_cores_busy" + labels)), l.pf);
    EXPECT_EQ(metric(served, "zol2_process_expected_cores" + labels), l.expected);
      EXPECT_EQ(std::strtod(metric(served, "zol2_process_memory_bytes" + labels).c_str(), nullptr),
                1024.0 * std::stod(digits_of(l.mem)));
    }
    if (l.mf.empty()) continue;
    std::string node = "{node=\"" + l.node + "\"}";
    EXPECT_EQ(as_log(metric(served, "zol2_node_cores_busy" + node)), l.mf);
    EXPECT_EQ(metric(served, "zol2_node_expected_cores" + node), l.node_cores);
    EXPECT_EQ(metric(served, "zol2_node_processes" + node), l.node == "10.0.0.1" ? "3" : "2");
    if (l.cf.empty()) continue;
    EXPECT_EQ(as_log(metric(during[0], "zol2_cluster_cores_busy")), l.cf) << "rank 0 serves the cluster";
    EXPECT_EQ(metric(during[0], "zol2_cluster_expected_cores"), l.cluster_cores);
  }
  EXPECT_EQ(metric(during[1], "zol2_cluster_cores_busy"), "") << "only rank 0 serves the cluster";
  EXPECT_EQ(metric(during[1], "zol2_job_busy_core_seconds_total"), "") << "only rank 0 serves the job";

  // Rank 0's sums of the job's efficiency after sample 2: those of the series' cluster rows of
  // samples 1 and 2, to the bit.
  std::vector<SeriesRow> rows = parse_series(read_file(only_file(f.data(), "zol2_monitor_", ".csv")));
  double busy = 0.0, expected = 0.0, seconds = 0.0;
  for (const auto& row : rows_of(rows, "cluster")) {
    if (std::stoi(row.at("sample")) > 2) continue;
    double st = std::strtod(row.at("interval_seconds").c_str(), nullptr);
    if (row.at("processes") == "0" || !(st > 0.0) || row.at("precise_cores_busy").empty()) continue;
    busy += std::strtod(row.at("precise_cores_busy").c_str(), nullptr) * st;
    expected += std::strtod(row.at("expected_cores").c_str(), nullptr) * st;
    seconds += st;
  }
  EXPECT_GT(seconds, 0.0);
  EXPECT_EQ(std::strtod(metric(during[0], "zol2_job_busy_core_seconds_total").c_str(), nullptr), busy);
  EXPECT_EQ(std::strtod(metric(during[0], "zol2_job_expected_core_seconds_total").c_str(), nullptr), expected);
  EXPECT_EQ(std::strtod(metric(during[0], "zol2_job_measured_seconds_total").c_str(), nullptr), seconds);

  // After the run: the monitor no longer runs, and no figure is served as live.
  for (int i = 0; i < 2; ++i) {
    std::string after = "\n" + scrape(exporters[i].port);
    EXPECT_EQ(metric(after, "zol2_monitor_running"), "0") << after;
    EXPECT_EQ(after.find("zol2_process_"), std::string::npos) << after;
    EXPECT_EQ(after.find("zol2_node_"), std::string::npos) << after;
  }
  if (!HasFailure()) remove_tree(f.root);
}

}  // namespace
