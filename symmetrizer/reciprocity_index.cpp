// Reciprocity index: for every entry above the diagonal, the position of its transposed partner.
// Three linear passes; pass 3 moves one search cursor per row, forward only for ascending columns.
#include <cmath>

#include "symmetrizer.h"

namespace zol2sym {
namespace {

// Tolerance within which two partners of the input count as already equal.
constexpr double partner_tolerance = convergence_threshold;

// Pass 1: the first entry of each row whose column exceeds the row; returns the number of
// entries below the diagonal.
uint64_t locate_row_starts(const Matrix& matrix, ReciprocityIndex& index) {
  const int32_t nrows = matrix.nrows;
  uint64_t lower_count = 0;
  for (int32_t i = 0; i < nrows; ++i) {
    show_progress(i, nrows, "Locating row starting pointer");
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) {
      if (matrix.col_idx[k] > i) {
        index.upper_begin[i] = k;
        break;
      }
      if (matrix.col_idx[k] < i) ++lower_count;
    }
  }
  show_progress(0, 0, "Locating row starting pointer");
  return lower_count;
}

// Pass 2: the last upper entry of each row, and the number of upper entries.
void locate_row_stops(const Matrix& matrix, ReciprocityIndex& index) {
  const int32_t nrows = matrix.nrows;
  index.upper_count = 0;
  for (int32_t i = 0; i < nrows; ++i) {
    show_progress(i, nrows, "Locating row stopping pointer");
    if (index.upper_begin[i] < matrix.row_ptr[i + 1]) {
      index.upper_end[i] = matrix.row_ptr[i + 1] - 1;
      index.upper_count += matrix.row_ptr[i + 1] - index.upper_begin[i];
    }
  }
  show_progress(0, 0, "Locating row stopping pointer");
}

// Moves row c's cursor to its entry with column j; returns false when row c has none.
bool find_partner(const Matrix& matrix, ReciprocityIndex& index, int32_t c, int32_t j, uint64_t& position) {
  const uint64_t first = matrix.row_ptr[c];
  const uint64_t end = matrix.row_ptr[c + 1];
  if (first == end) return false;
  uint64_t cursor = index.row_cursor[c];
  while (matrix.col_idx[cursor] < j && cursor < end - 1) ++cursor;
  while (matrix.col_idx[cursor] > j && cursor > first) --cursor;
  index.row_cursor[c] = cursor;
  position = cursor;
  return matrix.col_idx[cursor] == j;
}

// Rows sought by later entries are requested ahead: their pointers and cursors this many
// entries before their turn, the entry under the cursor half as many.
constexpr uint64_t search_prefetch_distance = 64;

// Pass 3: the partner of every upper entry, in the order the averaging visits them. Returns
// false when two upper entries of a row share a column (and so a partner).
bool locate_partners(const Matrix& matrix, ReciprocityIndex& index) {
  const int32_t nrows = matrix.nrows;
  const int32_t* col_idx = matrix.col_idx.get();
  bool reciprocal = true;
  bool distinct = true;
  uint64_t slot = 0;
  for (int32_t j = 0; j < nrows; ++j) {
    show_progress(j, nrows, "Locating reciprocity pointer");
    index.rcp_offset[j] = slot;
    for (uint64_t k = index.upper_begin[j]; k < matrix.row_ptr[j + 1]; ++k) {
      // Written out here: a helper holding only prefetches counts as free of effects, and
      // the compiler drops its calls.
      if (k + search_prefetch_distance < matrix.terms) {
        const int32_t ahead = col_idx[k + search_prefetch_distance];
        __builtin_prefetch(matrix.row_ptr.get() + ahead);
        __builtin_prefetch(index.row_cursor.get() + ahead);
      }
      if (k + search_prefetch_distance / 2 < matrix.terms) {
        __builtin_prefetch(col_idx + index.row_cursor[col_idx[k + search_prefetch_distance / 2]]);
      }
      uint64_t p = 0;
      if (!find_partner(matrix, index, matrix.col_idx[k], j, p)) fatal("reciprocity error\n");
      index.rcp_index[slot++] = p;
      const double a = matrix.values[k];
      const double b = matrix.values[p];
      if (std::fabs(a - b) > partner_tolerance * std::fmax(std::fabs(a), std::fabs(b))) reciprocal = false;
      if (k > index.upper_begin[j] && col_idx[k] == col_idx[k - 1]) distinct = false;
    }
  }
  show_progress(0, 0, "Locating reciprocity pointer");
  index.input_reciprocal = reciprocal;
  return distinct;
}

}  // namespace

void build_reciprocity_index(const Matrix& matrix, ReciprocityIndex& index) {
  const int32_t nrows = matrix.nrows;
  const uint64_t rows = static_cast<uint64_t>(nrows);
  index.row_cursor = allocate_array<uint64_t>(rows, "row_cursor");
  index.upper_begin = allocate_array<uint64_t>(rows, "upper_begin");
  index.upper_end = allocate_array<uint64_t>(rows, "upper_end");
  for (int32_t i = 0; i < nrows; ++i) index.upper_begin[i] = index.upper_end[i] = matrix.row_ptr[i + 1];

  const uint64_t lower_count = locate_row_starts(matrix, index);
  locate_row_stops(matrix, index);

  index.rcp_index = allocate_array<uint64_t>(index.upper_count, "rcp_index");
  index.rcp_offset = allocate_array<uint64_t>(rows, "rcp_offset");
  for (int32_t i = 0; i < nrows; ++i) index.row_cursor[i] = matrix.row_ptr[i];
  const bool distinct = locate_partners(matrix, index);
  // Distinct upper entries have distinct partners, all below the diagonal: as many lower entries
  // as upper ones means every lower entry is a partner, and of one upper entry only.
  index.one_to_one = distinct && lower_count == index.upper_count;
  index.row_cursor.reset();  // the search is over; its cursors make room for the iteration's factors
}

}  // namespace zol2sym
