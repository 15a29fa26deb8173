// Prints the nodes of each Slurm host list given as an argument, one per line, as
// `scontrol show hostnames` does; the Slurm lab's test compares the two. Status 1 on a refused list.
#include "monitor.h"

#include <cstdio>

int main(int argc, char** argv) {
  static char names[jobmonitor::max_nodes][jobmonitor::node_name_size];
  char fault[jobmonitor::fault_size];
  for (int i = 1; i < argc; ++i) {
    int32_t count = jobmonitor::expand_host_list(argv[i], names, fault);
    if (count < 0) {
      std::fprintf(stderr, "%s: %s\n", argv[i], fault);
      return 1;
    }
    for (int32_t k = 0; k < count; ++k) std::printf("%s\n", names[k]);
  }
  return 0;
}
