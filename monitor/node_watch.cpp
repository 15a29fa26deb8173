// Nodes that stop listing: a node whose listing fails may still run the solver, so its silence
// keeps the run going. Once the solver lists on no node, a node that has run it and has had no
// listing for JOBMONITOR_NODE_TIMEOUT seconds (300 unless set) ends the run with its summary and
// status node_silent_status, so that a lost node never holds the allocation until its time limit.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

#include <cstdlib>
#include <cstring>

namespace jobmonitor {

void start_node_watch(Monitor& m) {
  m.node_timeout_s = default_node_timeout_s;
  if (m.rank != 0) return;
  const char* given = std::getenv("JOBMONITOR_NODE_TIMEOUT");
  if (given == nullptr || given[0] == '\0') return;
  size_t length = std::strlen(given);
  bool whole = length <= 9 && std::strspn(given, "0123456789") == length;
  int32_t seconds = whole ? static_cast<int32_t>(std::strtol(given, nullptr, 10)) : 0;
  if (seconds < 1) {
    warn("jobmonitor: JOBMONITOR_NODE_TIMEOUT=%.40s is not a whole number of seconds from 1; %d s are used\n", given,
         default_node_timeout_s);
    return;
  }
  m.node_timeout_s = seconds;
}

bool silent_nodes_verdict(Monitor& m, uint64_t now) {
  bool seen = false;
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.listed_counts[i] != failed_listing) {
      m.silent_since[i] = 0;
    } else if (m.silent_since[i] == 0) {
      m.silent_since[i] = now;
    }
    seen = seen || m.seen_active[i] == 1;
  }
  if (m.active_count != 0 || !seen) return false;
  bool silent = false;
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.seen_active[i] != 1 || m.listed_counts[i] != failed_listing) continue;
    double seconds = sample_interval(now, m.silent_since[i], m.counter_rate);
    if (seconds < m.node_timeout_s) return false;
    silent = true;
  }
  return silent;
}

// Rank 0: names on stderr the nodes that have had no listing for the timeout.
static void name_silent_nodes(const Monitor& m) {
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.seen_active[i] != 1 || m.listed_counts[i] != failed_listing) continue;
    warn("jobmonitor: node %s (rank %d) has had no listing of its processes for %d s or more, and the solver has "
         "ended on every node that lists; the run ends after sample %d, with its summary and status %d\n",
         m.host_table[i], i, m.node_timeout_s, m.sample_number, node_silent_status);
  }
}

bool silent_nodes_end_run(Monitor& m) {
  int32_t verdict = 0;
  if (m.rank == 0 && silent_nodes_verdict(m, platform::counter_ticks())) {
    verdict = 1;
    name_silent_nodes(m);
  }
  MPI_Bcast(&verdict, 1, MPI_INT, 0, MPI_COMM_WORLD);
  m.silent_end = verdict;
  return verdict != 0;
}

}  // namespace jobmonitor
