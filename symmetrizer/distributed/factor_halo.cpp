// With one-to-one pairs, iterations from the second on need, besides the rank's own rows, only the
// closure factors of the columns that other ranks hold: 8 bytes per distinct such column.
#include <algorithm>
#include <cstdint>
#include <climits>

#include "distributed.h"

namespace zol2sym::distributed {

void plan_factor_halo(const Ranks& ranks, const Ownership& ownership, const Matrix& matrix, FactorHalo& halo) {
  const uint64_t peers = static_cast<uint64_t>(ranks.count);
  const int32_t first = matrix.first_row;
  const int32_t end = matrix.first_row + matrix.nrows;
  // One bit per global row marks the columns held elsewhere; read in order, they come sorted.
  const uint64_t words = (static_cast<uint64_t>(matrix.global_rows) + 63) / 64;
  auto marked = allocate_array<uint64_t>(words, "halo columns");
  std::fill(marked.get(), marked.get() + words, uint64_t{0});
  for (uint64_t k = 0; k < matrix.terms; ++k) {
    const int32_t c = matrix.col_idx[k];
    if (c < first || c >= end) marked[static_cast<uint64_t>(c) / 64] |= uint64_t{1} << (c % 64);
  }
  halo.halo_total = 0;
  for (uint64_t w = 0; w < words; ++w) halo.halo_total += static_cast<uint64_t>(__builtin_popcountll(marked[w]));
  halo.halo_columns = allocate_array<int32_t>(halo.halo_total, "halo columns");
  uint64_t n = 0;
  for (uint64_t w = 0; w < words; ++w) {
    for (uint64_t bits = marked[w]; bits != 0; bits &= bits - 1) {
      halo.halo_columns[n++] = static_cast<int32_t>(w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits)));
    }
  }
  marked.reset();

  // The columns are sorted, and each rank holds a contiguous range of rows: one run per owner.
  halo.halo_counts = allocate_array<int>(peers, "halo counts", Pages::on_first_use);
  halo.halo_displacements = allocate_array<int>(peers, "halo offsets", Pages::on_first_use);
  halo.asked_counts = allocate_array<int>(peers, "halo counts", Pages::on_first_use);
  halo.asked_displacements = allocate_array<int>(peers, "halo offsets", Pages::on_first_use);
  uint64_t at = 0;
  for (int32_t q = 0; q < ranks.count; ++q) {
    const uint64_t start = at;
    while (at < halo.halo_total && halo.halo_columns[at] < ownership.row_begin[q + 1]) ++at;
    halo.halo_counts[q] = static_cast<int>(at - start);
    halo.halo_displacements[q] = static_cast<int>(start);
  }
  if (halo.halo_total > static_cast<uint64_t>(INT_MAX)) fatal("more than %d row factors to receive\n", INT_MAX);
  halo.received = allocate_array<double>(halo.halo_total, "halo factors");
  checkpoint(ranks);

  MPI_Alltoall(halo.halo_counts.get(), 1, MPI_INT, halo.asked_counts.get(), 1, MPI_INT, MPI_COMM_WORLD);
  uint64_t asked = 0;
  for (int32_t q = 0; q < ranks.count; ++q) {
    halo.asked_displacements[q] = static_cast<int>(asked < static_cast<uint64_t>(INT_MAX) ? asked : INT_MAX);
    asked += static_cast<uint64_t>(halo.asked_counts[q]);
  }
  if (asked > static_cast<uint64_t>(INT_MAX)) fatal("more than %d row factors to send\n", INT_MAX);
  halo.asked_total = asked;
  halo.asked_rows = allocate_array<int32_t>(asked, "asked rows");
  halo.sent = allocate_array<double>(asked, "asked factors");
  checkpoint(ranks);

  MPI_Alltoallv(halo.halo_columns.get(), halo.halo_counts.get(), halo.halo_displacements.get(), MPI_INT32_T,
                halo.asked_rows.get(), halo.asked_counts.get(), halo.asked_displacements.get(), MPI_INT32_T,
                MPI_COMM_WORLD);
}

}  // namespace zol2sym::distributed
