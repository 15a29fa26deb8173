// Run summary file: rank 0 gathers, sample by sample, how busy each node, each process role and the
// cluster kept their cores and how much memory they held, and writes it at the end of the run as
// zol2_monitor_<stamp>.json beside the series. Only measured samples (ST > 0) count for the cores
// busy: the first sample of a node, and its first after a pause in its listing, measure nothing.
#include "monitor.h"

#include <cerrno>
#include <cstring>

namespace jobmonitor {

constexpr int32_t role_count = 3;  // the types of the type_plan

void add_busy_figure(FigureStats& s, double busy, double expected) {
  if (s.samples == 0 || busy < s.busy_min) s.busy_min = busy;
  if (s.samples == 0 || busy > s.busy_max) s.busy_max = busy;
  s.samples += 1;
  s.busy_sum += busy;
  s.expected_sum += expected;
}

void add_memory_figure(FigureStats& s, int64_t kib) {
  if (kib > s.peak_memory_kib) s.peak_memory_kib = kib;
}

void add_precise_figures(FigureStats& s, double precise_busy, int64_t read_delta, int64_t write_delta) {
  if (precise_busy >= 0.0) {
    s.precise_busy_sum += precise_busy;
    s.precise_samples += 1;
  }
  // Bytes stay unknown (-1) until a sample measures some.
  if (read_delta >= 0) s.read_bytes = (s.read_bytes < 0 ? 0 : s.read_bytes) + read_delta;
  if (write_delta >= 0) s.write_bytes = (s.write_bytes < 0 ? 0 : s.write_bytes) + write_delta;
}

void add_wait_figure(WaitStats& s, double waiting) {
  s.sum += waiting;
  s.samples += 1;
}

void add_sample_to_summary(Monitor& m) {
  if (m.rank != 0) return;
  if (m.active_count > 0) m.summary.solver_samples += 1;
  double role_busy[role_count] = {};
  double role_expected[role_count] = {};
  int64_t role_memory[role_count] = {};
  bool role_listed[role_count] = {};
  bool role_measured[role_count] = {};
  double role_precise[role_count] = {};
  bool role_precise_measured[role_count] = {};
  int64_t cluster_memory = 0;
  int64_t cluster_read = -1;     // -1 while no node measured its bytes
  int64_t cluster_written = -1;
  int32_t cluster_processes = 0;
  double cluster_waiting = -1.0;  // -1 while no node measured its wait
  for (int32_t i = 0; i < m.size; ++i) {
    const NodeFigures& f = m.all_figures[i];
    if (f.line_count < 1) continue;
    if (f.cores_waiting >= 0.0) {
      add_wait_figure(m.summary.node_waits[i], f.cores_waiting);
      cluster_waiting = (cluster_waiting < 0.0 ? 0.0 : cluster_waiting) + f.cores_waiting;
    }
    add_memory_figure(m.summary.node_stats[i], f.memory_kib);
    if (f.st > 0.0) add_busy_figure(m.summary.node_stats[i], f.mf, f.expected_cores);
    add_precise_figures(m.summary.node_stats[i], f.precise_mf, f.read_delta, f.write_delta);
    add_efficiency_figure(m.summary.node_stats[i], f.line_count, f.st, f.precise_mf, f.expected_cores);
    if (f.read_delta >= 0) cluster_read = (cluster_read < 0 ? 0 : cluster_read) + f.read_delta;
    if (f.write_delta >= 0) cluster_written = (cluster_written < 0 ? 0 : cluster_written) + f.write_delta;
    cluster_memory += f.memory_kib;
    cluster_processes += f.line_count;
    for (int32_t k = 0; k < f.stored; ++k) {
      const ProcessFigures& p = f.processes[k];
      int32_t r = p.type < 0 || p.type >= role_count ? role_count - 1 : p.type;
      role_listed[r] = true;
      if (p.memory_kib > 0) role_memory[r] += p.memory_kib;
      if (f.st <= 0.0) continue;
      if (p.precise_pf >= 0.0) {
        role_precise[r] += p.precise_pf;
        role_precise_measured[r] = true;
      }
      role_measured[r] = true;
      role_busy[r] += p.pf;
      role_expected[r] += p.expected_cores;
    }
  }
  // The cluster in every sample in which some node measured its processes, whether or not a
  // report carries the cluster factor.
  ClusterFigures c = cluster_figures(m);
  if (c.measured != 0) add_busy_figure(m.summary.cluster_stats, c.cf, active_expected_cores(m));
  if (cluster_waiting >= 0.0) add_wait_figure(m.summary.cluster_waits, cluster_waiting);
  add_precise_figures(m.summary.cluster_stats, c.precise_cf, cluster_read, cluster_written);
  // The job's efficiency, from the cluster row's figures as the series writes them.
  if (c.from_report != 0 || c.measured != 0) {
    add_efficiency_figure(m.summary.cluster_stats, cluster_processes, c.st, c.precise_cf, active_expected_cores(m));
  }
  if (m.active_count > 0) add_memory_figure(m.summary.cluster_stats, cluster_memory);
  for (int32_t r = 0; r < role_count; ++r) {
    if (role_listed[r]) add_memory_figure(m.summary.role_stats[r], role_memory[r]);
    if (role_measured[r]) add_busy_figure(m.summary.role_stats[r], role_busy[r], role_expected[r]);
    if (role_precise_measured[r]) add_precise_figures(m.summary.role_stats[r], role_precise[r], -1, -1);  // bytes: per node
  }
}

// Writes a byte count of the summary into out: null when it is unknown (negative).
static void format_bytes(int64_t bytes, char (&out)[figure_size]) {
  std::snprintf(out, sizeof out, "null");
  if (bytes >= 0) std::snprintf(out, sizeof out, "%lld", static_cast<long long>(bytes));
}

// Writes the figures of s as JSON members after an object's opening members, then the members
// more (each after ", "), with_efficiency the efficiency object last, and closes the object; null
// where s has no measured sample (and the efficiency also where no core was expected).
static void write_stats(FILE* out, const FigureStats& s, const char* more, bool with_efficiency) {
  char mean[figure_size] = "null", low[figure_size] = "null", high[figure_size] = "null";
  char expected[figure_size] = "null", efficiency[figure_size] = "null", memory[figure_size] = "null";
  if (s.samples > 0) {
    format_figure(s.busy_sum / s.samples, mean);
    format_figure(s.busy_min, low);
    format_figure(s.busy_max, high);
    format_figure(s.expected_sum / s.samples, expected);
    if (s.expected_sum > 0.0) format_figure(100.0 * s.busy_sum / s.expected_sum, efficiency);
  }
  if (s.peak_memory_kib >= 0) std::snprintf(memory, sizeof memory, "%lld", static_cast<long long>(s.peak_memory_kib));
  char precise[figure_size] = "null";
  if (s.precise_samples > 0) format_figure(s.precise_busy_sum / s.precise_samples, precise);
  char read[figure_size], written[figure_size];
  format_bytes(s.read_bytes, read);
  format_bytes(s.write_bytes, written);
  std::fprintf(out,
               "\"samples\": %d, \"mean_cores_busy\": %s, \"min_cores_busy\": %s, \"max_cores_busy\": %s, "
               "\"expected_cores\": %s, \"efficiency_percent\": %s, \"peak_memory_kib\": %s, "
               "\"precise_samples\": %d, \"precise_mean_cores_busy\": %s, \"read_bytes\": %s, \"write_bytes\": %s%s",
               s.samples, mean, low, high, expected, efficiency, memory, s.precise_samples, precise, read, written, more);
  if (with_efficiency) {
    std::fprintf(out, ", \"efficiency\": ");
    write_efficiency_object(out, s);
  }
  std::fprintf(out, "}");
}

constexpr int32_t members_size = 256;  // bytes of the waiting and cost members of one item

// Writes the mean of w into out, or null when it measured no sample.
static void format_wait_mean(const WaitStats& w, char (&out)[figure_size]) {
  std::snprintf(out, sizeof out, "%s", "null");
  if (w.samples > 0) format_figure(w.sum / w.samples, out);
}

// Writes a count into out, or null when it is negative (unknown).
static void format_known_count(int64_t value, char (&out)[figure_size]) {
  std::snprintf(out, sizeof out, "%s", "null");
  if (value >= 0) std::snprintf(out, sizeof out, "%lld", static_cast<long long>(value));
}

// The members of node i after its statistics: its memory, the monitor rank's own CPU seconds over
// the run and peak memory (gathered at the end), and the mean of its cores waiting.
static void node_members(const Monitor& m, int32_t i, char (&out)[members_size]) {
  MonitorCost c{-1.0, -1, -1, -1};
  if (m.summary.node_costs != nullptr) c = m.summary.node_costs[i];
  char memory[figure_size], cpu[figure_size] = "null", peak[figure_size], waiting[figure_size];
  format_known_count(c.node_memory_kib, memory);
  if (c.cpu_seconds >= 0.0) format_figure(c.cpu_seconds, cpu);
  format_known_count(c.peak_memory_kib, peak);
  format_wait_mean(m.summary.node_waits != nullptr ? m.summary.node_waits[i] : WaitStats{}, waiting);
  std::snprintf(out, sizeof out,
                ", \"node_memory_kib\": %s, \"monitor_cpu_seconds\": %s, \"monitor_peak_memory_kib\": %s, "
                "\"mean_cores_waiting\": %s",
                memory, cpu, peak, waiting);
}

// The members of the cluster after its statistics: the mean of its cores waiting and the sum of
// the nodes' memory over the nodes that have one.
static void cluster_members(const Monitor& m, char (&out)[members_size]) {
  int64_t sum = -1;
  for (int32_t i = 0; m.summary.node_costs != nullptr && i < m.size; ++i) {
    if (m.summary.node_costs[i].node_memory_kib >= 0) sum = (sum < 0 ? 0 : sum) + m.summary.node_costs[i].node_memory_kib;
  }
  char memory[figure_size], waiting[figure_size];
  format_known_count(sum, memory);
  format_wait_mean(m.summary.cluster_waits, waiting);
  std::snprintf(out, sizeof out, ", \"mean_cores_waiting\": %s, \"node_memory_kib\": %s", waiting, memory);
}

// The name of a stop signal for the summary file.
static const char* end_reason(int32_t signal_number) {
  switch (signal_number) {
    case 0: return "solver_ended";
    case 2: return "SIGINT";
    case 15: return "SIGTERM";
    case 21: return "CTRL_BREAK";
    default: return "signal";
  }
}

void write_run_summary_file(Monitor& m) {
  if (m.rank != 0 || m.summary.path[0] == '\0') return;
  platform::UtcTime end{};
  platform::utc_now(end);
  char start_text[figure_size], end_text[figure_size];
  format_utc(m.series.run_start, start_text);
  format_utc(end, end_text);
  FILE* out = platform::create_new_file(m.summary.path);
  if (out == nullptr) {
    warn("jobmonitor: the summary %s cannot be created: %s\n", m.summary.path, std::strerror(errno));
    return;
  }
  std::fprintf(out, "{\n  \"start_utc\": \"%s\",\n  \"end_utc\": \"%s\",\n  \"samples\": %d,\n  \"solver_samples\": %d,\n",
               start_text, end_text, m.sample_number, m.summary.solver_samples);
  std::fprintf(out, "  \"ended_by\": \"%s\",\n", m.silent_end != 0 ? "node_not_listing" : end_reason(m.stop_signal));
  if (m.slurm_job_id[0] != '\0') std::fprintf(out, "  \"slurm_job_id\": \"%s\",\n", m.slurm_job_id);
  std::fprintf(out,
               "  \"settings\": {\"sleep_ms\": %d, \"procs_per_node\": %d, \"cores_per_proc\": %d, \"kill_wuauserv\": %d, "
               "\"rad_geom\": %d},\n",
               m.settings.sleep_ms, m.settings.procs_per_node, m.settings.cores_per_proc, m.settings.kill_wuauserv,
               m.settings.rad_geom);
  std::fprintf(out, "  \"efficiency\": ");
  write_efficiency_object(out, m.summary.cluster_stats);
  std::fprintf(out, ",\n  \"cluster\": {");
  char members[members_size];
  cluster_members(m, members);
  write_stats(out, m.summary.cluster_stats, members, true);
  std::fprintf(out, ",\n  \"nodes\": [");
  for (int32_t i = 0; i < m.size; ++i) {
    std::fprintf(out, "%s\n    {\"node\": \"%s\", \"rank\": %d, ", i == 0 ? "" : ",", m.host_table[i], i);
    node_members(m, i, members);
    write_stats(out, m.summary.node_stats[i], members, true);
  }
  std::fprintf(out, "\n  ],\n  \"roles\": [");
  bool first = true;
  for (int32_t r = 0; r < role_count; ++r) {
    if (m.summary.role_stats[r].peak_memory_kib < 0 && m.summary.role_stats[r].samples == 0) continue;  // never listed
    std::fprintf(out, "%s\n    {\"role\": \"%s\", ", first ? "" : ",", role_name(m.type_plan, r));
    write_stats(out, m.summary.role_stats[r], "", false);
    first = false;
  }
  std::fprintf(out, "\n  ]\n}\n");
  if (!platform::finish_output_file(out, m.summary.path, true)) {
    warn("jobmonitor: the summary %s cannot be written: %s\n", m.summary.path, std::strerror(errno));
    return;
  }
  m.summary.written = 1;
}

}  // namespace jobmonitor
