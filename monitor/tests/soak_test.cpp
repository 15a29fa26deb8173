// Load: jobmonitor with 8 ranks on this machine, 100 listed solver processes per node, sampling
// without a pause (JOBMONITOR_ALLOW_NO_PAUSE=1) for at least 200 samples. One node lists 250
// processes, more than its report buffer holds, so that its report is cut at a whole line.
// Checked: every sample of the log complete (no line lost or torn), the cut report within its
// 25,600 bytes and ending with its last process, and the resident memory of every rank flat from
// the 10th sample on (VmRSS read from the real process table while the run goes on). Prints the
// figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "mpiexec_run.h"

namespace jobmonitor::e2e {
namespace {

constexpr int ranks = 8;
constexpr int listed = 100;          // processes on each node but the last
constexpr int listed_last = 250;     // processes on the last node: its report is cut
constexpr int wanted_samples = 200;
constexpr int flat_from_sample = 10;
constexpr long flat_tolerance_kb = 64;  // growth allowed from sample 10 on (16 pages)
constexpr int report_bytes = 25600;

std::string ip_of(int rank) { return "10.0.0." + std::to_string(rank + 1); }
int first_pid(int rank) { return 10000 * (rank + 1); }
int processes_of(int rank) { return rank == ranks - 1 ? listed_last : listed; }

// One node's block of a sample in the log: its process lines and separator.
struct Block {
  int rank = -1;
  std::vector<std::string> lines;  // process lines, without newline
  std::string separator;
};

// Reads the samples of the log: each a list of blocks in rank order. Returns false with a reason
// when a line is not where a complete log would have it.
bool read_samples(const std::string& log, std::vector<std::vector<Block>>& samples, std::string& reason) {
  static const std::regex process_line(R"(IP: +([0-9.]+) Image Name: ZOL2\.exe Type: ZOL2_WORKER PID: +([0-9]+) .*)");
  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    if (end == std::string::npos) {
      reason = "the log ends inside a line";
      return false;
    }
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  size_t i = 5;  // after the setting lines
  bool idle_lines = false;
  while (i < lines.size() && lines[i].rfind("Number of samples", 0) != 0) {
    if (lines[i].find("No ZOL2 jobs are currently running.") != std::string::npos) {
      if (!idle_lines) samples.emplace_back();
      idle_lines = true;
      ++i;
      continue;
    }
    Block block;
    std::smatch match;
    while (i < lines.size() && std::regex_match(lines[i], match, process_line)) {
      const int rank = std::stoi(match[1].str().substr(7)) - 1;
      if (block.rank >= 0 && rank != block.rank) break;
      block.rank = rank;
      block.lines.push_back(lines[i++]);
    }
    if (block.rank < 0 || i >= lines.size() || lines[i].empty() ||
        lines[i].find_first_not_of(lines[i][0]) != std::string::npos || (lines[i][0] != '-' && lines[i][0] != '=')) {
      reason = "line " + std::to_string(i + 1) + " is neither a process line nor the separator of its block";
      return false;
    }
    block.separator = lines[i++];
    if (!idle_lines && (samples.empty() || samples.back().back().rank >= block.rank)) samples.emplace_back();
    idle_lines = false;
    samples.back().push_back(block);
  }
  return true;
}

// Checks one block: PIDs in order (the last node's cut after a whole line), the first and last
// line forms, and the separator's length.
void check_block(const Block& b, int sample) {
  SCOPED_TRACE("sample " + std::to_string(sample) + ", node " + ip_of(b.rank));
  const int count = processes_of(b.rank);
  std::vector<int> pids;
  for (const auto& line : b.lines) pids.push_back(std::stoi(line.substr(line.find("PID:") + 4)));
  ASSERT_FALSE(pids.empty());
  EXPECT_EQ(pids.back(), first_pid(b.rank) + count - 1) << "the last process line is missing";
  for (size_t k = 0; k + 1 < pids.size(); ++k) EXPECT_EQ(pids[k], first_pid(b.rank) + static_cast<int>(k)) << "line lost";
  const std::string& last = b.lines.back();
  EXPECT_NE(b.lines.front().find(" HN: "), std::string::npos);
  EXPECT_NE(last.find(" mf: "), std::string::npos);
  const size_t cf = last.find(" cf: ");
  size_t report = 0;
  for (const auto& line : b.lines) report += line.size() + 1;
  report += b.separator.size() + 1 + 1;  // separator, its newline, the closing NUL
  if (b.separator[0] == '=') {
    ASSERT_NE(cf, std::string::npos);
    EXPECT_EQ(b.separator.size(), cf + 1 + 12) << "'=' run: last line with its newline plus cf_width 12";
  } else {
    EXPECT_EQ(cf, std::string::npos);
    EXPECT_EQ(b.separator.size(), last.size() + 1) << "'-' run: last line with its newline";
  }
  EXPECT_LE(report, static_cast<size_t>(report_bytes));
  if (count == listed) {
    EXPECT_EQ(pids.size(), static_cast<size_t>(listed)) << "a report that fits is never cut";
  }
}

TEST(Load, EightRanksSampleWithoutPauseWithFlatMemoryAndNoLostLines) {
  std::string node_list;
  for (int r = 0; r < ranks; ++r) node_list += ip_of(r) + " 2\n";
  const RunFolder f = make_run_folder("load", ranks, node_list);
  for (int r = 0; r < ranks; ++r) {
    for (int k = 0; k < processes_of(r); ++k) {
      put_process(f.node(r), first_pid(r) + k, k % 2 == 0 ? "ZOL2.exe" : "C:\\Program Files\\ZOL2.exe", 3600L * 1000 + k, 1234567 + k);
    }
  }
  const auto started = Clock::now();
  // A pause of 0 s is refused unless asked for: this run wants the most samples the steps allow.
  const pid_t run = start_mpiexec(f, std::vector<Rank>(ranks, Rank{{"JOBMONITOR_ALLOW_NO_PAUSE=1"}}), {"0", "2", "6"});

  // Watch the run: completed samples (one '=' line each while every node lists) and each rank's VmRSS.
  std::vector<pid_t> pids;
  std::vector<long> at_flat_start(ranks, -1), highest(ranks, -1), at_end(ranks, -1);
  int samples = 0;
  Clock::time_point sampling_started{};
  while (Clock::now() < started + std::chrono::minutes(10) && samples < wanted_samples) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pids.empty() || std::count(pids.begin(), pids.end(), -1) > 0) pids = rank_processes(f, ranks);
    const int now = count_lines_starting(read_file(f.log()), "=");
    if (now > 0 && samples == 0) sampling_started = Clock::now();
    samples = now;
    if (samples < flat_from_sample) continue;
    for (int r = 0; r < ranks; ++r) {
      const long kb = pids[r] > 0 ? resident_kb(pids[r]) : -1;
      if (kb < 0) continue;
      if (at_flat_start[r] < 0) at_flat_start[r] = kb;
      highest[r] = std::max(highest[r], kb);
      at_end[r] = kb;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - sampling_started).count();
  // Every node idle: each process table is swapped for an empty one (a table that cannot be read
  // would be a node without a listing, which never ends the run).
  for (int r = 0; r < ranks; ++r) {
    std::rename(f.node(r).c_str(), (f.node(r) + ".done").c_str());
    mkdir(f.node(r).c_str(), 0755);
  }
  const int status = wait_for_exit(run, Clock::now() + std::chrono::minutes(2));
  ASSERT_EQ(status, 0) << read_file(f.root + "/errors.txt");

