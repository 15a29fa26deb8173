// Series reading: one pass over the series, a line at a time, into per-node sums and the fixed
// time x node grid. No row is kept: a week of 100 nodes at a sample a minute (1.4 million rows)
// needs the same memory as an hour. Columns are found by their names in the header; one that is
// missing (an older series) reads as empty, which is unknown.
#include "report.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace jobmonitor::report {

namespace {

constexpr int32_t line_capacity = 1 << 16;  // longest line read whole; a longer one is skipped
constexpr int32_t max_fields = 64;

// The columns the report reads, by name.
enum Column : int32_t {
  col_time, col_sample, col_level, col_node, col_rank, col_image, col_processes, col_delta, col_interval,
  col_cores_busy, col_expected, col_memory, col_precise_busy, col_read, col_write, col_threads, col_waiting,
  col_node_memory, col_slurm, column_count
};
constexpr const char* column_names[column_count] = {
  "time_utc", "sample", "level", "node", "rank", "image_name", "processes", "cpu_delta_seconds", "interval_seconds",
  "cores_busy", "expected_cores", "memory_kib", "precise_cores_busy", "read_bytes", "write_bytes", "threads",
  "cores_waiting", "node_memory_kib", "slurm_job_id"};

// Splits line in place into fields (quotes removed, doubled quotes kept once); returns the count.
int32_t split_fields(char* line, char** fields) {
  int32_t n = 0;
  char* p = line;
  for (;;) {
    if (n == max_fields) return n;
    char* out = p;
    fields[n++] = out;
    if (*p == '"') {
      ++p;
      while (*p != '\0') {
        if (*p == '"' && p[1] == '"') {
          *out++ = '"';
          p += 2;
        } else if (*p == '"') {
          ++p;
          break;
        } else {
          *out++ = *p++;
        }
      }
      while (*p != '\0' && *p != ',') ++p;
    } else {
      while (*p != '\0' && *p != ',') *out++ = *p++;
    }
    char end = *p;
    *out = '\0';
    if (end == '\0') return n;
    ++p;
  }
}

// The field of column c, or "" when the series has no such column.
struct Row {
  char* fields[max_fields];
  int32_t count;
  const int32_t* index;  // column -> field, -1 missing
  const char* at(Column c) const {
    int32_t i = index[c];
    return i < 0 || i >= count ? "" : fields[i];
  }
  // The column's number; false when empty or not a number.
  bool number(Column c, double& value) const {
    const char* text = at(c);
    if (text[0] == '\0') return false;
    char* after = nullptr;
    value = std::strtod(text, &after);
    return after != text && *after == '\0' && std::isfinite(value);
  }
  int64_t whole(Column c) const {
    double v = 0.0;
    return number(c, v) ? static_cast<int64_t>(v) : -1;
  }
};

// The column of sample s, merging pairs of columns (and doubling the bucket) while it is beyond
// the grid: the cells keep their least share and every flag, the sums add.
int32_t column_of(RunGrid& g, int64_t s) {
  for (;;) {
    int64_t c = (s - 1) / g.bucket;
    if (c < max_columns) {
      if (c + 1 > g.columns) g.columns = static_cast<int32_t>(c + 1);
      return static_cast<int32_t>(c);
    }
    for (int32_t j = 0; j < max_columns / 2; ++j) {
      int32_t a = 2 * j, b = 2 * j + 1;
      for (int32_t k = 0; k < max_nodes; ++k) {
        float* cell = &g.share[static_cast<int64_t>(k) * max_columns];
        uint8_t* st = &g.state[static_cast<int64_t>(k) * max_columns];
        float low = cell[a];
        if (cell[b] >= 0.0f && (low < 0.0f || cell[b] < low)) low = cell[b];
        cell[j] = low;
        st[j] = static_cast<uint8_t>(st[a] | st[b]);
      }
      g.seen[j] = g.seen[a] + g.seen[b];
      g.lost[j] = g.lost[a] + g.lost[b];
      g.busy_seconds[j] = g.busy_seconds[a] + g.busy_seconds[b];
      g.expected_seconds[j] = g.expected_seconds[a] + g.expected_seconds[b];
      g.start_time[j] = g.start_time[a] >= 0 ? g.start_time[a] : g.start_time[b];
    }
    for (int32_t j = max_columns / 2; j < max_columns; ++j) {
      for (int32_t k = 0; k < max_nodes; ++k) {
        g.share[static_cast<int64_t>(k) * max_columns + j] = -1.0f;
        g.state[static_cast<int64_t>(k) * max_columns + j] = 0;
      }
      g.seen[j] = g.lost[j] = 0;
      g.busy_seconds[j] = g.expected_seconds[j] = 0.0;
      g.start_time[j] = -1;
    }
    g.bucket *= 2;
    g.columns = max_columns / 2;
  }
}

// A new sample number s at time t: counts the samples skipped before it as lost.
void begin_sample(Report& r, int64_t s, int64_t t) {
  SeriesFigures& f = r.series;
  int64_t previous = f.last_sample < 0 ? 0 : f.last_sample;
  for (int64_t lost = previous + 1; lost < s; ++lost) {
    r.grid.lost[column_of(r.grid, lost)] += 1;
    f.lost_samples += 1;
  }
  if (f.first_sample < 0) f.first_sample = s;
  f.last_sample = s;
  f.samples_seen += 1;
  int32_t c = column_of(r.grid, s);
  r.grid.seen[c] += 1;
  if (r.grid.start_time[c] < 0) r.grid.start_time[c] = t;
  if (t >= 0) {
    if (f.first_time < 0) f.first_time = t;
    f.last_time = t;
  }
}

// The share of expected cores busy of a row: precise where known, else the whole seconds' figure.
bool row_share(const Row& row, bool has_precise, double& busy, double& interval, double& expected, bool& precise) {
  if (!row.number(col_interval, interval) || interval <= 0.0) return false;
  if (!row.number(col_expected, expected) || expected <= 0.0) return false;
  precise = row.number(col_precise_busy, busy);
  if (!precise && (has_precise || !row.number(col_cores_busy, busy))) return false;
  return true;
}

void add_node_row(Report& r, const Row& row, int64_t t, int32_t c) {
  int64_t rank = row.whole(col_rank);
  if (rank < 0 || rank >= max_nodes) return;
  NodeRecord& n = r.nodes[rank];
  if (!n.seen) {
    n.seen = true;
    n.rank = static_cast<int32_t>(rank);
    std::snprintf(n.name, sizeof n.name, "%s", row.at(col_node));
    if (rank + 1 > r.series.node_count) r.series.node_count = static_cast<int32_t>(rank + 1);
  }
  uint8_t& state = r.grid.state[rank * max_columns + c];
  float& cell = r.grid.share[rank * max_columns + c];
  double expected = 0.0;
  if (row.number(col_expected, expected)) n.expected_cores = expected;
  int64_t memory = row.whole(col_memory);
  if (memory > n.peak_memory_kib) n.peak_memory_kib = memory;
  int64_t total = row.whole(col_node_memory);
  if (total > 0) n.node_memory_kib = total;
  int64_t threads = row.whole(col_threads);
  if (threads > n.peak_threads) n.peak_threads = threads;
  const Column io[2] = {col_read, col_write};
  int64_t* sums[2] = {&n.read_bytes, &n.write_bytes};
  int64_t* last[2] = {&n.last_read, &n.last_write};
  for (int32_t k = 0; k < 2; ++k) {
    int64_t now = row.whole(io[k]);
    if (now >= 0 && *last[k] >= 0) *sums[k] = (*sums[k] < 0 ? 0 : *sums[k]) + (now > *last[k] ? now - *last[k] : 0);
    *last[k] = now;  // a row without counters breaks the growth
  }
  int64_t processes = row.whole(col_processes);
  if (processes < 0) {
    state |= cell_no_listing;
    return;
  }
  if (processes == 0) {
    state |= cell_no_solver;
    return;
  }
  if (n.first_solver_time < 0) n.first_solver_time = t;
  n.last_solver_time = t;
  double busy = 0.0, interval = 0.0, precise_busy = 0.0, delta = 0.0;
  bool precise = false;
  if (!row_share(row, r.series.has_precise, busy, interval, expected, precise)) {
    state |= cell_not_measured;
    return;
  }
  state |= cell_measured;
  double share = busy / expected;
  if (cell < 0.0f || share < cell) cell = static_cast<float>(share);
  n.measured_seconds += interval;
  if (share < idle_share) {
    n.idle_seconds += interval;
    n.idle_busy_seconds += busy * interval;
  }
  if (share > oversubscribed_share) n.oversubscribed_seconds += interval;
  double waiting = 0.0;
  if (row.number(col_waiting, waiting)) {
    n.waiting_seconds += interval;
    n.waiting_core_seconds += waiting * interval;
  }
  if (!precise) return;
  n.sums.samples += 1;
  n.sums.seconds += interval;
  n.sums.busy_seconds += busy * interval;
  n.sums.expected_seconds += expected * interval;
  if (row.number(col_delta, delta) && row.number(col_precise_busy, precise_busy)) {
    n.delta_seconds += delta;
    n.precise_seconds += precise_busy * interval;
  }
}

void add_cluster_row(Report& r, const Row& row, int64_t t, int32_t c) {
  SeriesFigures& f = r.series;
  if (row.whole(col_processes) <= 0) return;
  f.solver_samples += 1;
  if (f.first_solver_time < 0) f.first_solver_time = t;
  f.last_solver_time = t;
  double busy = 0.0, interval = 0.0, expected = 0.0;
  bool precise = false;
  if (!row_share(row, f.has_precise, busy, interval, expected, precise)) return;
  f.measured_samples += 1;
  r.grid.busy_seconds[c] += busy * interval;
  r.grid.expected_seconds[c] += expected * interval;
  if (f.half_busy_time < 0) {
    if (busy >= slow_start_share * expected) {
      f.half_busy_time = t;
    } else {
      f.samples_before_half += 1;
    }
  }
  if (!precise) return;
  f.cluster.samples += 1;
  f.cluster.seconds += interval;
  f.cluster.busy_seconds += busy * interval;
  f.cluster.expected_seconds += expected * interval;
}

}  // namespace

