// The plain single-threaded reciprocity index, kept as the reference the program's index is
// compared with: one pass over the rows in order, one search cursor per row.
#pragma once

#include <cstdint>
#include <vector>

#include "symmetrizer.h"

namespace zol2sym::testing {

// What the plain route finds.
struct ReferenceIndex {
  std::vector<uint64_t> upper_begin;  // first upper entry of each row, the row's end when none
  std::vector<uint64_t> upper_end;    // last upper entry of each row, the row's end when none
  std::vector<uint64_t> rcp_offset;   // first slot of each row
  std::vector<uint64_t> rcp_index;    // partner position of each upper entry, up to the failure
  bool input_reciprocal = false;
  bool one_to_one = false;
  int32_t failed_row = -1;            // row of the first upper entry without partner, -1 when none
};

// Builds the index of matrix by the plain route; stops at the first upper entry without partner.
ReferenceIndex reference_index(const Matrix& matrix);

}  // namespace zol2sym::testing
