// The closure and reciprocity iteration on n_threads workers that meet at one barrier.
// Closure scales every row so that -(row_extra + sum of values) equals the row's area;
// averaging replaces every upper entry and its partner by their mean. The result does not
// depend on the number of workers: each row is scaled from its own values, each pair is
// averaged by one worker, and the maximum error is exact.
//
// When every lower entry is the partner of exactly one upper entry, iteration 1 leaves both
// entries of every pair holding the same value, and from iteration 2 on the two phases fold into
// one pass over the entries in storage order: the closure phase only measures each row's factor,
// and the averaging phase scales and averages every entry from its own value and the factors of
// its row and column. No partner is visited, and the bits are those of the two phases.
#include <cmath>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Four entries at a time where the compiler can build code for AVX2 beside the rest.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOL2SYM_FOUR_LANES 1
#else
#define ZOL2SYM_FOUR_LANES 0
#endif
#if ZOL2SYM_FOUR_LANES
#include <immintrin.h>
#endif

#include "symmetrizer.h"

namespace zol2sym {
namespace {

// What every worker reads: the matrix, the index and the thread data.
struct SharedRun {
  Matrix* matrix;                  // matrix being corrected in place
  const ReciprocityIndex* index;   // partner positions
  IterationData* data;             // splits, residuals, barrier
};

// One slot of the worker table.
struct WorkerSlot {
  pthread_t handle;     // thread handle
  int32_t thread_id;    // int32: worker id, 0 to 63
  SharedRun* shared;    // what the worker works on
};

// Returns e = -(row_extra[i] + the row's values), subtracted one at a time in storage order.
inline double row_total(const Matrix& matrix, int32_t i) {
  const double* values = matrix.values.get();
  double e = -matrix.row_extra[i];
  for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) e = e - values[k];
  return e;
}

// Scales row i to closure from its total e with relaxation w; returns r, or the row's closure
// error where that is larger.
inline double close_row(Matrix& matrix, int32_t i, double e, double w, double r) {
  double* values = matrix.values.get();
  const double f = matrix.row_area[i] / e - 1.0;
  const double g = 1.0 + w * f;
  for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) values[k] = g * values[k];
  matrix.row_extra[i] = g * matrix.row_extra[i];
  return larger_error(r, std::fabs(f));
}

// Ends the run on the lowest row that a worker of the check found summing to zero (-1: none).
void refuse_zero_total(const Matrix& matrix, int32_t n_threads, const int32_t* zero_row) {
  for (int32_t t = 0; t < n_threads; ++t) {
    if (zero_row[t] >= 0) {
      fatal("row %d: its values and extra term sum to zero, so it cannot be scaled to its area\n",
            matrix.first_row + zero_row[t]);
    }
  }
}

}  // namespace

double close_rows(Matrix& matrix, int32_t first, int32_t last, double w, const double* totals) {
  double r = 0.0;
  for (int32_t i = first; i < last; ++i) r = close_row(matrix, i, totals != nullptr ? totals[i] : row_total(matrix, i), w, r);
  return r;
}

double measure_rows(Matrix& matrix, const IterationData& data, int32_t first, int32_t last, double w,
                    bool totals_ready) {
  double* factor = data.row_factor.get() + matrix.first_row;
  double r = 0.0;
  for (int32_t i = first; i < last; ++i) {
    const double e = totals_ready ? data.row_total[i] : row_total(matrix, i);
    const double f = matrix.row_area[i] / e - 1.0;
    r = larger_error(r, std::fabs(f));
    const double g = 1.0 + w * f;
    factor[i] = g;
    matrix.row_extra[i] = g * matrix.row_extra[i];
  }
  return r;
}