  std::printf("load: %d ranks, %d samples in %.1f s (%.1f samples/s) after the start-up pause\n", ranks, samples, seconds,
              samples / seconds);
  bool flat = true;
  for (int r = 0; r < ranks; ++r) {
    std::printf("load: rank %d VmRSS at sample %d %ld kB, highest after %ld kB, at sample %d %ld kB\n", r, flat_from_sample,
                at_flat_start[r], highest[r], samples, at_end[r]);
    EXPECT_GE(at_flat_start[r], 0) << "rank " << r << " was never measured";
    EXPECT_LE(highest[r] - at_flat_start[r], flat_tolerance_kb) << "rank " << r << " grew";
    flat = flat && highest[r] - at_flat_start[r] <= flat_tolerance_kb;
  }
  std::printf("load: resident memory flat from sample %d on (within %ld kB): %s\n", flat_from_sample, flat_tolerance_kb,
              flat ? "yes" : "NO");

  const std::string log = read_file(f.log());
  const std::string console = read_file(f.console());
  std::vector<std::vector<Block>> in_log;
  std::string reason;
  ASSERT_TRUE(read_samples(log, in_log, reason)) << reason;
  int full = 0;
  for (size_t s = 0; s < in_log.size() && in_log[s].size() == ranks; ++s) {
    ++full;
    for (int r = 0; r < ranks; ++r) {
      EXPECT_EQ(in_log[s][r].rank, r);
      check_block(in_log[s][r], static_cast<int>(s) + 1);
    }
    if (HasFailure()) break;
  }
  std::printf("load: %d complete samples in the log, %zu with idle nodes after them; the last node's report cut at %zu of %d lines\n",
              full, in_log.size() - full, in_log.empty() ? 0 : in_log[0].back().lines.size(), listed_last);
  EXPECT_GE(full, wanted_samples);
  for (size_t s = full; s < in_log.size(); ++s) {
    for (const Block& b : in_log[s]) check_block(b, static_cast<int>(s) + 1);  // the last samples, nodes going idle
  }
  EXPECT_NE(log.find("Number of samples "), std::string::npos);
  EXPECT_NE(console.find(log), std::string::npos) << "the console shows every line of the log";
  if (!HasFailure()) remove_tree(f.root);
}

}  // namespace
}  // namespace jobmonitor::e2e
