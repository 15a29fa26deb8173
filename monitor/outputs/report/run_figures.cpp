// Run figures: what the report shows, from the summary where it has a figure (the same digits as
// the monitor's closing line and the summary file) and from the series where it has none (an
// older summary, or a run killed before it wrote one); the nodes ordered worst efficiency first.
#include "report.h"

#include <algorithm>
#include <cstring>

namespace jobmonitor::report {

Efficiency efficiency_of(const EfficiencySums& sums) {
  Efficiency e;
  if (sums.samples <= 0 || sums.seconds <= 0.0 || sums.expected_seconds <= 0.0) return e;
  e.known = true;
  e.samples = sums.samples;
  e.seconds = sums.seconds;
  e.cores_busy = sums.busy_seconds / sums.seconds;
  e.expected_cores = sums.expected_seconds / sums.seconds;
  e.percent = 100.0 * sums.busy_seconds / sums.expected_seconds;
  return e;
}

// The node figures shown: the summary's entry of the same rank and name where it has one.
static void derive_node(Report& r, NodeRecord& n) {
  const RunSummary& s = r.summary;
  n.efficiency = efficiency_of(n.sums);
  if (n.waiting_seconds > 0.0) n.mean_cores_waiting = n.waiting_core_seconds / n.waiting_seconds;
  int32_t k = n.rank;
  if (!s.present || k < 0 || k >= s.node_count) return;
  if (s.node_names[k * name_size] != '\0' && std::strcmp(&s.node_names[k * name_size], n.name) != 0) return;
  if (s.node_efficiency[k].known) n.efficiency = s.node_efficiency[k];
  if (s.node_read_bytes[k] >= 0) n.read_bytes = s.node_read_bytes[k];
  if (s.node_write_bytes[k] >= 0) n.write_bytes = s.node_write_bytes[k];
  if (s.node_memory_kib[k] > 0) n.node_memory_kib = s.node_memory_kib[k];
  if (s.node_cores_waiting[k] >= 0.0) n.mean_cores_waiting = s.node_cores_waiting[k];
}

// Orders ranks worst first: unknown efficiency first (it needs looking at), then by percent,
// then by rank.
static void order_nodes(Report& r) {
  int32_t count = 0;
  for (int32_t k = 0; k < r.node_count; ++k) {
    if (r.nodes[k].seen) r.order[count++] = k;
  }
  const NodeRecord* nodes = r.nodes.get();
  std::stable_sort(r.order.get(), r.order.get() + count, [nodes](int32_t a, int32_t b) {
    const Efficiency& x = nodes[a].efficiency;
    const Efficiency& y = nodes[b].efficiency;
    if (x.known != y.known) return !x.known;
    if (x.known && x.percent != y.percent) return x.percent < y.percent;
    return a < b;
  });
  for (int32_t k = count; k < r.node_count; ++k) r.order[k] = -1;
}

void derive_figures(Report& r) {
  const RunSummary& s = r.summary;
  r.node_count = r.series.node_count;
  for (int32_t k = 0; k < r.node_count; ++k) {
    if (r.nodes[k].seen) derive_node(r, r.nodes[k]);
  }
  order_nodes(r);
  r.efficiency = efficiency_of(r.series.cluster);
  if (s.present && s.efficiency.known) r.efficiency = s.efficiency;
  r.samples = r.series.last_sample;
  r.lost_samples = r.series.lost_samples;
  if (s.samples > r.series.last_sample) {  // samples after the series' last row
    r.lost_samples += s.samples - r.series.last_sample;
    r.samples = s.samples;
  }
  r.start_time = s.present ? parse_utc(s.start_utc) : -1;
  r.end_time = s.present ? parse_utc(s.end_utc) : -1;
  if (r.start_time < 0) r.start_time = r.series.first_time;
  if (r.end_time < 0) r.end_time = r.series.last_time;
  // I/O: the summary's cluster figures, else the sum of the nodes that have one.
  r.read_bytes = s.read_bytes;
  r.write_bytes = s.write_bytes;
  int64_t read = -1, written = -1;
  for (int32_t k = 0; k < r.node_count; ++k) {
    const NodeRecord& n = r.nodes[k];
    if (n.read_bytes >= 0) read = (read < 0 ? 0 : read) + n.read_bytes;
    if (n.write_bytes >= 0) written = (written < 0 ? 0 : written) + n.write_bytes;
  }
  if (r.read_bytes < 0) r.read_bytes = read;
  if (r.write_bytes < 0) r.write_bytes = written;
  // Memory: the largest share of a node's memory where the node's total is known, else the peak.
  for (int32_t k = 0; k < r.node_count; ++k) {
    const NodeRecord& n = r.nodes[k];
    if (n.peak_memory_kib > r.peak_memory_kib) r.peak_memory_kib = n.peak_memory_kib;
    if (n.peak_memory_kib >= 0 && n.node_memory_kib > 0) {
      double share = static_cast<double>(n.peak_memory_kib) / static_cast<double>(n.node_memory_kib);
      if (share > r.memory_share) {
        r.memory_share = share;
        r.memory_rank = k;
      }
    }
  }
  if (r.memory_rank < 0) {
    for (int32_t k = 0; k < r.node_count; ++k) {
      if (r.nodes[k].peak_memory_kib >= 0 && r.nodes[k].peak_memory_kib == r.peak_memory_kib) {
        r.memory_rank = k;
        break;
      }
    }
  }
  // The symmetrizer's CPU time is carried by rank 0's solver rows under rad_geom: their whole
  // seconds (DT) less the kernel's own CPU time of the solver processes.
  r.symmetrizer_seconds = 0.0;
  if (s.rad_geom > 0 && r.node_count > 0 && r.nodes[0].seen) {
    double excess = r.nodes[0].delta_seconds - r.nodes[0].precise_seconds;
    if (excess > 0.0) r.symmetrizer_seconds = excess;
  }
}

}  // namespace jobmonitor::report
