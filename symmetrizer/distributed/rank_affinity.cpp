// Processor affinity of the ranks: the ranks that share a node take disjoint shares of its
// processors, in their order on the node, each as one process takes its own; rank 0, first on its
// node, takes and shows what one process would.
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {

NodePlace reset_rank_affinity(const Ranks& ranks, const RunParameters& run) {
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, ranks.rank, MPI_INFO_NULL, &node);
  int share = 0;
  int node_ranks = 1;
  MPI_Comm_rank(node, &share);
  MPI_Comm_size(node, &node_ranks);
  // The node's ranks are ordered by their rank: its share 0 is its first.
  int32_t first_rank = ranks.rank;
  MPI_Bcast(&first_rank, 1, MPI_INT32_T, 0, node);
  MPI_Comm_free(&node);
  // Rank 0's lines are the console's; another rank's go nowhere, so it says on standard error
  // that it runs on the processors it had.
  if (!reset_process_affinity(run.hyper_threading, run.n_threads, share) && ranks.rank != 0) {
    std::fprintf(stderr,
                 "ZOL2_SYMMETRIZATION_MPI: rank %d, number %d on its node: its share of the node's processors "
                 "could not be set (beyond the 64 a mask holds, or not on this machine); it keeps its affinity\n",
                 ranks.rank, share);
    std::fflush(stderr);
  }
  NodePlace place;
  place.share = share;
  place.ranks = node_ranks;
  place.first_rank = first_rank;
  return place;
}

}  // namespace zol2sym::distributed
