// Reciprocity index: for every entry above the diagonal, the position of its transposed partner.
// Three passes over the rows. Pass 1 (and pass 3 where it searches) runs on the workers: the rows
// are cut into chunks, chunk k goes to worker k mod n, and each worker takes its chunks in
// ascending order. Pass 3 by transposition splits the rows, then the blocks, into one contiguous
// range per worker. Every row's result depends on that row alone, so the index is the same for
// every worker count.
//
// Pass 3 finds the partner of the upper entry (j, c) as the first entry of row c whose column is j.
// It does so by transposing the lower entries rather than searching for them: a radix pass sorts
// every lower entry (c, j) into the bucket of its column's block of rows, in storage order, and
// each block is then merged with its rows' upper entries, which are in storage order too (with as
// many lower entries as upper ones, first in order, each lower entry taking its row's next slot,
// and checked after). Every pass streams; none searches. Where the matrix does not fit that route's 64-bit bucket entries
// the partners are searched in their rows instead: row c's search cursor is only a hint where to
// start, and from any place in the row the search ends on that same entry, so workers may move one
// row's cursor in any order. The distributed program searches the same way for its peers' requests.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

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
// rows' end), the number of such entries, and each row's first slot. The workers take equal
// ranges of rows: each finds its rows' stops and counts, then, once the counts of the ranges
// before it are known, turns its rows' counts into first slots. The bar opens and closes as for
// one pass in row order.
void locate_row_stops(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads) {
  const int32_t nrows = matrix.nrows;
  const int32_t end_row = matrix.first_row + nrows;
  const int32_t workers = n_threads < 1 ? 1 : n_threads > max_threads ? max_threads : n_threads;
  int32_t first[max_threads + 1];
  for (int32_t t = 0; t <= workers; ++t) first[t] = static_cast<int32_t>(static_cast<int64_t>(nrows) * t / workers);
  uint64_t counts[max_threads] = {};
  if (nrows > 0) show_progress(matrix.first_row, matrix.global_rows, "Locating row stopping pointer");
  auto stops = [&](int32_t t) {
    uint64_t count = 0;
    for (int32_t i = first[t]; i < first[t + 1]; ++i) {
      uint64_t stop = matrix.row_ptr[i + 1];
      // Columns beyond the rows held here end some rows only when the rows are shared.
      if (end_row < matrix.global_rows) {
        while (stop > index.upper_begin[i] && matrix.col_idx[stop - 1] >= end_row) --stop;
      }
      uint64_t upper = 0;
      if (stop > index.upper_begin[i]) {
        index.upper_end[i] = stop - 1;
        upper = stop - index.upper_begin[i];
      }
      index.rcp_offset[i] = upper;
      count += upper;
    }
    counts[t] = count;
  };
  on_workers(workers, stops);
  uint64_t starts[max_threads];
  index.upper_count = 0;
  for (int32_t t = 0; t < workers; ++t) {
    starts[t] = index.upper_count;
    index.upper_count += counts[t];
  }
  auto offsets = [&](int32_t t) {
    uint64_t at = starts[t];
    for (int32_t i = first[t]; i < first[t + 1]; ++i) {
      const uint64_t upper = index.rcp_offset[i];
      index.rcp_offset[i] = at;
      at += upper;
    }
  };
  on_workers(workers, offsets);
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


// ---- the transposing partner search --------------------------------------------------------

// Upper entries a block of rows should hold, so that a block's upper columns, its partner
// positions and its per-row state stay in a core's cache while it is merged.
constexpr uint64_t default_block_entries = 8192;
uint64_t block_entries = default_block_entries;

// At most this many blocks, so that the radix pass's write streams (one per block and worker)
// stay in cache; and at most this many rows per block, for the merge's per-row state.
constexpr int64_t max_blocks = 1 << 16;
constexpr int64_t max_block_rows = 1 << 14;

// Bucket entries are requested this many entries before the merge reaches them: their row's
// first position, which lies anywhere in row_ptr.
constexpr uint64_t bucket_prefetch_distance = 32;

// A bucket entry, 64 bits: the local row c of a lower entry in the high 32 bits, then its rank
// within row c (its position less row_ptr[c]), then its column's offset within its block of rows.
struct BucketLayout {
  int32_t block_shift = 0;   // int32: rows per block = 1 << block_shift
  int32_t rank_shift = 0;    // int32: bit of the rank's lowest place; the block offset lies below it
  int32_t blocks = 0;        // int32: blocks of rows
};

// The plan of one transposing search over the rows held here.
struct TransposeJob {
  const Matrix* matrix = nullptr;
  ReciprocityIndex* index = nullptr;
  BucketLayout layout;
  int32_t workers = 1;                   // int32: workers of the counting and placing passes
  int32_t merge_workers = 1;             // int32: workers of the merge
  int32_t row_split[max_threads + 1];    // int32: rows of each worker in the counting and placing passes
  int32_t block_split[max_threads + 1];  // int32: blocks of each worker in the merge
  uint64_t offset = 0;                   // uint64: rcp_index slot of the first bucket entry
  uint64_t lower_total = 0;              // uint64: lower entries whose column is a row held here
  uint64_t block_upper_max = 0;          // uint64: most upper entries of one block
  Array<uint64_t> place;                 // uint64[workers * blocks]: counts, then each worker's next slot per block
  Array<uint64_t> lower_start;           // uint64[blocks + 1]: first bucket entry of each block, less offset
  uint64_t* buckets = nullptr;           // rcp_index, where the bucket entries lie until their block is merged
  const char* label = nullptr;           // bar the merge's worker 0 moves, nullptr for none
  bool in_order = false;                 // bool: as many lower entries as upper ones: blocks are first merged in order
};

// One merge worker's results and room, on cache lines of its own.
struct alignas(64) MergeWorker {
  int32_t failure = 0;        // int32: lowest row with an upper entry without partner, nrows when none
  bool distinct = true;       // bool: no two upper entries of one row share a column
  bool differ = false;        // bool: some partner pair differs beyond the tolerance
  int32_t touched = 0;        // int32: what reading the blocks' columns ahead saw, kept so that the reads stay
  Array<uint64_t> next;       // uint64[rows per block]: each row's next upper entry to pair
  Array<uint64_t> stop;       // uint64[rows per block]: each row's end of upper entries with partner here
  Array<uint64_t> partners;   // uint64[block_upper_max]: the block's partner positions, in slot order
  Array<int32_t> claimed;     // int32[block_upper_max]: the row whose lower entry took each slot (merge in order)
};

// The bucket layout for the rows held here, or false when the entries cannot hold a row number,
// a rank and a block offset in 64 bits with few enough blocks.
bool plan_layout(const Matrix& matrix, const ReciprocityIndex& index, BucketLayout& layout) {
  const int64_t nrows = matrix.nrows;
  uint64_t longest = 0;
  for (int32_t i = 0; i < matrix.nrows; ++i) longest = std::max(longest, matrix.row_ptr[i + 1] - matrix.row_ptr[i]);
  // At least one bit of rank, so that no shift below reaches 32.
  const int32_t rank_bits = longest > 2 ? static_cast<int32_t>(std::bit_width(longest - 1)) : 1;
  const int32_t offset_bits = 32 - rank_bits;
  int64_t wanted = static_cast<int64_t>((index.upper_count + block_entries - 1) / block_entries);
  wanted = std::max(wanted, (nrows + max_block_rows - 1) / max_block_rows);
  wanted = std::clamp<int64_t>(wanted, 1, max_blocks);
  const uint64_t rows_per_block = static_cast<uint64_t>((nrows + wanted - 1) / wanted);
  int32_t shift = rows_per_block > 1 ? static_cast<int32_t>(std::bit_width(rows_per_block - 1)) : 0;
  const uint64_t fewest = static_cast<uint64_t>((nrows + max_blocks - 1) / max_blocks);
  const int32_t least_shift = fewest > 1 ? static_cast<int32_t>(std::bit_width(fewest - 1)) : 0;
  shift = std::max(shift, least_shift);
  if (shift > offset_bits) return false;
  layout.block_shift = shift;
  layout.rank_shift = offset_bits;
  layout.blocks = static_cast<int32_t>((nrows + (int64_t{1} << shift) - 1) >> shift);
  return true;
}

// The lower entries of local row c whose column is a row held here are the entries from
// row_ptr[c] before upper_begin[c] whose local column lies in [0, c).
inline bool lower_here(int32_t local_column, int32_t c) {
  return static_cast<uint32_t>(local_column) < static_cast<uint32_t>(c);
}

// Counting pass of worker t: how many of its rows' lower entries fall in each block.
void count_lower_entries(TransposeJob& job, int32_t t) {
  const Matrix& matrix = *job.matrix;
  const ReciprocityIndex& index = *job.index;
  const int32_t* col_idx = matrix.col_idx.get();
  const int32_t g = matrix.first_row;
  const int32_t shift = job.layout.block_shift;
  uint64_t* count = job.place.get() + static_cast<uint64_t>(t) * static_cast<uint64_t>(job.layout.blocks);
  for (int32_t b = 0; b < job.layout.blocks; ++b) count[b] = 0;
  for (int32_t c = job.row_split[t]; c < job.row_split[t + 1]; ++c) {
    const uint64_t end = index.upper_begin[c];
    for (uint64_t k = matrix.row_ptr[c]; k < end; ++k) {
      const int32_t j = col_idx[k] - g;
      if (lower_here(j, c)) ++count[static_cast<uint32_t>(j) >> shift];
    }
  }
}

// Placing pass of worker t: every lower entry of its rows into its block's bucket, in storage
// order; the workers' rows follow one another, so each bucket ends up in storage order.
void place_lower_entries(TransposeJob& job, int32_t t) {
  const Matrix& matrix = *job.matrix;
  const ReciprocityIndex& index = *job.index;
  const int32_t* col_idx = matrix.col_idx.get();
  const int32_t g = matrix.first_row;
  const int32_t shift = job.layout.block_shift;
  const int32_t rank_shift = job.layout.rank_shift;
  const uint32_t offset_mask = (uint32_t{1} << shift) - 1;
  uint64_t* next = job.place.get() + static_cast<uint64_t>(t) * static_cast<uint64_t>(job.layout.blocks);
  uint64_t* buckets = job.buckets;
  for (int32_t c = job.row_split[t]; c < job.row_split[t + 1]; ++c) {
    const uint64_t first = matrix.row_ptr[c];
    const uint64_t end = index.upper_begin[c];
    const uint64_t row = static_cast<uint64_t>(c) << 32;
    for (uint64_t k = first; k < end; ++k) {
      const int32_t j = col_idx[k] - g;
      if (!lower_here(j, c)) continue;
      const uint32_t column = static_cast<uint32_t>(j);
      buckets[next[column >> shift]++] = row | ((k - first) << rank_shift) | (column & offset_mask);
    }
  }
}

// A bucket entry taken apart: its lower entry's row c, its low 32 bits (the rank within row c
// above rank_shift, the column's offset within the block below) and that offset, the row r of the
// block that the lower entry's column names.
struct BucketEntry {
  int32_t c;     // int32: local row of the lower entry
  uint32_t low;  // uint32: rank and column offset
  int32_t r;     // int32: the column's row within the block
};

inline BucketEntry bucket_entry(uint64_t e, uint32_t offset_mask) {
  const uint32_t low = static_cast<uint32_t>(e);
  return {static_cast<int32_t>(e >> 32), low, static_cast<int32_t>(low & offset_mask)};
}

// The bucket entries of block b.
std::span<const uint64_t> block_bucket(const TransposeJob& job, int32_t b) {
  return {job.buckets + job.offset + job.lower_start[b], job.lower_start[b + 1] - job.lower_start[b]};
}

// What the merge of block b reads, and where the block lies.
struct BlockMerge {
  const int32_t* col_idx;  // the matrix's columns
  const double* values;    // the matrix's values
  const uint64_t* row_ptr; // the matrix's row pointers
  int32_t g;               // int32: global number of local row 0
  int32_t rank_shift;      // int32: bit of a bucket entry's rank
  uint32_t offset_mask;    // uint32: a bucket entry's column offset within the block
  int32_t first_row;       // int32: the block's first row
  int32_t rows;            // int32: the block's rows
  uint64_t slot_base;      // uint64: the block's first rcp_index slot
};

BlockMerge block_merge(const TransposeJob& job, int32_t b) {
  const Matrix& matrix = *job.matrix;
  const int32_t shift = job.layout.block_shift;
  const int32_t first_row = b << shift;
  return {matrix.col_idx.get(), matrix.values.get(), matrix.row_ptr.get(), matrix.first_row, job.layout.rank_shift,
          (uint32_t{1} << shift) - 1, first_row, std::min(matrix.nrows - first_row, int32_t{1} << shift),
          job.index->rcp_offset[first_row]};
}

// The bucket asks for the block's upper columns in the order of its partner rows, all over the
// block: they are read once in storage order first, so that they arrive at the streaming rate and
// stay in cache for the merge.
void read_block_columns(const Matrix& matrix, MergeWorker& worker, int32_t first_row, int32_t rows) {
  const uint64_t block_end = matrix.row_ptr[first_row + rows];
  int32_t touched = 0;
  for (uint64_t k = matrix.row_ptr[first_row]; k < block_end; k += 16) touched |= matrix.col_idx[k];
  worker.touched |= touched;
}

// Merges block b as merge_block does where the lower entries in the block's bucket come as the
// partners of their column rows' upper entries, in order, as with one-to-one pairs: each lower
// entry takes its row's next slot, with no look at the upper entry's column on the way (those
// after the row's last slot are passed over); then every slot's upper column is checked against
// the row that took it, and every slot of each row must have been taken, in ascending rows. Where
// that holds, merge_block pairs the same entries: every slot's lower entry is the first of its row
// with that column. Returns false, with nothing kept, where it does not (merge_block then pairs the
// block entry by entry).
bool merge_block_in_order(const TransposeJob& job, MergeWorker& worker, int32_t b) {
  const Matrix& matrix = *job.matrix;
  const ReciprocityIndex& index = *job.index;
  const auto [col_idx, values, row_ptr, g, rank_shift, offset_mask, first_row, rows, slot_base] = block_merge(job, b);
  uint64_t* next = worker.next.get();  // each row's next slot
  uint64_t* stop = worker.stop.get();  // each row's end of slots
  uint64_t* partners = worker.partners.get();
  int32_t* claimed = worker.claimed.get();
  for (int32_t r = 0; r < rows; ++r) {
    next[r] = index.rcp_offset[first_row + r] - slot_base;
    stop[r] = index.rcp_offset[first_row + r + 1] - slot_base;
  }
  read_block_columns(matrix, worker, first_row, rows);
  bool differ = worker.differ;
  const std::span<const uint64_t> bucket = block_bucket(job, b);
  const uint64_t entries = bucket.size();
  for (uint64_t x = 0; x < entries; ++x) {
    if (x + bucket_prefetch_distance < entries) __builtin_prefetch(row_ptr + (bucket[x + bucket_prefetch_distance] >> 32));
    const auto [c, low, r] = bucket_entry(bucket[x], offset_mask);
    const uint64_t slot = next[r];
    if (slot >= stop[r]) continue;  // after the row's partners, as merge_block would skip it
    next[r] = slot + 1;
    const uint64_t p = row_ptr[c] + (low >> rank_shift);
    partners[slot] = p;
    claimed[slot] = g + c;
    if (!differ) {
      const int32_t j = first_row + r;
      const uint64_t k = index.upper_begin[j] + (slot + slot_base - index.rcp_offset[j]);
      differ = partners_differ(values[k], values[p]);
    }
  }
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t j = first_row + r;
    const uint64_t first_slot = index.rcp_offset[j] - slot_base;
    if (next[r] != stop[r]) return false;
    // Each slot taken by the row of its upper column, in ascending rows (the first upper column
    // lies above the diagonal, so above -1).
    const int32_t* upper = col_idx + index.upper_begin[j];
    int32_t before = -1;
    bool same = true;
    for (uint64_t s = first_slot; s < stop[r]; ++s) {
      same &= (upper[s - first_slot] == claimed[s]) & (claimed[s] > before);
      before = claimed[s];
    }
    if (!same) return false;
  }
  worker.differ = differ;
  std::memcpy(index.rcp_index.get() + slot_base, partners, sizeof(uint64_t) * (index.rcp_offset[first_row + rows] - slot_base));
  return true;
}