namespace {

// Column factors lie anywhere in row_factor: each is requested this many entries ahead.
constexpr uint64_t factor_prefetch_distance = 64;

// The columns and values that stream through the folded pass have each of their cache lines
// requested this many entries ahead with the hint that it is used once, so that the stream does
// not push the column factors out of the processor's caches (on 10^5 rows of 200 entries a quarter
// less time, on 10^6 rows of 20 a tenth).
constexpr uint64_t stream_prefetch_distance = 1024;

// A row whose columns lie within this many rows of each other reads its factors from 128 KiB,
// which the rows before it have mostly brought into cache already: its factors are not requested,
// and its stream only when the row holds at least long_row entries. On a banded matrix of 10^6
// rows of 20 the requests cost a fifth of the pass; on rows of 2,355 entries (a ray-cast box) the
// stream's requests save a tenth.
constexpr int32_t local_span = 16384;
constexpr uint64_t long_row = 128;

// Partners lie anywhere in the matrix: their cache lines are requested this many upper entries
// ahead of their turn, so that many are on their way at once.
constexpr uint64_t partner_prefetch_distance = 64;

}  // namespace

#if defined(__SSE2__)
// Asks for the cache lines of the columns and values stream_prefetch_distance entries after the
// entries [k, end) of a row, with the hint that they are used once.
inline void request_stream(const int32_t* col_idx, const double* values, uint64_t k, uint64_t end) {
  for (uint64_t q = (k + stream_prefetch_distance) & ~uint64_t{7}; q < end + stream_prefetch_distance; q += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(values + q), _MM_HINT_NTA);
  }
  for (uint64_t q = (k + stream_prefetch_distance) & ~uint64_t{15}; q < end + stream_prefetch_distance; q += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(col_idx + q), _MM_HINT_NTA);
  }
}

// Scales and averages the entries of row `row` from k on, two at a time, while two remain before
// end (each product and sum rounded as one entry alone would have it); subtracts each result from
// e in storage order and returns the first entry left. With request_factors, the factors of the
// columns factor_prefetch_distance entries on are requested: the caller makes sure they exist.
template <bool request_factors>
inline uint64_t scale_and_average_pairs(const int32_t* col_idx, double* values, const double* factor, int32_t row,
                                        uint64_t k, uint64_t end, double& e) {
  const __m128d g = _mm_set1_pd(factor[row]);
  const __m128d weight = _mm_set1_pd(averaging_weight);
  const __m128i own_row = _mm_set1_epi32(row);
  for (; k + 2 <= end; k += 2) {
    if constexpr (request_factors) {
      __builtin_prefetch(factor + col_idx[k + factor_prefetch_distance]);
      __builtin_prefetch(factor + col_idx[k + factor_prefetch_distance + 1]);
    }
    const __m128d v = _mm_loadu_pd(values + k);
    const __m128d column_factor = _mm_loadh_pd(_mm_load_sd(factor + col_idx[k]), factor + col_idx[k + 1]);
    const __m128d own = _mm_mul_pd(g, v);
    const __m128d averaged = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(column_factor, v), own), weight);
    // All ones in the 64 bits of an entry on the diagonal, which keeps its own product.
    const __m128i columns = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(col_idx + k));
    const __m128d diagonal = _mm_castsi128_pd(_mm_shuffle_epi32(_mm_cmpeq_epi32(columns, own_row), 0x50));
    const __m128d updated = _mm_or_pd(_mm_and_pd(diagonal, own), _mm_andnot_pd(diagonal, averaged));
    _mm_storeu_pd(values + k, updated);
    e = e - _mm_cvtsd_f64(updated);
    e = e - _mm_cvtsd_f64(_mm_unpackhi_pd(updated, updated));
  }
  return k;
}
#endif

#if ZOL2SYM_FOUR_LANES
namespace {

// Lane masks of a last group of four that holds 1, 2 or 3 of the row's entries.
alignas(32) constexpr int64_t lanes_in_row[4][4] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};

}  // namespace

