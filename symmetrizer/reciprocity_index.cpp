// Reciprocity index: for every entry above the diagonal, the position of its transposed partner.
// Three passes over the rows. Passes 1 and 3 run on the workers: the rows are cut into chunks,
// chunk k goes to worker k mod n, and each worker takes its chunks in ascending order. Every row's
// result depends on that row alone, so the index is the same for every worker count.
//
// Pass 3 finds the partner of the upper entry (j, c) as the first entry of row c whose column is j.
// Row c's search cursor is only a hint where to start: from any place in the row the search ends
// on that same entry, so workers may move one row's cursor in any order.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "symmetrizer.h"

namespace zol2sym {
namespace {

// Tolerance within which two partners of the input count as already equal.
constexpr double partner_tolerance = convergence_threshold;

// Chunks per pass for each worker, and at least this many in all, so that the bars move about once
// per percent and the workers' loads even out.
constexpr int32_t chunks_per_worker = 32;
constexpr int32_t min_chunks = 128;

// Rows sought by later entries are requested ahead: their pointers and cursors this many
// entries before their turn, the entry under the cursor half as many.
constexpr uint64_t search_prefetch_distance = 64;

enum class Pass { row_starts, partners };

// What the workers of one pass share.
struct IndexJob {
  const Matrix* matrix = nullptr;
  ReciprocityIndex* index = nullptr;
  Pass pass = Pass::row_starts;
  int32_t workers = 1;                  // int32: workers taking part
  int32_t chunk_rows = 1;               // int32: rows per chunk (the last one may hold fewer)
  int32_t chunk_count = 0;              // int32: chunks of the pass
  std::atomic<int32_t> first_failure;   // int32: lowest row known to hold an upper entry without partner, nrows when none
  std::atomic<bool> pairs_differ;       // bool: some partner pair is known to differ beyond the tolerance
};

// One worker of a pass, on a cache line of its own.
struct alignas(64) IndexWorker {
  IndexJob* job = nullptr;
  int32_t id = 0;                       // int32: worker number; takes chunks id, id + workers, ...
  pthread_t handle{};
  bool started = false;                 // bool: runs on a thread of its own
  std::atomic<int32_t> next_chunk;      // int32: chunk it works on or takes next, chunk_count when done
  uint64_t lower_count = 0;             // uint64: entries below the diagonal in its rows (pass 1)
  bool distinct = true;                 // bool: no two upper entries of one of its rows share a column (pass 3)
};

// Pass 1 on rows [first, last): the first entry of each row whose column exceeds the row's global
// number; returns the number of entries below the diagonal.
uint64_t locate_row_starts(const Matrix& matrix, ReciprocityIndex& index, int32_t first, int32_t last) {
  uint64_t lower_count = 0;
  for (int32_t i = first; i < last; ++i) {
    const int32_t row = matrix.first_row + i;
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) {
      if (matrix.col_idx[k] > row) {
        index.upper_begin[i] = k;
        break;
      }
      if (matrix.col_idx[k] < row) ++lower_count;
    }
  }
  return lower_count;
}

// Pass 3 on rows [first, last): the partner of every upper entry, in the order the averaging
// visits them. Returns the first row holding an upper entry without partner, or last.
int32_t locate_partners(IndexJob& job, IndexWorker& worker, int32_t first, int32_t last) {
  const Matrix& matrix = *job.matrix;
  ReciprocityIndex& index = *job.index;
  const int32_t* col_idx = matrix.col_idx.get();
  const int32_t g = matrix.first_row;
  for (int32_t j = first; j < last; ++j) {
    uint64_t slot = index.rcp_offset[j];
    const uint64_t stop = index.upper_begin[j] + (index.rcp_offset[j + 1] - slot);
    for (uint64_t k = index.upper_begin[j]; k < stop; ++k) {
      // Written out here: a helper holding only prefetches counts as free of effects, and
      // the compiler drops its calls.
      if (k + search_prefetch_distance < matrix.terms) {
        const uint32_t ahead = static_cast<uint32_t>(col_idx[k + search_prefetch_distance] - g);
        if (ahead < static_cast<uint32_t>(matrix.nrows)) {
          __builtin_prefetch(matrix.row_ptr.get() + ahead);
          __builtin_prefetch(index.row_cursor.get() + ahead);
        }
      }
      if (k + search_prefetch_distance / 2 < matrix.terms) {
        // The row sought ahead may lie beyond the rows held here: the hint is then not looked at.
        const uint32_t ahead = static_cast<uint32_t>(col_idx[k + search_prefetch_distance / 2] - g);
        if (ahead < static_cast<uint32_t>(matrix.nrows)) {
          std::atomic_ref<uint64_t> hint(index.row_cursor[ahead]);
          __builtin_prefetch(col_idx + hint.load(std::memory_order_relaxed));
        }
      }
      uint64_t p = 0;
      if (!find_partner(matrix, index, col_idx[k] - g, g + j, p)) return j;
      index.rcp_index[slot++] = p;
      // Once one pair differs the input is not reciprocal: no partner value need be read again.
      if (!job.pairs_differ.load(std::memory_order_relaxed) && partners_differ(matrix.values[k], matrix.values[p])) {
        job.pairs_differ.store(true, std::memory_order_relaxed);
      }
      if (k > index.upper_begin[j] && col_idx[k] == col_idx[k - 1]) worker.distinct = false;
    }
  }
  return last;
}

// Lowers job.first_failure to row when row is lower.
void note_failure(IndexJob& job, int32_t row) {
  int32_t known = job.first_failure.load(std::memory_order_relaxed);
  while (row < known && !job.first_failure.compare_exchange_weak(known, row, std::memory_order_relaxed)) {
  }
}

// The rows before the first chunk that some worker has not finished: all of them are done.
int32_t finished_rows(const IndexJob& job, const IndexWorker* workers) {
  int32_t chunk = job.chunk_count;
  for (int32_t t = 0; t < job.workers; ++t) {
    const int32_t next = workers[t].next_chunk.load(std::memory_order_acquire);
    if (next < chunk) chunk = next;
  }
  const int64_t rows = static_cast<int64_t>(chunk) * job.chunk_rows;
  return rows < job.matrix->nrows ? static_cast<int32_t>(rows) : job.matrix->nrows;
}

// Runs worker's chunks of the pass in ascending order; the drawing worker moves the open bar to
// the rows finished so far after each chunk. A worker that meets a missing partner stops at its
// chunk; the others stop at the first chunk beyond the lowest such row known.
void work_chunks(IndexWorker& worker, IndexWorker* workers, const char* label) {
  IndexJob& job = *worker.job;
  const int32_t nrows = job.matrix->nrows;
  for (int32_t k = worker.id; k < job.chunk_count; k += job.workers) {
    const int32_t first = k * job.chunk_rows;
    if (first >= job.first_failure.load(std::memory_order_relaxed)) break;
    const int32_t last = nrows - first > job.chunk_rows ? first + job.chunk_rows : nrows;
    worker.next_chunk.store(k, std::memory_order_release);
    if (job.pass == Pass::row_starts) {
      worker.lower_count += locate_row_starts(*job.matrix, *job.index, first, last);
    } else {
      const int32_t stop = locate_partners(job, worker, first, last);
      if (stop < last) {
        note_failure(job, stop);
        return;  // next_chunk stays at this chunk: no bar passes the failure
      }
    }
    if (label != nullptr) {
      const int32_t done = finished_rows(job, workers);
      if (done < nrows) show_progress(job.matrix->first_row + done, job.matrix->global_rows, label);
    }
  }
  worker.next_chunk.store(job.chunk_count, std::memory_order_release);
}

void* index_worker(void* argument) {
  IndexWorker& worker = *static_cast<IndexWorker*>(argument);
  work_chunks(worker, nullptr, nullptr);
  return nullptr;
}

// Runs one pass on job.workers workers, the calling thread as worker 0 drawing the bar. A worker
// that cannot be started has its chunks run by the calling thread afterwards. Returns the first
// row without partner (pass 3), nrows when there is none.
int32_t run_pass(IndexJob& job, IndexWorker* workers, const char* label, bool draw_steps = true) {
  const int32_t nrows = job.matrix->nrows;
  job.first_failure.store(nrows, std::memory_order_relaxed);
  job.pairs_differ.store(false, std::memory_order_relaxed);
  for (int32_t t = 0; t < job.workers; ++t) {
    workers[t].job = &job;
    workers[t].id = t;
    workers[t].started = false;
    workers[t].next_chunk.store(t, std::memory_order_relaxed);
    workers[t].lower_count = 0;
    workers[t].distinct = true;
  }
  if (job.matrix->global_rows > 0) show_progress(job.matrix->first_row, job.matrix->global_rows, label);
  for (int32_t t = 1; t < job.workers; ++t) {
    workers[t].started = pthread_create(&workers[t].handle, nullptr, index_worker, &workers[t]) == 0;
  }
  work_chunks(workers[0], workers, draw_steps ? label : nullptr);
  for (int32_t t = 1; t < job.workers; ++t) {
    if (workers[t].started) {
      pthread_join(workers[t].handle, nullptr);
    } else {
      work_chunks(workers[t], nullptr, nullptr);
    }
  }
  return job.first_failure.load(std::memory_order_relaxed);
}

// Pass 2: the last upper entry of each row whose partner is held here (its column lies below the
// rows' end), the number of such entries, and each row's first slot.
void locate_row_stops(const Matrix& matrix, ReciprocityIndex& index) {
  const int32_t nrows = matrix.nrows;
  const int32_t end_row = matrix.first_row + nrows;
  index.upper_count = 0;
  for (int32_t i = 0; i < nrows; ++i) {
    show_progress(matrix.first_row + i, matrix.global_rows, "Locating row stopping pointer");
    index.rcp_offset[i] = index.upper_count;
    uint64_t stop = matrix.row_ptr[i + 1];
    while (stop > index.upper_begin[i] && matrix.col_idx[stop - 1] >= end_row) --stop;
    if (stop > index.upper_begin[i]) {
      index.upper_end[i] = stop - 1;
      index.upper_count += stop - index.upper_begin[i];
    }
  }
  index.rcp_offset[nrows] = index.upper_count;
  show_progress(0, 0, "Locating row stopping pointer");
}

// A pass's job over the rows held here: chunks of rows for up to n_threads workers.
void plan_job(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads, Pass pass, IndexJob& job) {
  const int32_t nrows = matrix.nrows;
  const int32_t workers = n_threads < 1 ? 1 : n_threads > max_threads ? max_threads : n_threads;
  const int64_t wanted = static_cast<int64_t>(workers) * chunks_per_worker;
  const int64_t chunks = wanted > min_chunks ? wanted : min_chunks;
  job.matrix = &matrix;
  job.index = &index;
  job.pass = pass;
  job.chunk_rows = static_cast<int32_t>((static_cast<int64_t>(nrows) + chunks - 1) / chunks);
  if (job.chunk_rows < 1) job.chunk_rows = 1;
  job.chunk_count = static_cast<int32_t>((static_cast<int64_t>(nrows) + job.chunk_rows - 1) / job.chunk_rows);
  job.workers = workers < job.chunk_count ? workers : (job.chunk_count > 0 ? job.chunk_count : 1);
}

}  // namespace

