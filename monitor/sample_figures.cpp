// Sample figures: the numbers behind each node's report block, kept as the rows are read and
// brought to rank 0 once per sample, for the series, the summary file and the metrics. The
// figures are the very doubles the report lines print, so the files agree with the log.
#include "monitor.h"

#include <mpi.h>

#include <cstddef>
#include <cstring>

namespace jobmonitor {

constexpr int figures_tag = 1;  // tag of the figures message; the report exchange uses tag 0

static_assert(sizeof(ProcessFigures) == 136, "ProcessFigures is sent as bytes: no hidden padding");
static_assert(sizeof(NodeFigures) == 184 + series_processes * sizeof(ProcessFigures),
              "NodeFigures is sent as bytes: no hidden padding");

// Sets the sums of a node's listed processes to none.
static void clear_node_sums(NodeFigures& f) {
  f.cpu_seconds = 0.0;
  f.memory_kib = 0;
  f.precise_cpu_seconds = 0.0;
  f.precise_node_total = 0.0;
  f.precise_mf = -1.0;
  f.read_bytes = -1;
  f.write_bytes = -1;
  f.read_delta = -1;
  f.write_delta = -1;
  f.threads = 0;
  f.details = 0;
  f.wait_total = 0.0;
  f.cores_waiting = -1.0;
}

void begin_sample_figures(Monitor& m) {
  m.sample_number += 1;
  m.cf_appended = 0;
  m.cf = 0.0;
  m.own_figures.stored = 0;
  clear_node_sums(m.own_figures);
}

int64_t memory_kib(const char* mem_text) {
  // The task list groups digits with the locale's separator (a comma, a dot, a blank): every digit
  // counts, whatever stands between them.
  int64_t kib = 0;
  bool any = false;
  for (const char* p = mem_text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') continue;
    if (kib < INT64_C(1) << 50) kib = kib * 10 + (*p - '0');  // beyond stays as it is: no overflow
    any = true;
  }
  return any ? kib : -1;
}

// Adds a known count (not negative) to sum, which is -1 while no count is known.
static void add_known_count(int64_t count, int64_t& sum) {
  if (count >= 0) sum = (sum < 0 ? 0 : sum) + count;
}

// Growth of a byte counter from last to now, added to sum (-1 while none is known); nothing when
// either is unknown or it fell.
static void add_counter_growth(int64_t last, int64_t now, int64_t& sum) {
  if (last >= 0 && now >= last) add_known_count(now - last, sum);
}

// Fills p's cores waiting from the run-queue wait wait_seconds of the process in pid-table slot
// slot, when it was read in the previous sample as well (previous) and the sample has an interval;
// adds its growth to the node's wait_total.
static void note_wait_figures(const Monitor& m, int32_t slot, bool previous, double wait_seconds, ProcessFigures& p,
                              NodeFigures& f) {
  double last = m.pid_table.last_wait_seconds[slot];
  if (!previous || m.st <= 0.0 || wait_seconds < 0.0 || last < 0.0 || wait_seconds < last) return;
  p.cores_waiting = (wait_seconds - last) / m.st;
  f.wait_total += wait_seconds - last;
  if (f.cores_waiting < 0.0) f.cores_waiting = 0.0;  // measured: completed in share_sample_figures
}

// Fills p's precise figures from what the system keeps of process pid, against its readings of
// the previous sample in the pid table; adds them to the node's sums f. Only a process read in
// the previous sample as well, and a sample with an interval, is measured.
static void note_precise_figures(Monitor& m, int32_t pid, ProcessFigures& p, NodeFigures& f) {
  p.precise_cpu_seconds = -1.0;
  p.precise_dt = -1.0;
  p.precise_pf = -1.0;
  p.read_bytes = -1;
  p.write_bytes = -1;
  p.threads = -1;
  p.unused_tail = 0;
  p.cores_waiting = -1.0;
  platform::ProcessDetail d{};
  d.wait_seconds = -1.0;
  if (!platform::listed_process_detail(pid, d)) return;
  p.precise_cpu_seconds = d.cpu_seconds;
  p.read_bytes = d.read_bytes;
  p.write_bytes = d.write_bytes;
  p.threads = d.threads;
  f.details += 1;
  f.precise_cpu_seconds += d.cpu_seconds;
  add_known_count(d.read_bytes, f.read_bytes);
  add_known_count(d.write_bytes, f.write_bytes);
  if (d.threads > 0) f.threads += d.threads;
  PidTable& t = m.pid_table;
  int32_t slot = pid_lookup(t, pid);
  if (slot < 0) return;  // table full: no growth for this process
  bool previous = t.last_seen_sample[slot] == m.sample_number - 1 && t.last_precise_seconds[slot] >= 0.0;
  if (previous && m.st > 0.0 && d.cpu_seconds >= t.last_precise_seconds[slot]) {
    p.precise_dt = d.cpu_seconds - t.last_precise_seconds[slot];
    p.precise_pf = p.precise_dt / m.st;
    f.precise_node_total += p.precise_dt;
    if (f.precise_mf < 0.0) f.precise_mf = 0.0;  // measured: completed in share_sample_figures
  }
  note_wait_figures(m, slot, previous, d.wait_seconds, p, f);
  if (previous) {
    add_counter_growth(t.last_read_bytes[slot], d.read_bytes, f.read_delta);
    add_counter_growth(t.last_write_bytes[slot], d.write_bytes, f.write_delta);
  }
  t.last_seen_sample[slot] = m.sample_number;
  t.last_precise_seconds[slot] = d.cpu_seconds;
  t.last_read_bytes[slot] = d.read_bytes;
  t.last_write_bytes[slot] = d.write_bytes;
  t.last_wait_seconds[slot] = d.wait_seconds;
}

void note_process_figures(Monitor& m, int32_t list_index, const TaskRow& row, double cpu_seconds, double dt,
                          double pf, int32_t type) {
  NodeFigures& f = m.own_figures;
  int64_t kib = memory_kib(row.mem_text);
  f.cpu_seconds += cpu_seconds;
  if (kib > 0) f.memory_kib += kib;
  ProcessFigures spare{};
  ProcessFigures& p = list_index < series_processes ? f.processes[list_index] : spare;
  note_precise_figures(m, row.pid, p, f);
  if (list_index >= series_processes) {
    if (m.series_cut_said == 0) {
      warn("jobmonitor: rank %d, node %s: more than %d solver processes listed; the series and the metrics show "
           "the first %d, the node's sums count them all\n",
           m.rank, m.own_ip, series_processes, series_processes);
      m.series_cut_said = 1;
    }
    return;
  }
  p.pid = row.pid;
  p.type = type;
  p.expected_cores = m.type_plan.expected_cores[type];
  p.unused = 0;
  p.cpu_seconds = cpu_seconds;
  p.dt = dt;
  p.pf = pf;
  p.memory_kib = kib;
  std::memcpy(p.image_name, row.image_name, sizeof p.image_name);
  p.image_name[sizeof p.image_name - 1] = '\0';
  f.stored = list_index + 1;
}

// The figures of rank i, which listed no process this sample (its listing failed when the count
// exchange says so): nothing but its count and the cores expected of it.
static NodeFigures idle_node_figures(const Monitor& m, int32_t i) {
  NodeFigures f{};
  clear_node_sums(f);
  f.line_count = m.listed_counts[i] == failed_listing ? failed_listing : 0;
  f.expected_cores = rank_expected_cores(m, i);
  f.cores_waiting = -1.0;
  f.cost = MonitorCost{-1.0, -1, -1, -1};  // a node without processes sends nothing
  return f;
}

void share_sample_figures(Monitor& m) {
  NodeFigures& f = m.own_figures;
  f.line_count = m.listing_failed != 0 ? failed_listing : (m.line_count < 0 ? 0 : m.line_count);
  if (f.line_count < 1) {
    f.stored = 0;
    clear_node_sums(f);
  }
  if (f.precise_mf >= 0.0) f.precise_mf = f.precise_node_total / m.st;
  if (f.cores_waiting >= 0.0) f.cores_waiting = f.wait_total / m.st;
  f.cost = read_monitor_cost();
  f.has_cf = m.cf_appended;
  f.expected_cores = rank_expected_cores(m, m.rank);
  f.st = m.st;
  f.node_total = m.node_total;
  f.mf = m.st > 0.0 ? m.node_total / m.st : 0.0;  // as the last report line computes it
  f.cf = m.cf;
  f.cluster_total = m.cf_appended != 0 ? m.cluster_total : 0.0;
  // Each rank that sent a report sends its figures too, the record up to its last kept process,
  // along the same path to rank 0 and, as its report, only once rank 0 asks for them with a
  // token. Rank 0 takes them in rank order, and no message reaches it unasked for: such messages
  // wait in MPI's buffers while rank 0 serves other ranks, and every rank's memory grows.
  int bytes = static_cast<int>(offsetof(NodeFigures, processes) + f.stored * sizeof(ProcessFigures));
  if (m.rank != 0) {
    if (m.listed_counts[m.rank] < 1) return;
    int32_t token = 0;
    MPI_Recv(&token, 1, MPI_INT, 0, figures_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Send(&f, bytes, MPI_BYTE, 0, figures_tag, MPI_COMM_WORLD);
    return;
  }
  m.all_figures[0] = m.listed_counts[0] >= 1 ? f : idle_node_figures(m, 0);
  for (int32_t i = 1; i < m.size; ++i) {
    if (m.listed_counts[i] < 1) {
      m.all_figures[i] = idle_node_figures(m, i);
      continue;
    }
    int32_t token = i;
    MPI_Send(&token, 1, MPI_INT, i, figures_tag, MPI_COMM_WORLD);
    MPI_Recv(&m.all_figures[i], static_cast<int>(sizeof(NodeFigures)), MPI_BYTE, i, figures_tag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  }
}

ClusterFigures cluster_figures(const Monitor& m) {
  ClusterFigures c{0, 0, 0.0, 0.0, 0.0, -1.0};
  for (int32_t i = 0; i < m.size; ++i) {
    const NodeFigures& f = m.all_figures[i];
    if (f.line_count < 1 || f.st <= 0.0) continue;
    if (c.measured == 0) c.st = f.st;
    c.measured = 1;
    c.cluster_total += f.node_total;
    c.cf += f.mf;
    if (f.precise_mf >= 0.0) c.precise_cf = (c.precise_cf < 0.0 ? 0.0 : c.precise_cf) + f.precise_mf;
  }
  // A carrier in its first sample (ST 0) measured nothing: when other nodes did, the cluster's
  // figure is their sum, as when no report carries it.
  const NodeFigures* carrier = cluster_factor_figures(m);
  if (carrier != nullptr && (carrier->st > 0.0 || c.measured == 0)) {
    c.measured = carrier->st > 0.0 ? 1 : 0;
    c.from_report = 1;
    c.cluster_total = carrier->cluster_total;
    c.st = carrier->st;
    c.cf = carrier->cf;
  }
  return c;
}

const NodeFigures* cluster_factor_figures(const Monitor& m) {
  const NodeFigures* carrier = nullptr;
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.all_figures[i].has_cf != 0) carrier = &m.all_figures[i];
  }
  return carrier;
}

}  // namespace jobmonitor