bool read_series(const char* path, Report& r, FILE* messages) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(messages, "jobmonitor-report: cannot read the series %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::unique_ptr<char[]> line(new char[line_capacity]);
  int32_t index[column_count];
  for (int32_t& i : index) i = -1;
  if (std::fgets(line.get(), line_capacity, in) != nullptr) {
    line[std::strcspn(line.get(), "\r\n")] = '\0';
    char* fields[max_fields];
    int32_t count = split_fields(line.get(), fields);
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t c = 0; c < column_count; ++c) {
        if (std::strcmp(fields[k], column_names[c]) == 0) index[c] = k;
      }
    }
  }
  if (index[col_time] < 0 || index[col_sample] < 0 || index[col_level] < 0) {
    std::fprintf(messages, "jobmonitor-report: %s is not a series of the monitor: its first line names no "
                 "time_utc, sample and level columns\n", path);
    std::fclose(in);
    return false;
  }
  r.series.has_precise = index[col_precise_busy] >= 0;
  Row row{};
  row.index = index;
  bool skipping = false;  // inside a line longer than the buffer
  while (std::fgets(line.get(), line_capacity, in) != nullptr) {
    size_t length = std::strlen(line.get());
    bool whole_line = length > 0 && line[length - 1] == '\n';
    if (skipping || !whole_line) {
      skipping = !whole_line;
      if (!whole_line && std::feof(in)) r.series.torn_last_row = true;  // cut off: left out
      continue;
    }
    line[std::strcspn(line.get(), "\r\n")] = '\0';
    row.count = split_fields(line.get(), row.fields);
    int64_t s = row.whole(col_sample);
    if (s < 1) continue;
    r.series.rows += 1;
    int64_t t = parse_utc(row.at(col_time));
    if (s > r.series.last_sample) begin_sample(r, s, t);
    if (s < r.series.last_sample) continue;  // out of order: not ours to judge
    int32_t c = column_of(r.grid, s);
    const char* level = row.at(col_level);
    if (r.series.slurm_job_id[0] == '\0' && row.at(col_slurm)[0] != '\0') {
      std::snprintf(r.series.slurm_job_id, sizeof r.series.slurm_job_id, "%s", row.at(col_slurm));
    }
    if (std::strcmp(level, "node") == 0) {
      add_node_row(r, row, t, c);
    } else if (std::strcmp(level, "cluster") == 0) {
      add_cluster_row(r, row, t, c);
    }
  }
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) {
    std::fprintf(messages, "jobmonitor-report: cannot read the series %s: a read failed\n", path);
    return false;
  }
  if (r.series.samples_seen == 0) {
    std::fprintf(messages, "jobmonitor-report: the series %s holds no sample\n", path);
    return false;
  }
  return true;
}

}  // namespace jobmonitor::report
