// ZOL2_SYMMETRIZATION prefix n_procs n_threads hyper_threading
//
// Makes the solver's view-factor matrix closed and reciprocal and hands it back, one
// symmetrized file per solver process, followed by the completion marker.
#include <cstdio>

#include "platform.h"
#include "symmetrizer.h"

using namespace zol2sym;

int main(int argc, char** argv) {
  const RunParameters run = read_arguments(argc, argv);
  warn_of_earlier_marker(run);
  warn_of_unwritable_outputs(run);
  reset_process_affinity(run.hyper_threading, run.n_threads);
  warn_of_shared_processors(run.n_threads);
  platform::set_page_workers(run.n_threads);
  const uint64_t rate = platform::counter_rate();
  const uint64_t start = platform::counter_ticks();

  Matrix matrix;
  read_area_file(run, matrix);
  assemble_matrix(run, matrix);
  pause_after_reading(matrix);
  std::printf("ZOL2_SYMMETRIZATION: prefix %s n_procs %d n_threads %d\n", run.prefix, run.n_procs, run.n_threads);
  std::fflush(stdout);
  std::printf("nrows %d terms %zu\n", matrix.nrows, static_cast<size_t>(matrix.terms));
  std::fflush(stdout);

  auto index = std::make_unique<ReciprocityIndex>();
  build_reciprocity_index(matrix, *index, run.n_threads);
  auto iteration = std::make_unique<IterationData>();
  if (run_iteration(matrix, *index, run.n_threads, *iteration) != 0) return -1;
  // Not converged: the solver still gets the files and the marker, the operator a warning.
  warn_if_not_converged(*iteration);

  const uint64_t end = platform::counter_ticks();
  const double elapsed_seconds = static_cast<double>(end - start) / static_cast<double>(rate);
  std::printf("Process threads joined, Symmetrization Time = %f\n", elapsed_seconds);
  std::fflush(stdout);
  index.reset();
  Array<double> totals = take_final_totals(*iteration);
  iteration.reset();
  matrix.row_area.reset();

  write_symmetrized_files(run, matrix, WrittenEntries::returned, totals.get());
  totals.reset();
  matrix = Matrix{};
  write_completion_marker(run);
  return 0;
}
