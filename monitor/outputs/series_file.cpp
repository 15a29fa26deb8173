// Series file: rank 0 writes every sample as rows of a tidy CSV beside the log, one row per listed
// process, per node and for the cluster, and flushes them before the pause, so that a run that is
// killed keeps every sample it finished. Each run gets a file of its own, named by its start time.
#include "monitor.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace jobmonitor {

static_assert(path_size == platform::path_capacity, "paths in the Monitor are platform paths");

constexpr int32_t stem_tries = 99;      // files of one start second: <stamp>, <stamp>_2 ... <stamp>_99
constexpr int32_t csv_text_size = 80;   // bytes of one text value of a row, quotes included

void format_figure(double value, char (&out)[figure_size]) {
  out[0] = '\0';
  if (!std::isfinite(value)) return;
  // The shortest of 15, 16 or 17 significant digits that reads back as the same double, so a
  // reader who rounds it as "%5.2f" gets what the log prints.
  std::snprintf(out, sizeof out, "%.15g", value);
  if (std::strtod(out, nullptr) == value) return;
  std::snprintf(out, sizeof out, "%.16g", value);
  if (std::strtod(out, nullptr) == value) return;
  std::snprintf(out, sizeof out, "%.17g", value);
}

void format_utc(const platform::UtcTime& t, char (&out)[figure_size]) {
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void csv_value(const char* text, char* out, int32_t capacity) {
  bool quoted = std::strpbrk(text, ",\"") != nullptr;
  int32_t n = 0;
  int32_t room = capacity - 1 - (quoted ? 2 : 0);  // the NUL and the quotes
  if (quoted) out[n++] = '"';
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    int32_t width = c == '"' ? 2 : 1;
    if (n - (quoted ? 1 : 0) + width > room) break;
    if (c == '"') out[n++] = '"';
    out[n++] = (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  if (quoted) out[n++] = '"';
  out[n] = '\0';
}

const char* role_name(const TypePlan& plan, int32_t type) {
  const char* label = plan.labels[type < 0 || type > 2 ? 2 : type];
  while (*label == ' ') ++label;
  return label;
}

// Says once on stderr that the series cannot be written, with the reason.
static void note_series_failure(Monitor& m, const char* what) {
  if (m.series.failed != 0) return;
  m.series.failed = 1;
  warn("jobmonitor: the series %s %s: %s; the run goes on, its series is incomplete\n", m.series.path, what,
       std::strerror(errno));
}

// Creates zol2_monitor_<stamp>.csv, or <stamp>_2 ... when an earlier run of the same second left
// one, and keeps the names of it and of its summary file. False when none can be created.
static bool create_series_file(Monitor& m) {
  char stamp[figure_size];
  const platform::UtcTime& t = m.series.run_start;
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  for (int32_t k = 1; k <= stem_tries; ++k) {
    char name[figure_size * 2];
    char csv[path_size];
    char json[path_size];
    if (k == 1) {
      std::snprintf(name, sizeof name, "zol2_monitor_%s", stamp);
    } else {
      std::snprintf(name, sizeof name, "zol2_monitor_%s_%d", stamp, k);
    }
    char file_name[figure_size * 2 + 8];
    std::snprintf(file_name, sizeof file_name, "%s.csv", name);
    if (!platform::data_file_path(file_name, csv)) break;
    std::snprintf(file_name, sizeof file_name, "%s.json", name);
    if (!platform::data_file_path(file_name, json)) break;
    m.series.file = platform::create_new_file(csv);
    if (m.series.file != nullptr) {
      std::memcpy(m.series.path, csv, sizeof csv);
      std::memcpy(m.summary.path, json, sizeof json);
      return true;
    }
    if (errno != EEXIST) {
      warn("jobmonitor: the series %s cannot be created: %s; the run goes on without series and summary files\n", csv,
           std::strerror(errno));
      return false;
    }
  }
  warn("jobmonitor: no new series file for the start time %s can be named beside the log; the run goes on without "
       "series and summary files\n",
       stamp);
  return false;
}

void open_series_file(Monitor& m) {
  if (m.rank != 0) return;
  m.all_figures = std::make_unique<NodeFigures[]>(m.size);
  m.summary.node_stats = std::make_unique<FigureStats[]>(m.size);
  for (int32_t i = 0; i < m.size; ++i) m.summary.node_stats[i] = no_figure_stats;
  m.summary.cluster_stats = no_figure_stats;
  for (auto& s : m.summary.role_stats) s = no_figure_stats;
  m.summary.node_waits = std::make_unique<WaitStats[]>(m.size);
  m.summary.cluster_waits = WaitStats{};
  platform::utc_now(m.series.run_start);
  if (!create_series_file(m)) return;
  std::setvbuf(m.series.file, nullptr, _IONBF, 0);  // what a write could not take is known at once
  std::fprintf(m.series.file,
               "time_utc,sample,level,node,rank,pid,role,image_name,processes,cpu_seconds,cpu_delta_seconds,"
               "interval_seconds,cores_busy,expected_cores,memory_kib,precise_cpu_seconds,precise_cores_busy,"
               "read_bytes,write_bytes,threads,cores_waiting,node_memory_kib,monitor_cpu_seconds,monitor_memory_kib%s\n",
               m.slurm_job_id[0] != '\0' ? ",slurm_job_id" : "");
  if (std::fflush(m.series.file) != 0) note_series_failure(m, "cannot be written");
}

// Writes the last column of every row into out: ",<job id>" in a Slurm job, else nothing.
static void job_column(const Monitor& m, char (&out)[figure_size]) {
  std::snprintf(out, sizeof out, "%s%s", m.slurm_job_id[0] != '\0' ? "," : "", m.slurm_job_id);
}

// Writes a count into out, or nothing when it is negative (unknown).
static void format_count(int64_t value, char (&out)[figure_size]) {
  out[0] = '\0';
  if (value >= 0) std::snprintf(out, sizeof out, "%lld", static_cast<long long>(value));
}

// Writes a figure into out, or nothing when it is negative (unknown, not measured).
static void format_known(double value, char (&out)[figure_size]) {
  out[0] = '\0';
  if (value >= 0.0) format_figure(value, out);
}

// Writes the five columns of the system's own figures, each preceded by its comma, into out.
static void detail_columns(double cpu, double busy, int64_t read, int64_t written, int64_t threads,
                           char (&out)[5 * figure_size + 8]) {
  char a[figure_size], b[figure_size], c[figure_size], d[figure_size], e[figure_size];
  format_known(cpu, a);
  format_known(busy, b);
  format_count(read, c);
  format_count(written, d);
  format_count(threads, e);
  std::snprintf(out, sizeof out, ",%s,%s,%s,%s,%s", a, b, c, d, e);
}

// Writes the four columns of waiting and cost, each preceded by its comma, into out: cores waiting,
// the node's memory, the monitor's CPU seconds and memory (each empty when negative, unknown).
static void wait_columns(double waiting, int64_t node_memory, double monitor_cpu, int64_t monitor_memory,
                         char (&out)[4 * figure_size + 8]) {
  char a[figure_size], b[figure_size], c[figure_size], d[figure_size];
  format_known(waiting, a);
  format_count(node_memory, b);
  format_known(monitor_cpu, c);
  format_count(monitor_memory, d);
  std::snprintf(out, sizeof out, ",%s,%s,%s,%s", a, b, c, d);
}

// Writes the rows of rank i's processes and its node row.
static void write_node_rows(Monitor& m, const char* time, int32_t i) {
  char job[figure_size];
  job_column(m, job);
  char details[5 * figure_size + 8];
  char waits[4 * figure_size + 8];
  const NodeFigures& f = m.all_figures[i];
  const char* node = m.host_table[i];
  char cpu[figure_size], dt[figure_size], st[figure_size], busy[figure_size];
  format_figure(f.st, st);  // the node's ST, on each of its rows
  for (int32_t k = 0; k < f.stored; ++k) {
    const ProcessFigures& p = f.processes[k];
    char image[csv_text_size];
    char memory[figure_size] = "";
    csv_value(p.image_name, image, sizeof image);
    format_figure(p.cpu_seconds, cpu);
    format_figure(p.dt, dt);
    format_figure(p.pf, busy);
    if (p.memory_kib >= 0) std::snprintf(memory, sizeof memory, "%lld", static_cast<long long>(p.memory_kib));
    detail_columns(p.precise_cpu_seconds, p.precise_pf, p.read_bytes, p.write_bytes, p.threads, details);
    wait_columns(p.cores_waiting, -1, -1.0, -1, waits);
    std::fprintf(m.series.file, "%s,%d,process,%s,%d,%d,%s,%s,,%s,%s,%s,%s,%d,%s%s%s%s\n", time, m.sample_number,
                 node, i, p.pid, role_name(m.type_plan, p.type), image, cpu, dt, st, busy, p.expected_cores, memory,
                 details, waits, job);
  }
  if (f.line_count < 1) {
    // No figures without a listed process; no count either without a listing.
    if (f.line_count == failed_listing) {
      std::fprintf(m.series.file, "%s,%d,node,%s,%d,,,,,,,,,%d,,,,,,,,,,%s\n", time, m.sample_number, node, i,
                   f.expected_cores, job);
    } else {
      std::fprintf(m.series.file, "%s,%d,node,%s,%d,,,,0,,,,,%d,,,,,,,,,,%s\n", time, m.sample_number, node, i,
                   f.expected_cores, job);
    }
    return;
  }
  format_figure(f.cpu_seconds, cpu);
  format_figure(f.node_total, dt);
  format_figure(f.mf, busy);
  bool known = f.details > 0;
  detail_columns(known ? f.precise_cpu_seconds : -1.0, f.precise_mf, f.read_bytes, f.write_bytes,
                 known ? f.threads : -1, details);
  wait_columns(f.cores_waiting, f.cost.node_memory_kib, f.cost.cpu_seconds, f.cost.memory_kib, waits);
  std::fprintf(m.series.file, "%s,%d,node,%s,%d,,,,%d,%s,%s,%s,%s,%d,%lld%s%s%s\n", time, m.sample_number, node, i,
               f.line_count, cpu, dt, st, busy, f.expected_cores, static_cast<long long>(f.memory_kib), details, waits,
               job);
}

// The cluster's sums of the nodes' waiting and cost figures of one sample; each -1 when no node has one.
struct CostSums {
  double cores_waiting;         // sum of the nodes' cores waiting (8 bytes)
  int64_t node_memory_kib;      // sum of the nodes' total memory, KiB (8 bytes)
  double monitor_cpu_seconds;   // sum of the monitor ranks' CPU seconds (8 bytes)
  int64_t monitor_memory_kib;   // sum of their resident memory, KiB (8 bytes)
};

// Sums a known (non-negative) value into sum, which is -1 while nothing was added.
template <typename T>
static void add_known(T value, T& sum) {
  if (value >= 0) sum = (sum < 0 ? 0 : sum) + value;
}

// Writes the cluster row: the counts and sums of the nodes that list processes, and the cluster
// factor of the report that carries it; when no report carries one (the node due to print it
// lists nothing) or its node is in its first sample while others measured, the same sum made of
// the measured nodes' figures. Bytes read and written are the sums of the nodes that know them,
// empty when none does.
static void write_cluster_row(Monitor& m, const char* time) {
  int32_t processes = 0;
  double cpu_seconds = 0.0;
  int64_t memory = 0;
  double precise_cpu = 0.0;
  int64_t read = -1, written = -1, threads = 0, details = 0;  // bytes: -1 while no node knows them
  CostSums sums{-1.0, -1, -1.0, -1};
  for (int32_t i = 0; i < m.size; ++i) {
    const NodeFigures& f = m.all_figures[i];
    if (f.line_count < 1) continue;
    processes += f.line_count;
    cpu_seconds += f.cpu_seconds;
    memory += f.memory_kib;
    precise_cpu += f.precise_cpu_seconds;
    if (f.read_bytes >= 0) read = (read < 0 ? 0 : read) + f.read_bytes;
    if (f.write_bytes >= 0) written = (written < 0 ? 0 : written) + f.write_bytes;
    threads += f.threads;
    details += f.details;
    add_known(f.cores_waiting, sums.cores_waiting);
    add_known(f.cost.node_memory_kib, sums.node_memory_kib);
    add_known(f.cost.cpu_seconds, sums.monitor_cpu_seconds);
    add_known(f.cost.memory_kib, sums.monitor_memory_kib);
  }
  int32_t expected = active_expected_cores(m);
  char cpu[figure_size] = "", dt[figure_size] = "", st[figure_size] = "", busy[figure_size] = "";
  char memory_text[figure_size] = "";
  if (processes > 0) {
    format_figure(cpu_seconds, cpu);
    std::snprintf(memory_text, sizeof memory_text, "%lld", static_cast<long long>(memory));
  }
  ClusterFigures c = cluster_figures(m);
  if (c.from_report != 0 || c.measured != 0) {
    format_figure(c.cluster_total, dt);
    format_figure(c.st, st);
    format_figure(c.cf, busy);
  }
  char detail_text[5 * figure_size + 8];
  bool known = details > 0;
  detail_columns(known ? precise_cpu : -1.0, c.precise_cf, read, written, known ? threads : -1, detail_text);
  char waits[4 * figure_size + 8];
  wait_columns(sums.cores_waiting, sums.node_memory_kib, sums.monitor_cpu_seconds, sums.monitor_memory_kib, waits);
  char job[figure_size];
  job_column(m, job);
  std::fprintf(m.series.file, "%s,%d,cluster,,,,,,%d,%s,%s,%s,%s,%d,%s%s%s%s\n", time, m.sample_number, processes,
               cpu, dt, st, busy, expected, memory_text, detail_text, waits, job);
}

void write_series_sample(Monitor& m) {
  if (m.rank != 0 || m.series.file == nullptr) return;
  begin_whole_sample(m.series.file, m.series.guard);
  char time[figure_size];
  format_utc(m.sample_time, time);
  for (int32_t i = 0; i < m.size; ++i) write_node_rows(m, time, i);
  write_cluster_row(m, time);
  note_written(m.series.file, std::fflush(m.series.file) == 0, m.series.guard);
  end_whole_sample(m.series.file, m.series.guard, "series", m.series.path, m.sample_number);
}

void close_series_file(Monitor& m) {
  if (m.series.file == nullptr) return;
  if (std::fclose(m.series.file) != 0) note_series_failure(m, "cannot be closed");
  m.series.file = nullptr;
}

}  // namespace jobmonitor