// Merges block b: pairs every upper entry of the block's rows with the first lower entry of its
// partner row whose column is the entry's row, in slot order into worker.partners; then moves the
// partners to rcp_index. Returns false when a row of the block has an upper entry without partner
// (worker.failure then holds the lowest such row).
bool merge_block(const TransposeJob& job, MergeWorker& worker, int32_t b) {
  const Matrix& matrix = *job.matrix;
  ReciprocityIndex& index = *job.index;
  const auto [col_idx, values, row_ptr, g, rank_shift, offset_mask, first_row, rows, slot_base] = block_merge(job, b);
  uint64_t* next = worker.next.get();
  uint64_t* stop = worker.stop.get();
  uint64_t* partners = worker.partners.get();
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t j = first_row + r;
    next[r] = index.upper_begin[j];
    stop[r] = index.upper_begin[j] + (index.rcp_offset[j + 1] - index.rcp_offset[j]);
  }
  read_block_columns(matrix, worker, first_row, rows);
  int32_t failure = matrix.nrows;
  bool distinct = worker.distinct;
  bool differ = worker.differ;
  const std::span<const uint64_t> bucket = block_bucket(job, b);
  const uint64_t entries = bucket.size();
  for (uint64_t x = 0; x < entries; ++x) {
    if (x + bucket_prefetch_distance < entries) __builtin_prefetch(row_ptr + (bucket[x + bucket_prefetch_distance] >> 32));
    const auto [c, low, r] = bucket_entry(bucket[x], offset_mask);
    uint64_t q = next[r];
    const uint64_t end = stop[r];
    if (q >= end) continue;
    const int32_t column = g + c;  // the upper entry this lower entry partners: (first_row + r, column)
    if (col_idx[q] < column) {
      // Every lower entry of column first_row + r in the rows before c has passed: this upper
      // entry has none.
      failure = std::min(failure, first_row + r);
      next[r] = end;
      continue;
    }
    if (col_idx[q] > column) continue;  // a lower entry whose transposed position is not stored
    const uint64_t p = row_ptr[c] + (low >> rank_shift);
    const int32_t j = first_row + r;
    const uint64_t to_slot = index.rcp_offset[j] - slot_base - index.upper_begin[j];
    // Upper entries repeating this column pair with the same, first, lower entry.
    uint64_t k = q;
    do {
      partners[to_slot + k] = p;
      if (!differ && partners_differ(values[k], values[p])) differ = true;
      ++k;
    } while (k < end && col_idx[k] == column);
    if (k - q > 1) distinct = false;
    next[r] = k;
  }
  for (int32_t r = 0; r < rows; ++r) {
    if (next[r] < stop[r]) failure = std::min(failure, first_row + r);
  }
  worker.distinct = distinct;
  worker.differ = differ;
  if (failure < matrix.nrows) {
    worker.failure = failure;
    return false;
  }
  const int32_t end_row = first_row + rows;
  std::memcpy(index.rcp_index.get() + slot_base, partners,
              sizeof(uint64_t) * (index.rcp_offset[end_row] - slot_base));
  return true;
}

