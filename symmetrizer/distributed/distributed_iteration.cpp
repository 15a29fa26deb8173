// The closure and reciprocity iteration on a rank's rows. Worker 0 is the calling thread, the only
// one that calls MPI: once per iteration it combines the largest closure error of all ranks
// (a maximum, which is exact, with a NaN carried beside it) and exchanges what the rank's rows need from the other ranks'.
//
// Without one-to-one pairs, and in iteration 1, that is the values of the pairs that span two
// ranks, gathered after the closure phase; both ranks then average each such pair from the same
// two values in the same order. With one-to-one pairs, iterations from the second on exchange
// only the closure factors of the columns held elsewhere, and fold the two phases into one pass.
#include <cmath>
#include <cstdio>
#include <limits>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

// What every worker of the rank shares.
struct SharedRun {
  const Ranks* ranks;
  Matrix* matrix;
  const ReciprocityIndex* index;
  PairExchange* exchange;
  FactorHalo* halo;
  IterationData* data;
  double largest_error;   // double: largest closure error of all ranks, set by worker 0 each iteration
};

// One slot of the worker table.
struct WorkerSlot {
  pthread_t handle;
  int32_t thread_id;      // int32: worker id, 0 to 63
  SharedRun* shared;
};

// Gathers the values that go out for the exchanged pairs [first, last).
void gather_pair_values(const Matrix& matrix, PairExchange& exchange, uint64_t first, uint64_t last) {
  const double* values = matrix.values.get();
  for (uint64_t x = first; x < last; ++x) exchange.sent[x] = values[exchange.position[x]];
}

// Averages the exchanged pairs [first, last): each entry here with the value received for it, in
// order, so that repeats of one partner chain as they do in one process.
void average_with_received(Matrix& matrix, PairExchange& exchange, uint64_t first, uint64_t last) {
  double* values = matrix.values.get();
  double* received = exchange.received.get();
  for (uint64_t x = first; x < last; ++x) {
    const uint64_t p = exchange.position[x];
    const uint64_t g = exchange.ghost[x];
    const double a = (values[p] + received[g]) * averaging_weight;
    values[p] = a;
    received[g] = a;
  }
}

// Worker 0: the largest closure error of all ranks. MPI's maximum is exact on numbers but says
// nothing of NaN, so a NaN travels as a flag beside the value: any rank's NaN makes the result
// NaN, as it does for a row of one process.
double largest_error_of_ranks(double here) {
  const bool lost = std::isnan(here);
  const double mine[2] = {lost ? 0.0 : here, lost ? 1.0 : 0.0};
  double all[2] = {0.0, 0.0};
  MPI_Allreduce(mine, all, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return all[1] != 0.0 ? std::numeric_limits<double>::quiet_NaN() : all[0];
}

// Worker 0: the closure factors of the rows here that other ranks asked for go out, and those of
// the columns held elsewhere come in.
void exchange_factors(IterationData& data, FactorHalo& halo) {
  double* factor = data.row_factor.get();
  for (uint64_t x = 0; x < halo.asked_total; ++x) halo.sent[x] = factor[halo.asked_rows[x]];
  MPI_Alltoallv(halo.sent.get(), halo.asked_counts.get(), halo.asked_displacements.get(), MPI_DOUBLE,
                halo.received.get(), halo.halo_counts.get(), halo.halo_displacements.get(), MPI_DOUBLE, MPI_COMM_WORLD);
  for (uint64_t x = 0; x < halo.halo_total; ++x) factor[halo.halo_columns[x]] = halo.received[x];
}

// Body of worker t: iterate until the largest closure error of all ranks is small or the cap is reached.
void* distributed_worker(void* argument) {
  const WorkerSlot& slot = *static_cast<const WorkerSlot*>(argument);
  const int32_t t = slot.thread_id;
  SharedRun& shared = *slot.shared;
  Matrix& matrix = *shared.matrix;
  const ReciprocityIndex& index = *shared.index;
  PairExchange& exchange = *shared.exchange;
  IterationData& data = *shared.data;
  pthread_barrier_t* barrier = &data.sym_barrier;
  const uint64_t workers = static_cast<uint64_t>(data.n_threads);
  const uint64_t gather_first = exchange.total * static_cast<uint64_t>(t) / workers;
  const uint64_t gather_last = exchange.total * static_cast<uint64_t>(t + 1) / workers;

  const int32_t first = data.closure_split[t];
  const int32_t last = data.closure_split[t + 1];
  int32_t iter = 1;
  double m = 0.0;
  for (;; ++iter) {
    const double w = relaxation(iter);
    const bool folded = folds(index, iter);
    data.thread_residual[t] = folded ? measure_rows(matrix, data, first, last, w, iter > 2)
                                     : close_rows(matrix, first, last, w, iter == 1 ? data.row_total.get() : nullptr);
    pthread_barrier_wait(barrier);  // every row closed or measured
    if (!folded) {
      // Every worker takes the same branch: the waits stay matched.
      gather_pair_values(matrix, exchange, gather_first, gather_last);
      pthread_barrier_wait(barrier);  // every value to send gathered
    }
    if (t == 0) {
      double here = data.thread_residual[0];
      for (int32_t u = 1; u < data.n_threads; ++u) here = larger_error(here, data.thread_residual[u]);
      shared.largest_error = largest_error_of_ranks(here);
      if (folded) {
        exchange_factors(data, *shared.halo);
      } else {
        MPI_Alltoallv(exchange.sent.get(), exchange.counts.get(), exchange.displacements.get(), MPI_DOUBLE,
                      exchange.received.get(), exchange.counts.get(), exchange.displacements.get(), MPI_DOUBLE,
                      MPI_COMM_WORLD);
      }
    }
    pthread_barrier_wait(barrier);  // the error and the other ranks' values are in
    m = shared.largest_error;
    if (folded) {
      scale_and_average_rows(matrix, data, first, last);
    } else {
      average_partners(matrix, index, data.reciprocity_split[t], data.reciprocity_split[t + 1]);
      average_with_received(matrix, exchange, exchange.split[t], exchange.split[t + 1]);
    }
    pthread_barrier_wait(barrier);  // every pair averaged
    if (t == 0) report_iteration(iter, m);
    if (iteration_ends(index, iter, m)) break;
  }
  if (t == 0) finish_iteration_report(data, iter, m);
  pthread_barrier_wait(barrier);
  return nullptr;
}

}  // namespace

