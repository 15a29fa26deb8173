// The plain route of the reciprocity index: rows in order, each upper entry's partner sought
// with row c's cursor, which only moves forward while the requests for row c ascend.
#include "reference_index.h"

#include <cmath>

namespace zol2sym::testing {

ReferenceIndex reference_index(const Matrix& matrix) {
  const int32_t nrows = matrix.nrows;
  const uint64_t* row_ptr = matrix.row_ptr.get();
  const int32_t* col_idx = matrix.col_idx.get();
  ReferenceIndex r;
  r.upper_begin.assign(row_ptr + 1, row_ptr + 1 + nrows);
  r.upper_end = r.upper_begin;
  r.rcp_offset.assign(static_cast<size_t>(nrows), 0);
  uint64_t lower_count = 0;
  for (int32_t i = 0; i < nrows; ++i) {
    for (uint64_t k = row_ptr[i]; k < row_ptr[i + 1]; ++k) {
      if (col_idx[k] > i) {
        r.upper_begin[i] = k;
        break;
      }
      if (col_idx[k] < i) ++lower_count;
    }
  }
  uint64_t upper_count = 0;
  for (int32_t i = 0; i < nrows; ++i) {
    if (r.upper_begin[i] < row_ptr[i + 1]) {
      r.upper_end[i] = row_ptr[i + 1] - 1;
      upper_count += row_ptr[i + 1] - r.upper_begin[i];
    }
  }
  std::vector<uint64_t> cursor(row_ptr, row_ptr + nrows);
  r.rcp_index.assign(upper_count, 0);
  bool reciprocal = true;
  bool distinct = true;
  uint64_t slot = 0;
  for (int32_t j = 0; j < nrows; ++j) {
    r.rcp_offset[j] = slot;
    for (uint64_t k = r.upper_begin[j]; k < row_ptr[j + 1]; ++k) {
      // The rows sought later are requested ahead, as the program did with this route.
      if (k + 64 < matrix.terms) {
        __builtin_prefetch(row_ptr + col_idx[k + 64]);
        __builtin_prefetch(cursor.data() + col_idx[k + 64]);
      }
      if (k + 32 < matrix.terms) __builtin_prefetch(col_idx + cursor[col_idx[k + 32]]);
      const int32_t c = col_idx[k];
      const uint64_t first = row_ptr[c];
      const uint64_t end = row_ptr[c + 1];
      uint64_t at = cursor[c];
      if (first < end) {
        while (col_idx[at] < j && at < end - 1) ++at;
        while (col_idx[at] > j && at > first) --at;
        cursor[c] = at;
      }
      if (first == end || col_idx[at] != j) {
        r.failed_row = j;
        r.rcp_index.resize(slot);
        return r;
      }
      r.rcp_index[slot++] = at;
      const double a = matrix.values[k];
      const double b = matrix.values[at];
      if (std::fabs(a - b) > convergence_threshold * std::fmax(std::fabs(a), std::fabs(b))) reciprocal = false;
      if (k > r.upper_begin[j] && col_idx[k] == col_idx[k - 1]) distinct = false;
    }
  }
  r.input_reciprocal = reciprocal;
  r.one_to_one = distinct && lower_count == upper_count;
  return r;
}

}  // namespace zol2sym::testing