// As scale_and_average_pairs, four entries at a time (AVX2), the same operations on each. With
// pad, the 1 to 3 entries left at the end go as one more group of four whose lanes past the row
// write back the values they read and take +0.0 off the total, which leaves every total as it is
// (-0.0 and NaN included); the caller makes sure those entries exist and are this worker's, and
// then the row is done. Without pad, fewer than four entries are left to the caller.
template <bool request_factors>
__attribute__((target("avx2"))) uint64_t scale_and_average_quads(const int32_t* col_idx, double* values,
                                                                 const double* factor, int32_t row, uint64_t k,
                                                                 uint64_t end, bool pad, double& e) {
  const __m256d g = _mm256_set1_pd(factor[row]);
  const __m256d weight = _mm256_set1_pd(averaging_weight);
  const __m128i own_row = _mm_set1_epi32(row);
  // Groups start below limit: every group with pad, whole groups only without.
  const uint64_t limit = pad ? end : end > 3 ? end - 3 : 0;
  for (; k < limit; k += 4) {
    if constexpr (request_factors) {
      for (uint64_t q = 0; q < 4; ++q) __builtin_prefetch(factor + col_idx[k + factor_prefetch_distance + q]);
    }
    const __m128i columns = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col_idx + k));
    const __m128d low_factors = _mm_loadh_pd(_mm_load_sd(factor + col_idx[k]), factor + col_idx[k + 1]);
    const __m128d high_factors = _mm_loadh_pd(_mm_load_sd(factor + col_idx[k + 2]), factor + col_idx[k + 3]);
    const __m256d column_factor = _mm256_insertf128_pd(_mm256_castpd128_pd256(low_factors), high_factors, 1);
    const __m256d v = _mm256_loadu_pd(values + k);
    const __m256d own = _mm256_mul_pd(g, v);
    const __m256d averaged = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(column_factor, v), own), weight);
    // All ones in the 64 bits of an entry on the diagonal, which keeps its own product.
    const __m256d diagonal = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(columns, own_row)));
    __m256d updated = _mm256_blendv_pd(averaged, own, diagonal);
    if (k + 4 > end) {
      const __m256d in_row = _mm256_load_pd(reinterpret_cast<const double*>(lanes_in_row[end - k]));
      _mm256_storeu_pd(values + k, _mm256_blendv_pd(v, updated, in_row));
      updated = _mm256_and_pd(updated, in_row);
    } else {
      _mm256_storeu_pd(values + k, updated);
    }
    const __m128d low = _mm256_castpd256_pd128(updated);
    const __m128d high = _mm256_extractf128_pd(updated, 1);
    e = e - _mm_cvtsd_f64(low);
    e = e - _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    e = e - _mm_cvtsd_f64(high);
    e = e - _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
  }
  return k > end ? end : k;
}

Lanes widest_lanes() { return __builtin_cpu_supports("avx2") ? Lanes::four : Lanes::two; }
#else
Lanes widest_lanes() { return Lanes::two; }
#endif

// Given one-to-one pairs that hold equal values v, the two phases give an upper entry (j, c) and
// its partner both (g_c * v + g_j * v) * 0.5, and a diagonal entry g_j * v; each product is rounded
// on its own as there, and a sum does not depend on the order of its two terms, so the bits agree.
// Where the processor has SSE2 (every x86-64), two entries go at a time through the same
// operations, each rounded alike, and four with lanes four (AVX2); each row's total is still
// formed one entry after the other.
template <Lanes lanes>
inline void folded_rows(Matrix& matrix, const IterationData& data, int32_t first, int32_t last) {
  const uint64_t* row_ptr = matrix.row_ptr.get();
  const int32_t* col_idx = matrix.col_idx.get();
  double* values = matrix.values.get();
  const double* factor = data.row_factor.get();
  const uint64_t ahead_limit = matrix.terms > factor_prefetch_distance ? matrix.terms - factor_prefetch_distance : 0;
#if defined(__SSE2__)
  // Rows that end here have every entry the requests ahead name (the last lines' rounding included).
  const uint64_t requests_end = matrix.terms > stream_prefetch_distance + 16 ? matrix.terms - stream_prefetch_distance - 16 : 0;
#endif
#if ZOL2SYM_FOUR_LANES
  const uint64_t range_end = first < last ? row_ptr[last] : 0;
#endif
  for (int32_t i = first; i < last; ++i) {
    const int32_t row = matrix.first_row + i;
    const double g = factor[row];
    double e = -matrix.row_extra[i];
    uint64_t k = row_ptr[i];
#if defined(__SSE2__)
    const uint64_t end = row_ptr[i + 1];
    if (end <= requests_end) {
      const bool spread = end > k && col_idx[end - 1] - col_idx[k] > local_span;
      if (spread || end - k >= long_row) request_stream(col_idx, values, k, end);
#if ZOL2SYM_FOUR_LANES
      if constexpr (lanes == Lanes::four) {
        // The three entries after the row exist (requests_end); its last group of four may run
        // into them only where they are this worker's too.
        const bool pad = end + 3 <= range_end;
        k = spread ? scale_and_average_quads<true>(col_idx, values, factor, row, k, end, pad, e)
                   : scale_and_average_quads<false>(col_idx, values, factor, row, k, end, pad, e);
      }
#endif
      k = spread ? scale_and_average_pairs<true>(col_idx, values, factor, row, k, end, e)
                 : scale_and_average_pairs<false>(col_idx, values, factor, row, k, end, e);
    }
#endif
    for (; k < row_ptr[i + 1]; ++k) {
      if (k < ahead_limit) __builtin_prefetch(factor + col_idx[k + factor_prefetch_distance]);
      const int32_t c = col_idx[k];
      const double v = values[k];
      const double own = g * v;
      const double updated = c == row ? own : (factor[c] * v + own) * averaging_weight;
      values[k] = updated;
      e = e - updated;
    }
    data.row_total[i] = e;
  }
}