void run_distributed_iteration(const Ranks& ranks, Matrix& matrix, ReciprocityIndex& index, PairExchange& exchange,
                               FactorHalo& halo, int32_t n_threads, IterationData& data) {
  data.n_threads = n_threads;
  const uint64_t bounds = static_cast<uint64_t>(n_threads) + 1;
  data.closure_split = allocate_array<int32_t>(bounds, "closure_split", Pages::on_first_use);
  data.reciprocity_split = allocate_array<int32_t>(bounds, "reciprocity_split", Pages::on_first_use);
  compute_closure_split(matrix, n_threads, data.closure_split.get());
  compute_reciprocity_split(matrix, index, n_threads, data.reciprocity_split.get());
  data.thread_residual = allocate_array<double>(static_cast<uint64_t>(n_threads), "thread_residual", Pages::on_first_use);
  index.upper_end.reset();
  data.row_total = allocate_array<double>(static_cast<uint64_t>(matrix.nrows), "row_total");
  check_row_totals(matrix, n_threads, data.closure_split.get(), data.row_total.get());
  if (index.one_to_one) {
    // Indexed by global row: this rank's rows and the columns held elsewhere get their pages.
    data.row_factor = allocate_array<double>(static_cast<uint64_t>(matrix.global_rows), "row_factor", Pages::on_first_use);
  }
  checkpoint(ranks);

  if (const int error = pthread_barrier_init(&data.sym_barrier, nullptr, static_cast<unsigned>(n_threads))) {
    refuse_explained(ranks, "Could not create a barrier\n", system_reason(error), -1);
  }
  SharedRun shared{&ranks, &matrix, &index, &exchange, &halo, &data, 0.0};
  WorkerSlot workers[max_threads];
  for (int32_t t = 0; t < n_threads; ++t) {
    workers[t].thread_id = t;
    workers[t].shared = &shared;
  }
  for (int32_t t = 1; t < n_threads; ++t) {
    // A missing worker would leave the others waiting at the barrier for ever: end the run. The
    // message counts the threads started before, as one process does, whose first thread is
    // worker 0; here worker 0 is the calling thread and the first thread started is worker 1.
    if (const int error = pthread_create(&workers[t].handle, nullptr, distributed_worker, &workers[t])) {
      fatal_because(system_reason(error), "Could not start worker thread %d of %d\n", t - 1, n_threads);
    }
  }
  checkpoint(ranks);  // every rank's workers run: the exchanges can begin
  distributed_worker(&workers[0]);
  for (int32_t t = 1; t < n_threads; ++t) pthread_join(workers[t].handle, nullptr);
  data.totals_current = folds(index, data.last_iteration);
  if (const int error = pthread_barrier_destroy(&data.sym_barrier)) {
    refuse_explained(ranks, "Could not destroy a barrier\n", system_reason(error), -1);
  }
  checkpoint(ranks);
}

}  // namespace zol2sym::distributed