bool find_partner(const Matrix& matrix, ReciprocityIndex& index, int32_t c, int32_t j, uint64_t& position) {
  const uint64_t first = matrix.row_ptr[c];
  const uint64_t end = matrix.row_ptr[c + 1];
  if (first == end) return false;
  const int32_t* col_idx = matrix.col_idx.get();
  // The cursor is only a hint: the search finds the first entry whose column is at least j from
  // any place in the row. It widens its range from the hint in doubling steps, so that a hint far
  // off (workers that ask for one row from rows far apart) costs a few steps, not a walk.
  std::atomic_ref<uint64_t> hint(index.row_cursor[c]);
  uint64_t cursor = hint.load(std::memory_order_relaxed);
  if (cursor < first || cursor >= end) cursor = first;
  uint64_t lo = cursor;
  uint64_t hi = cursor + 1;
  uint64_t step = 1;
  if (col_idx[cursor] < j) {
    // Every entry before lo has a column below j; the answer is hi, or before it.
    lo = cursor + 1;
    hi = lo;
    while (hi < end && col_idx[hi] < j) {
      lo = hi + 1;
      hi = end - lo > step ? lo + step : end;
      step <<= 1;
    }
  } else {
    // col_idx[hi - 1] >= j; the answer is at lo or after it.
    while (lo > first && col_idx[lo - 1] >= j) {
      hi = lo;
      lo = lo - first > step ? lo - step : first;
      step <<= 1;
    }
  }
  const uint64_t found = static_cast<uint64_t>(std::lower_bound(col_idx + lo, col_idx + hi, j) - col_idx);
  const uint64_t stop = found < end ? found : end - 1;
  if (stop != cursor) hint.store(stop, std::memory_order_relaxed);
  position = stop;
  return col_idx[stop] == j;
}