#if ZOL2SYM_FOUR_LANES
// The pass with four lanes, compiled for AVX2 as a whole so that the groups of four are inlined.
__attribute__((target("avx2"), flatten)) void folded_rows_in_fours(Matrix& matrix, const IterationData& data,
                                                                  int32_t first, int32_t last) {
  folded_rows<Lanes::four>(matrix, data, first, last);
}
#endif

void scale_and_average_rows(Matrix& matrix, const IterationData& data, int32_t first, int32_t last, Lanes lanes) {
#if ZOL2SYM_FOUR_LANES
  if (lanes == Lanes::four) {
    folded_rows_in_fours(matrix, data, first, last);
    return;
  }
#endif
  (void)lanes;
  folded_rows<Lanes::two>(matrix, data, first, last);
}

// The upper entries of row j with their partner here are the rcp_offset[j + 1] - rcp_offset[j]
// positions from upper_begin[j] on; their partners are at rcp_index[rcp_offset[j]] onwards.
void average_partners(Matrix& matrix, const ReciprocityIndex& index, int32_t first, int32_t last) {
  double* values = matrix.values.get();
  const uint64_t* rcp_index = index.rcp_index.get();
  const uint64_t ahead_limit =
      index.upper_count > partner_prefetch_distance ? index.upper_count - partner_prefetch_distance : 0;
  for (int32_t j = first; j < last; ++j) {
    const uint64_t begin = index.upper_begin[j];
    const uint64_t slot = index.rcp_offset[j];
    const uint64_t count = index.rcp_offset[j + 1] - slot;
    for (uint64_t n = 0; n < count; ++n) {
      if (slot + n < ahead_limit) __builtin_prefetch(values + rcp_index[slot + n + partner_prefetch_distance], 1);
      const uint64_t k = begin + n;
      const uint64_t p = rcp_index[slot + n];
      const double a = (values[p] + values[k]) * averaging_weight;
      values[k] = a;
      values[p] = a;
    }
  }
}

