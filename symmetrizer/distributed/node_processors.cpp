// Workers that must share processors, over the ranks of a job. The ranks of a node take disjoint
// shares of its processors, but on a machine of one NUMA node the shares are shown and not applied,
// so more ranks times workers than the node has processors share them; and an MPI launcher may
// have bound a rank to fewer processors than it runs workers (Open MPI's mpiexec binds each of up
// to 2 ranks to one core), which the affinity step then keeps. Either way rank 0's mask and
// "Affinity set" line promise processors that the workers do not get. Rank 0 learns every rank's
// processors and says so on standard error, once, as one process warns of a mask beyond its
// machine's processors.
#include <cstdio>

#include "distributed.h"
#include "platform.h"

namespace zol2sym::distributed {
namespace {

constexpr int host_capacity = 64;       // bytes of a host name in a rank's record, cut
constexpr int advice_capacity = 320;    // bytes of the advice on how to launch
constexpr int others_capacity = 64;     // bytes of "(so do N other ranks)"

// What rank 0 learns of each rank's processors.
struct RankProcessors {
  int32_t first_rank;        // int32: the first rank of its node
  int32_t node_ranks;        // int32: ranks on its node
  int32_t allowed_count;     // int32: processors the rank may run on, -1 when the system cannot tell
  int32_t present_known;     // int32: 1 when present holds the node's processors
  uint64_t allowed;          // uint64: bit n set when the rank may run on processor n (0 to 63)
  uint64_t present;          // uint64: bit n set when the node has processor n (0 to 63)
  char host[host_capacity];  // char[64]: the node's host name, NUL-terminated, perhaps cut
};

// How to start the program so that every rank may run on n_threads processors, with the launcher
// of the MPI this program is built against.
void launch_advice(int32_t n_threads, char (&text)[advice_capacity]) {
#if defined(OMPI_MAJOR_VERSION)
  std::snprintf(text, sizeof text,
                "Open MPI's mpiexec binds each rank to one core when it starts 2 ranks or fewer: start it with "
                "--bind-to none, or with --map-by ppr:1:node:PE=%d for one rank per node on %d processors; under "
                "Slurm, give srun --cpus-per-task=%d",
                n_threads, n_threads, n_threads);
#elif defined(MPICH_VERSION)
  std::snprintf(text, sizeof text,
                "MPICH's mpiexec binds ranks when asked to (-bind-to): start it with -bind-to none, or with "
                "-bind-to core:%d for %d cores per rank; under Slurm, give srun --cpus-per-task=%d",
                n_threads, n_threads, n_threads);
#else
  std::snprintf(text, sizeof text,
                "start it so that each rank may run on %d processors or more; under Slurm, give srun "
                "--cpus-per-task=%d",
                n_threads, n_threads);
#endif
}

// Writes " (so do N other <what>s)" into text for others > 0, else the empty text.
void others_text(int32_t others, const char* what, char (&text)[others_capacity]) {
  text[0] = '\0';
  if (others > 0) std::snprintf(text, sizeof text, " (so do %d other %s%s)", others, what, others > 1 ? "s" : "");
}

// The processors that the shares of a node's k ranks reach and the node does not have: bits 0 to
// 63 in absent; beyond is set when the shares reach past processor 63.
void missing_processors(const RunParameters& run, int32_t k, uint64_t present, uint64_t& absent, bool& beyond) {
  const int64_t stride = run.hyper_threading != 0 ? 2 : 1;
  const int64_t reach = stride * run.n_threads * k;
  absent = 0;
  beyond = reach > 64;
  for (int64_t b = 0; b < reach && b < 64; b += stride) {
    if (((present >> b) & 1u) == 0) absent |= uint64_t{1} << b;
  }
}

// Warns of the first node whose ranks' shares reach processors it does not have, and of how many
// more there are. Rank 0 alone on its node is left out: the affinity step warned of it as one
// process does.
void warn_of_crowded_nodes(const RunParameters& run, const RankProcessors* all, int32_t count) {
  int32_t first = -1;
  int32_t others = 0;
  uint64_t absent = 0;
  bool beyond = false;
  for (int32_t r = 0; r < count; ++r) {
    const RankProcessors& node = all[r];
    if (node.first_rank != r || node.present_known == 0 || (r == 0 && node.node_ranks == 1)) continue;
    uint64_t missing = 0;
    bool past = false;
    missing_processors(run, node.node_ranks, node.present, missing, past);
    if (missing == 0 && !past) continue;
    if (first >= 0) {
      ++others;
      continue;
    }
    first = r;
    absent = missing;
    beyond = past;
  }
  if (first < 0) return;
  const RankProcessors& node = all[first];
  char reached[processor_list_capacity + 16];
  char named[processor_list_capacity];
  processor_list(absent, named);
  std::snprintf(reached, sizeof reached, "%s%s%s", named, absent != 0 && beyond ? " and " : "",
                beyond ? "beyond 63" : "");
  char had[processor_list_capacity];
  processor_list(node.present, had);
  const bool several = (absent & (absent - 1)) != 0 || beyond;
  char also[others_capacity];
  others_text(others, "node", also);
  const char* threading = run.hyper_threading != 0
                              ? "each worker takes every second processor with hyper_threading 1: give hyper_threading 0 "
                                "where each core runs one hardware thread, "
                              : "";
  if (node.node_ranks > 1) {
    warn("the %d ranks on node %s (the first is rank %d) run %d worker%s each on shares of the node's processors "
         "that reach %s %s, which the node does not have (it has %s): their workers share processors%s; %sstart "
         "fewer ranks per node, or give fewer threads\n",
         node.node_ranks, node.host, first, run.n_threads, run.n_threads > 1 ? "s" : "",
         several ? "processors" : "processor", reached, had, also, threading);
  } else {
    warn("rank %d, alone on node %s, runs %d workers on a share of the node's processors that reaches %s %s, "
         "which the node does not have (it has %s): its workers share processors%s; %sgive fewer threads\n",
         first, node.host, run.n_threads, several ? "processors" : "processor", reached, had, also, threading);
  }
}

// Warns of the first rank that may run on fewer processors than its workers, of how many more there
// are, and of how to launch so that each gets its processors.
void warn_of_bound_ranks(const RunParameters& run, const RankProcessors* all, int32_t count) {
  int32_t first = -1;
  int32_t others = 0;
  for (int32_t r = 0; r < count; ++r) {
    if (all[r].allowed_count < 0 || all[r].allowed_count >= run.n_threads) continue;
    if (first >= 0) {
      ++others;
    } else {
      first = r;
    }
  }
  if (first < 0) return;
  const RankProcessors& rank = all[first];
  ProcessorSet set;
  set.allowed = rank.allowed;
  set.count = rank.allowed_count;
  char list[processor_list_capacity];
  allowed_processor_list(set, list);
  char also[others_capacity];
  others_text(others, "rank", also);
  char advice[advice_capacity];
  launch_advice(run.n_threads, advice);
  warn("rank %d on node %s may run on %s %s only, fewer than its %d workers: the launcher started it so%s, and the "
       "mask shown is applied only on machines with more than one NUMA node; %s\n",
       first, all[rank.first_rank].host, set.count == 1 ? "processor" : "processors", list, run.n_threads, also,
       advice);
}

}  // namespace

void warn_of_shared_node_processors(const Ranks& ranks, const RunParameters& run, const NodePlace& place) {
  RankProcessors mine{};
  mine.first_rank = place.first_rank;
  mine.node_ranks = place.ranks;
  ProcessorSet set;
  mine.allowed_count = query_allowed_processors(set) ? set.count : -1;
  mine.allowed = set.allowed;
  mine.present_known = platform::present_processors(mine.present) ? 1 : 0;
  char host[256];
  if (!platform::host_name(host, static_cast<int>(sizeof host))) host[0] = '\0';
  std::snprintf(mine.host, sizeof mine.host, "%.*s", host_capacity - 1, host);
  const bool root = ranks.rank == 0;
  auto all = allocate_array<RankProcessors>(root ? static_cast<uint64_t>(ranks.count) : 0, "rank processors",
                                            Pages::on_first_use);
  MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.get(), sizeof mine, MPI_BYTE, 0, MPI_COMM_WORLD);
  if (!root) return;
  // The affinity step's last line, still in standard output's buffer, comes before the warnings.
  std::fflush(stdout);
  warn_of_crowded_nodes(run, all.get(), ranks.count);
  warn_of_bound_ranks(run, all.get(), ranks.count);
}

}  // namespace zol2sym::distributed
