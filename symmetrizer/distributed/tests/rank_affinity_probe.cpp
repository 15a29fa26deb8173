// Test program, started under mpiexec as rank_affinity_probe hyper_threading n_threads: each rank
// takes its share of its node's processors as ZOL2_SYMMETRIZATION_MPI does, and rank 0 warns of
// workers that must share processors as it does; then rank 0, after its own affinity lines, prints
// one line per rank, "rank R: before LIST after LIST", with the processors the rank was allowed
// before and after (LIST as "0,1").
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "distributed.h"

using namespace zol2sym;
using namespace zol2sym::distributed;

namespace {

constexpr int list_capacity = 200;  // bytes of one list of processors
constexpr int line_capacity = 512;  // bytes of one rank's line: two lists and the words around them

// The processors this process may run on, as "0,1,...".
void allowed_processors(char (&list)[list_capacity]) {
  cpu_set_t set;
  CPU_ZERO(&set);
  list[0] = '\0';
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  size_t used = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && used + 8 < sizeof list; ++cpu) {
    if (CPU_ISSET(cpu, &set)) used += std::snprintf(list + used, sizeof list - used, used == 0 ? "%d" : ",%d", cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Ranks ranks = start_ranks(argc, argv);
  if (argc != 3) return 2;
  RunParameters run{};
  run.hyper_threading = std::atoi(argv[1]);
  run.n_threads = std::atoi(argv[2]);
  char before[list_capacity];
  char after[list_capacity];
  allowed_processors(before);
  const NodePlace place = reset_rank_affinity(ranks, run);
  warn_of_shared_node_processors(ranks, run, place);
  allowed_processors(after);
  char line[line_capacity];
  std::snprintf(line, sizeof line, "rank %d: before %s after %s\n", ranks.rank, before, after);
  auto lines = allocate_array<char>(static_cast<uint64_t>(line_capacity) * static_cast<uint64_t>(ranks.count), "lines");
  MPI_Gather(line, line_capacity, MPI_CHAR, lines.get(), line_capacity, MPI_CHAR, 0, MPI_COMM_WORLD);
  if (ranks.rank == 0) {
    for (int32_t r = 0; r < ranks.count; ++r) std::fputs(lines.get() + static_cast<size_t>(r) * line_capacity, stdout);
  }
  std::fflush(stdout);
  MPI_Finalize();
  return 0;
}