namespace {

// Body of worker t: iterate until the largest closure error is small or the cap is reached.
void* sym_worker(void* argument) {
  const WorkerSlot& slot = *static_cast<const WorkerSlot*>(argument);
  const int32_t t = slot.thread_id;
  Matrix& matrix = *slot.shared->matrix;
  const ReciprocityIndex& index = *slot.shared->index;
  IterationData& data = *slot.shared->data;
  pthread_barrier_t* barrier = &data.sym_barrier;

  const int32_t first = data.closure_split[t];
  const int32_t last = data.closure_split[t + 1];
  const Lanes lanes = widest_lanes();
  int32_t iter = 1;
  double m = 0.0;
  for (;; ++iter) {
    const double w = relaxation(iter);
    // From iteration 2 on, both entries of every one-to-one pair hold the same value; from
    // iteration 3 on, the folded pass has also left every row's total.
    const bool folded = folds(index, iter);
    // Iteration 1's closure phase ran with the check of the totals, on the same rows per worker,
    // and left each worker's largest error.
    if (iter > 1) {
      data.thread_residual[t] = folded ? measure_rows(matrix, data, first, last, w, iter > 2) : close_rows(matrix, first, last, w);
    }
    pthread_barrier_wait(barrier);  // wait 1
    m = data.thread_residual[0];
    for (int32_t u = 1; u < data.n_threads; ++u) m = larger_error(m, data.thread_residual[u]);
    pthread_barrier_wait(barrier);  // wait 2
    if (folded) {
      scale_and_average_rows(matrix, data, first, last, lanes);
    } else {
      average_partners(matrix, index, data.reciprocity_split[t], data.reciprocity_split[t + 1]);
    }
    pthread_barrier_wait(barrier);  // wait 3
    if (t == 0) report_iteration(iter, m);
    pthread_barrier_wait(barrier);  // wait 4
    if (iteration_ends(index, iter, m)) break;
  }
  if (t == 0) finish_iteration_report(data, iter, m);
  pthread_barrier_wait(barrier);  // wait 5
  return nullptr;
}

// Sets the bounds a split scan left unset (rows ran out) to nrows, so the ranges stay disjoint.
void finish_split(int32_t* split, int32_t from_slot, int32_t n_threads, int32_t nrows) {
  for (int32_t s = from_slot; s <= n_threads; ++s) split[s] = nrows;
}

}  // namespace

void report_iteration(int32_t iter, double m) {
  if (iter % report_interval != 0) return;
  std::printf("iter %4d symmetry factor %e\n", iter, m);
  std::fflush(stdout);
}

bool iteration_ends(const ReciprocityIndex& index, int32_t iter, double m) {
  // A closure error that is not a number: the matrix has left the finite numbers, and the check
  // after the loop refuses it. Going on would only spread the NaN.
  if (std::isnan(m)) return true;
  // In iteration 1, m describes the raw input: it may end the loop only when the input's
  // partners were already equal, or a closed but unreciprocal input would stop unclosed.
  const bool go_on = m > convergence_threshold || (iter == 1 && !index.input_reciprocal);
  return !go_on || iter == iteration_cap;
}

void finish_iteration_report(IterationData& data, int32_t iter, double m) {
  if (iter % report_interval != 0) {
    std::printf("iter %4d symmetry factor %e\n", iter, m);
    std::fflush(stdout);
  }
  data.last_iteration = iter;
  data.last_residual = m;
}

void compute_closure_split(const Matrix& matrix, int32_t n_threads, int32_t* closure_split) {
  const uint64_t quota = matrix.terms / static_cast<uint64_t>(n_threads);
  uint64_t threshold = quota;
  int32_t s = 1;
  closure_split[0] = 0;
  for (int32_t k = 0; k < matrix.nrows && s < n_threads; ++k) {
    if (matrix.row_ptr[k + 1] >= threshold) {
      closure_split[s++] = k;
      threshold += quota;
    }
  }
  finish_split(closure_split, s, n_threads, matrix.nrows);
}

void compute_reciprocity_split(const Matrix& matrix, const ReciprocityIndex& index, int32_t n_threads,
                               int32_t* reciprocity_split) {
  const uint64_t quota = index.upper_count / static_cast<uint64_t>(n_threads);
  uint64_t sum = 0;
  uint64_t threshold = quota;
  int32_t s = 1;
  reciprocity_split[0] = 0;
  for (int32_t j = 0; j < matrix.nrows && s < n_threads; ++j) {
    // upper_end[j] - upper_begin[j] + 1: the row's upper entries, or 1 when it has none.
    const uint64_t count = index.rcp_offset[j + 1] - index.rcp_offset[j];
    sum += count > 0 ? count : 1;
    if (sum >= threshold) {
      reciprocity_split[s++] = j;
      threshold += quota;
    }
  }
  finish_split(reciprocity_split, s, n_threads, matrix.nrows);
}

