// Prints the task layout that the monitor learns from the controller for the job given as an
// argument, in the compressed form of Slurm's SLURM_TASKS_PER_NODE ("12(x2),6"); the Slurm lab's
// test compares it with the batch shell's. Status 1, with the reason, when it cannot be learned.
#include "monitor.h"

#include <cstdio>

int main(int argc, char** argv) {
  static jobmonitor::JobLayout layout;
  char fault[jobmonitor::fault_size];
  if (argc != 2 || !jobmonitor::layout_from_controller(argv[1], layout, fault)) {
    std::fprintf(stderr, "%s\n", argc != 2 ? "usage: jobmonitor_job_layout <job id>" : fault);
    return 1;
  }
  for (int32_t i = 0; i < layout.node_count;) {
    int32_t run = 1;
    while (i + run < layout.node_count && layout.tasks[i + run] == layout.tasks[i]) ++run;
    std::printf(run > 1 ? "%s%d(x%d)" : "%s%d", i == 0 ? "" : ",", layout.tasks[i], run);
    i += run;
  }
  std::printf("\n");
  return 0;
}
