// Which rank holds which files: the files' sizes are read on all ranks side by side, checked as
// the single-process program checks them (so the same first fault is reported), and the files are
// dealt out in contiguous ranges that hold about as many entries each.
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

// The share [first, end) of rank r when count items are dealt out evenly.
void even_share(int64_t count, const Ranks& ranks, int32_t r, int32_t& first, int32_t& end) {
  first = static_cast<int32_t>(count * r / ranks.count);
  end = static_cast<int32_t>(count * (r + 1) / ranks.count);
}

// Checks the area file's layout on every rank, and the areas themselves on an even share of the
// rows each: a fault there is reported before any of the reciprocity files'.
int32_t check_area_file(const RunParameters& run, const Ranks& ranks) {
  int32_t count = 0;
  std::FILE* file = open_area_file(run, count);
  int32_t first = 0;
  int32_t end = 0;
  even_share(count, ranks, ranks.rank, first, end);
  auto areas = allocate_array<double>(static_cast<uint64_t>(end - first), "areas", Pages::on_first_use);
  read_areas(file, run, first, end - first, areas.get());
  std::fclose(file);
  return count;
}

// Gathers every rank's even share of per-file counts into all (n items), in file order.
void gather_shares(const Ranks& ranks, int32_t present, const void* mine, void* all, MPI_Datatype type) {
  auto counts = allocate_array<int>(static_cast<uint64_t>(ranks.count), "counts", Pages::on_first_use);
  auto displacements = allocate_array<int>(static_cast<uint64_t>(ranks.count), "displacements", Pages::on_first_use);
  for (int32_t r = 0; r < ranks.count; ++r) {
    int32_t first = 0;
    int32_t end = 0;
    even_share(present, ranks, r, first, end);
    counts[r] = end - first;
    displacements[r] = first;
  }
  MPI_Allgatherv(mine, counts[ranks.rank], type, all, counts.get(), displacements.get(), type, MPI_COMM_WORLD);
}

// Deals the files out: rank 0's start at file 0, rank r's at the file boundary nearest to r / ranks
// of all entries (the later one of two equally near), never before rank r - 1's.
void deal_files(const Matrix& all, const Ranks& ranks, Ownership& ownership) {
  const int32_t files = all.n_procs;
  uint64_t total = 0;
  for (int32_t i = 0; i < files; ++i) total += all.entries_per_file[i];
  ownership.total_entries = total;
  ownership.file_begin = allocate_array<int32_t>(static_cast<uint64_t>(ranks.count) + 1, "file_begin");
  ownership.row_begin = allocate_array<int32_t>(static_cast<uint64_t>(ranks.count) + 1, "row_begin");
  // Distances in units of 1 / ranks entries, in 128 bits: no product overflows.
  using Wide = unsigned __int128;
  const auto distance = [&](uint64_t entries_before, Wide target) {
    const Wide scaled = static_cast<Wide>(entries_before) * static_cast<unsigned>(ranks.count);
    return scaled > target ? scaled - target : target - scaled;
  };
  int32_t i = 0;
  uint64_t entries_before = 0;
  int64_t rows_before = 0;
  for (int32_t r = 0; r < ranks.count; ++r) {
    const Wide target = static_cast<Wide>(total) * static_cast<unsigned>(r);
    while (r > 0 && i < files && distance(entries_before + all.entries_per_file[i], target) <= distance(entries_before, target)) {
      entries_before += all.entries_per_file[i];
      rows_before += all.rows_per_file[i];
      ++i;
    }
    ownership.file_begin[r] = i;
    ownership.row_begin[r] = static_cast<int32_t>(rows_before);
  }
  for (; i < files; ++i) rows_before += all.rows_per_file[i];
  ownership.file_begin[ranks.count] = files;
  ownership.row_begin[ranks.count] = static_cast<int32_t>(rows_before);
}

}  // namespace

void divide_files(const RunParameters& run, const Ranks& ranks, Matrix& matrix, Ownership& ownership) {
  matrix.area_count = check_area_file(run, ranks);
  checkpoint(ranks);

  // The files that exist, up to the first that does not: each rank looks up an even share.
  int32_t first = 0;
  int32_t end = 0;
  even_share(run.n_procs, ranks, ranks.rank, first, end);
  const int32_t missing_here = first_missing_file(run, first, end);
  int32_t present = run.n_procs;
  const int32_t mine = missing_here < end ? missing_here : run.n_procs;
  MPI_Allreduce(&mine, &present, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);

  // First pass: each rank counts an even share of the present files.
  even_share(present, ranks, ranks.rank, first, end);
  const uint64_t share = static_cast<uint64_t>(end - first);
  auto rows = allocate_array<int32_t>(share, "rows_per_file", Pages::on_first_use);
  auto entries = allocate_array<uint64_t>(share, "entries_per_file", Pages::on_first_use);
  for (int32_t i = first; i < end; ++i) count_file(run, i, rows[i - first], entries[i - first]);
  Matrix all;
  all.n_procs = present;
  all.rows_per_file = allocate_array<int32_t>(static_cast<uint64_t>(present), "rows_per_file", Pages::on_first_use);
  all.entries_per_file = allocate_array<uint64_t>(static_cast<uint64_t>(present), "entries_per_file", Pages::on_first_use);
  checkpoint(ranks);
  gather_shares(ranks, present, rows.get(), all.rows_per_file.get(), MPI_INT32_T);
  gather_shares(ranks, present, entries.get(), all.entries_per_file.get(), MPI_UINT64_T);

  // What the single-process program finds once every present file is counted; every rank finds
  // the same, and rank 0 says it.
  uint64_t total_rows = 0;
  for (int32_t i = 0; i < present; ++i) add_file_rows(run, i, all.rows_per_file[i], total_rows);
  check_counted_files(run, present, matrix.area_count, total_rows);

  deal_files(all, ranks, ownership);
  const int32_t own_first = ownership.file_begin[ranks.rank];
  const int32_t own_end = ownership.file_begin[ranks.rank + 1];
  matrix.first_file = own_first;
  matrix.n_procs = own_end - own_first;
  matrix.rows_per_file = allocate_array<int32_t>(static_cast<uint64_t>(matrix.n_procs), "rows_per_file", Pages::on_first_use);
  matrix.entries_per_file =
      allocate_array<uint64_t>(static_cast<uint64_t>(matrix.n_procs), "entries_per_file", Pages::on_first_use);
  for (int32_t i = own_first; i < own_end; ++i) {
    matrix.rows_per_file[i - own_first] = all.rows_per_file[i];
    matrix.entries_per_file[i - own_first] = all.entries_per_file[i];
  }
  matrix.first_row = ownership.row_begin[ranks.rank];
  matrix.global_rows = static_cast<int32_t>(total_rows);
  checkpoint(ranks);
}

void read_owned_rows(const RunParameters& run, const Ranks& ranks, Matrix& matrix) {
  place_rows(run, matrix);
  int32_t count = 0;
  std::FILE* file = open_area_file(run, count);
  matrix.row_area = allocate_array<double>(static_cast<uint64_t>(matrix.nrows), "row_area");
  read_areas(file, run, matrix.first_row, matrix.nrows, matrix.row_area.get());
  std::fclose(file);
  checkpoint(ranks);
}

}  // namespace zol2sym::distributed