void check_row_totals(const Matrix& matrix, int32_t n_threads, const int32_t* closure_split, double* totals) {
  int32_t zero_row[max_threads];
  auto check = [&](int32_t t) {
    zero_row[t] = -1;
    for (int32_t i = closure_split[t]; i < closure_split[t + 1]; ++i) {
      totals[i] = row_total(matrix, i);
      if (totals[i] == 0.0 && zero_row[t] < 0) zero_row[t] = i;
    }
  };
  on_workers(n_threads, check);
  refuse_zero_total(matrix, n_threads, zero_row);
}

void check_totals_and_close_rows(Matrix& matrix, int32_t n_threads, const int32_t* closure_split, double w,
                                 double* residuals) {
  int32_t zero_row[max_threads];
  auto check_and_close = [&](int32_t t) {
    zero_row[t] = -1;
    double r = 0.0;
    for (int32_t i = closure_split[t]; i < closure_split[t + 1]; ++i) {
      const double e = row_total(matrix, i);
      if (e == 0.0 && zero_row[t] < 0) zero_row[t] = i;
      r = close_row(matrix, i, e, w, r);
    }
    residuals[t] = r;
  };
  on_workers(n_threads, check_and_close);
  refuse_zero_total(matrix, n_threads, zero_row);
}

int run_iteration(Matrix& matrix, ReciprocityIndex& index, int32_t n_threads, IterationData& data) {
  data.n_threads = n_threads;
  const uint64_t bounds = static_cast<uint64_t>(n_threads) + 1;
  data.closure_split = allocate_array<int32_t>(bounds, "closure_split", Pages::on_first_use);
  data.reciprocity_split = allocate_array<int32_t>(bounds, "reciprocity_split", Pages::on_first_use);
  compute_closure_split(matrix, n_threads, data.closure_split.get());
  compute_reciprocity_split(matrix, index, n_threads, data.reciprocity_split.get());
  data.thread_residual =
      allocate_array<double>(static_cast<uint64_t>(n_threads), "thread_residual", Pages::on_first_use);
  // Nothing reads upper_end any more: its room goes to the row totals of the folded passes.
  index.upper_end.reset();
  check_totals_and_close_rows(matrix, n_threads, data.closure_split.get(), relaxation(1), data.thread_residual.get());
  if (index.one_to_one) {
    data.row_total = allocate_array<double>(static_cast<uint64_t>(matrix.nrows), "row_total");
    data.row_factor = allocate_array<double>(static_cast<uint64_t>(matrix.global_rows), "row_factor");
  }

  if (const int error = pthread_barrier_init(&data.sym_barrier, nullptr, static_cast<unsigned>(n_threads))) {
    std::printf("Could not create a barrier\n");
    std::fflush(stdout);
    explain_on_stderr("Could not create a barrier\n", system_reason(error), nullptr);
    return -1;
  }
  SharedRun shared{&matrix, &index, &data};
  WorkerSlot workers[max_threads];
  for (int32_t t = 0; t < n_threads; ++t) {
    workers[t].thread_id = t;
    workers[t].shared = &shared;
    // A missing worker would leave the others waiting at the barrier for ever: end the run.
    if (const int error = pthread_create(&workers[t].handle, nullptr, sym_worker, &workers[t])) {
      fatal_because(system_reason(error), "Could not start worker thread %d of %d\n", t, n_threads);
    }
  }
  for (int32_t t = 0; t < n_threads; ++t) pthread_join(workers[t].handle, nullptr);
  data.totals_current = folds(index, data.last_iteration);
  if (const int error = pthread_barrier_destroy(&data.sym_barrier)) {
    std::printf("Could not destroy a barrier\n");
    std::fflush(stdout);
    explain_on_stderr("Could not destroy a barrier\n", system_reason(error), nullptr);
    return -1;
  }
  return 0;
}

void warn_if_not_converged(const IterationData& data) {
  if (data.last_iteration < iteration_cap || data.last_residual <= convergence_threshold) return;
  std::fprintf(stderr,
               "ZOL2_SYMMETRIZATION: warning: not converged after %d iterations, closure error %e is above %g\n",
               data.last_iteration, data.last_residual, convergence_threshold);
  std::fflush(stderr);
}

}  // namespace zol2sym