// Merge worker t: its blocks in ascending order, up to the first with a missing partner. Worker 0
// moves the open bar after each block; its rows come before every other worker's.
void merge_blocks(const TransposeJob& job, MergeWorker& worker, int32_t t) {
  const Matrix& matrix = *job.matrix;
  for (int32_t b = job.block_split[t]; b < job.block_split[t + 1]; ++b) {
    if (!(job.in_order && merge_block_in_order(job, worker, b)) && !merge_block(job, worker, b)) return;
    const int32_t done = (b + 1) << job.layout.block_shift;
    if (t == 0 && job.label != nullptr && done < matrix.nrows) {
      show_progress(matrix.first_row + done, matrix.global_rows, job.label);
    }
  }
}

// Splits the blocks among the merge workers by their upper entries. Worker t writes its partners
// over the slots from its first block's; that leaves the buckets of other workers alone only
// where the slots and the bucket entries before its first block differ by the bucket offset, as
// they do when every lower entry is some upper entry's partner. Elsewhere one worker merges.
void split_blocks(TransposeJob& job, int32_t workers) {
  const ReciprocityIndex& index = *job.index;
  const Matrix& matrix = *job.matrix;
  const int32_t blocks = job.layout.blocks;
  auto slots_before = [&](int32_t b) {
    const int64_t row = std::min<int64_t>(static_cast<int64_t>(b) << job.layout.block_shift, matrix.nrows);
    return index.rcp_offset[row];
  };
  job.block_split[0] = 0;
  int32_t b = 0;
  bool safe = true;
  for (int32_t t = 1; t < workers; ++t) {
    const uint64_t quota = index.upper_count / static_cast<uint64_t>(workers) * static_cast<uint64_t>(t);
    while (b < blocks && slots_before(b) < quota) ++b;
    job.block_split[t] = b;
    safe = safe && slots_before(b) == job.offset + job.lower_start[b];
  }
  job.block_split[workers] = blocks;
  job.merge_workers = workers;
  if (!safe) {
    job.merge_workers = 1;
    job.block_split[1] = blocks;
  }
}

