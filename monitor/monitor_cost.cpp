// The monitor's own cost: each rank's CPU time and memory, read every sample for the series and the
// metrics, and gathered once at the end of the run for the summary file, so that a site can show
// what watching a job costs. The node's total memory travels with them.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

namespace jobmonitor {

static_assert(sizeof(MonitorCost) == 32, "MonitorCost is sent as bytes: no hidden padding");

MonitorCost read_monitor_cost() {
  platform::OwnUsage usage{};
  platform::own_usage(usage);
  return MonitorCost{usage.cpu_seconds, usage.memory_kib, usage.peak_memory_kib, platform::node_memory_kib()};
}

void gather_monitor_costs(Monitor& m) {
  MonitorCost own = read_monitor_cost();
  if (m.rank == 0) m.summary.node_costs = std::make_unique<MonitorCost[]>(m.size);
  MPI_Gather(&own, static_cast<int>(sizeof own), MPI_BYTE, m.rank == 0 ? m.summary.node_costs.get() : nullptr,
             static_cast<int>(sizeof own), MPI_BYTE, 0, MPI_COMM_WORLD);
}

}  // namespace jobmonitor
