// mpiexec -n K ZOL2_SYMMETRIZATION_MPI prefix n_procs n_threads hyper_threading
//
// ZOL2_SYMMETRIZATION's run over the ranks of an MPI job: the same arguments, files and console
// text (printed by rank 0), each rank holding a contiguous range of the reciprocity files.
#include <cstdio>
#include <memory>

#include "distributed.h"
#include "platform.h"

using namespace zol2sym;
using namespace zol2sym::distributed;

int main(int argc, char** argv) {
  const Ranks ranks = start_ranks(argc, argv);
  const RunParameters run = read_arguments(argc, argv);
  checkpoint(ranks);
  if (ranks.rank == 0) {
    warn_of_earlier_marker(run);
    warn_of_unwritable_outputs(run);
  }
  const NodePlace place = reset_rank_affinity(ranks, run);
  warn_of_shared_node_processors(ranks, run, place);
  platform::set_page_workers(run.n_threads);
  check_same_folder(run, ranks);
  const uint64_t rate = platform::counter_rate();
  const uint64_t start = platform::counter_ticks();

  Matrix matrix;
  Ownership ownership;
  divide_files(run, ranks, matrix, ownership);
  read_owned_rows(run, ranks, matrix);
  platform::pause_ms(startup_pause_ms);
  std::printf("ZOL2_SYMMETRIZATION: prefix %s n_procs %d n_threads %d\n", run.prefix, run.n_procs, run.n_threads);
  std::fflush(stdout);
  std::printf("nrows %d terms %zu\n", matrix.global_rows, static_cast<size_t>(ownership.total_entries));
  std::fflush(stdout);

  auto index = std::make_unique<ReciprocityIndex>();
  auto exchange = std::make_unique<PairExchange>();
  build_distributed_index(ranks, ownership, matrix, *index, *exchange, run.n_threads);
  auto halo = std::make_unique<FactorHalo>();
  if (index->one_to_one) plan_factor_halo(ranks, ownership, matrix, *halo);
  report_exchange_sizes(ranks, matrix, *index, *exchange, *halo);
  auto iteration = std::make_unique<IterationData>();
  run_distributed_iteration(ranks, matrix, *index, *exchange, *halo, run.n_threads, *iteration);
  if (ranks.rank == 0) warn_if_not_converged(*iteration);

  const uint64_t end = platform::counter_ticks();
  const double elapsed_seconds = static_cast<double>(end - start) / static_cast<double>(rate);
  std::printf("Process threads joined, Symmetrization Time = %f\n", elapsed_seconds);
  std::fflush(stdout);
  index.reset();
  exchange.reset();
  halo.reset();
  Array<double> totals = take_final_totals(*iteration);
  iteration.reset();
  matrix.row_area.reset();

  write_distributed_output(run, ranks, ownership, matrix, totals.get());
  totals.reset();
  matrix = Matrix{};
  confirm_outputs_seen(run, ranks, ownership);
  if (ranks.rank == 0) write_completion_marker(run);
  wait_for_every_rank();
  MPI_Finalize();
  return 0;
}