// Pass 3 by transposition on the rows held here; false when the layout does not fit (nothing
// done then). failure: the lowest row with an upper entry without partner, nrows when none.
bool transpose_partners(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads, const char* label,
                        int32_t& failure) {
  if (block_entries == 0) return false;
  TransposeJob job;
  if (!plan_layout(matrix, index, job.layout)) return false;
  job.matrix = &matrix;
  job.index = &index;
  job.label = label;
  const int32_t blocks = job.layout.blocks;
  const int32_t workers = std::clamp(n_threads, 1, max_threads);
  job.workers = workers;
  compute_closure_split(matrix, workers, job.row_split);
  job.place = allocate_array<uint64_t>(static_cast<uint64_t>(workers) * static_cast<uint64_t>(blocks), "index buckets",
                                       Pages::on_first_use);
  job.lower_start = allocate_array<uint64_t>(static_cast<uint64_t>(blocks) + 1, "index buckets", Pages::on_first_use);
  auto count = [&](int32_t t) { count_lower_entries(job, t); };
  on_workers(workers, count);

  // Bucket b starts after the entries of the blocks before it; within it, worker t's entries
  // after those of the workers before t. The buckets lie in rcp_index from slot offset on, as
  // far on as keeps every block's partners, written from the block's first slot, behind the
  // buckets still to be merged.
  uint64_t total = 0;
  uint64_t offset = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    job.lower_start[b] = total;
    const uint64_t slots = index.rcp_offset[std::min<int64_t>(static_cast<int64_t>(b) << job.layout.block_shift, matrix.nrows)];
    if (slots > total) offset = std::max(offset, slots - total);
    for (int32_t t = 0; t < workers; ++t) {
      uint64_t& cell = job.place[static_cast<uint64_t>(t) * static_cast<uint64_t>(blocks) + static_cast<uint64_t>(b)];
      const uint64_t n = cell;
      cell = total;
      total += n;
    }
  }
  job.lower_start[blocks] = total;
  if (index.upper_count > total) offset = std::max(offset, index.upper_count - total);
  job.lower_total = total;
  job.offset = offset;
  for (uint64_t cell = 0; cell < static_cast<uint64_t>(workers) * static_cast<uint64_t>(blocks); ++cell) {
    job.place[cell] += offset;
  }
  for (int32_t b = 0; b < blocks; ++b) {
    const int64_t first = static_cast<int64_t>(b) << job.layout.block_shift;
    const int64_t end = std::min<int64_t>(first + (int64_t{1} << job.layout.block_shift), matrix.nrows);
    job.block_upper_max = std::max(job.block_upper_max, index.rcp_offset[end] - index.rcp_offset[first]);
  }
  index.rcp_index = allocate_array<uint64_t>(offset + total, "rcp_index");
  job.buckets = index.rcp_index.get();
  auto place = [&](int32_t t) { place_lower_entries(job, t); };
  on_workers(workers, place);

  split_blocks(job, workers);
  job.in_order = index.lower_count == index.upper_count;
  MergeWorker merge[max_threads];
  const uint64_t block_rows = uint64_t{1} << job.layout.block_shift;
  for (int32_t t = 0; t < job.merge_workers; ++t) {
    merge[t].failure = matrix.nrows;
    merge[t].next = allocate_array<uint64_t>(block_rows, "index merge", Pages::on_first_use);
    merge[t].stop = allocate_array<uint64_t>(block_rows, "index merge", Pages::on_first_use);
    merge[t].partners = allocate_array<uint64_t>(job.block_upper_max, "index merge", Pages::on_first_use);
    if (job.in_order) merge[t].claimed = allocate_array<int32_t>(job.block_upper_max, "index merge", Pages::on_first_use);
  }
  auto merge_part = [&](int32_t t) { merge_blocks(job, merge[t], t); };
  on_workers(job.merge_workers, merge_part);
  failure = matrix.nrows;
  index.distinct_upper = true;
  index.input_reciprocal = true;
  for (int32_t t = 0; t < job.merge_workers; ++t) {
    failure = std::min(failure, merge[t].failure);
    index.distinct_upper = index.distinct_upper && merge[t].distinct;
    index.input_reciprocal = index.input_reciprocal && !merge[t].differ;
  }
  return true;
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

void set_partner_block_entries(uint64_t entries) { block_entries = entries; }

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
  locate_row_stops(matrix, index, n_threads);
}

int32_t locate_partners_here(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads, bool draw_steps) {
  const char* label = "Locating reciprocity pointer";
  // The search cursors serve the distributed program's requests from its peers, and the search
  // route below.
  for (int32_t i = 0; i < matrix.nrows; ++i) index.row_cursor[i] = matrix.row_ptr[i];
  if (matrix.global_rows > 0) show_progress(matrix.first_row, matrix.global_rows, label);
  int32_t transposed_failure = matrix.nrows;
  if (transpose_partners(matrix, index, n_threads, draw_steps ? label : nullptr, transposed_failure)) {
    return transposed_failure < matrix.nrows ? matrix.first_row + transposed_failure : matrix.global_rows;
  }
  index.rcp_index = allocate_array<uint64_t>(index.upper_count, "rcp_index");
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