bool partners_differ(double a, double b) {
  return std::fabs(a - b) > partner_tolerance * std::fmax(std::fabs(a), std::fabs(b));
}

void locate_upper_entries(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads) {
  const int32_t nrows = matrix.nrows;
  const uint64_t rows = static_cast<uint64_t>(nrows);
  index.row_cursor = allocate_array<uint64_t>(rows, "row_cursor");
  index.upper_begin = allocate_array<uint64_t>(rows, "upper_begin");
  index.upper_end = allocate_array<uint64_t>(rows, "upper_end");
  for (int32_t i = 0; i < nrows; ++i) index.upper_begin[i] = index.upper_end[i] = matrix.row_ptr[i + 1];

  IndexJob job;
  plan_job(matrix, index, n_threads, Pass::row_starts, job);
  IndexWorker slots[max_threads];
  run_pass(job, slots, "Locating row starting pointer");
  show_progress(0, 0, "Locating row starting pointer");
  index.lower_count = 0;
  for (int32_t t = 0; t < job.workers; ++t) index.lower_count += slots[t].lower_count;

  index.rcp_offset = allocate_array<uint64_t>(rows + 1, "rcp_offset");
  locate_row_stops(matrix, index);
}

int32_t locate_partners_here(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads, bool draw_steps) {
  index.rcp_index = allocate_array<uint64_t>(index.upper_count, "rcp_index");
  for (int32_t i = 0; i < matrix.nrows; ++i) index.row_cursor[i] = matrix.row_ptr[i];
  IndexJob job;
  plan_job(matrix, index, n_threads, Pass::partners, job);
  IndexWorker slots[max_threads];
  const int32_t failure = run_pass(job, slots, "Locating reciprocity pointer", draw_steps);
  index.distinct_upper = true;
  for (int32_t t = 0; t < job.workers; ++t) index.distinct_upper = index.distinct_upper && slots[t].distinct;
  index.input_reciprocal = !job.pairs_differ.load(std::memory_order_relaxed);
  return failure < matrix.nrows ? matrix.first_row + failure : matrix.global_rows;
}

void finish_partner_search(const Matrix& matrix, ReciprocityIndex& index, int32_t failure) {
  if (failure < matrix.global_rows) {
    // The bar stops where a single pass over the rows in order would have met the missing partner.
    show_progress(failure, matrix.global_rows, "Locating reciprocity pointer");
    fatal("reciprocity error\n");
  }
  show_progress(0, 0, "Locating reciprocity pointer");
  index.row_cursor.reset();  // the search is over; its cursors make room for the iteration's factors
}

void build_reciprocity_index(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads) {
  locate_upper_entries(matrix, index, n_threads);
  const int32_t failure = locate_partners_here(matrix, index, n_threads, true);
  // Distinct upper entries have distinct partners, all below the diagonal: as many lower entries
  // as upper ones means every lower entry is a partner, and of one upper entry only.
  index.one_to_one = index.distinct_upper && index.lower_count == index.upper_count;
  finish_partner_search(matrix, index, failure);
}

}  // namespace zol2sym
