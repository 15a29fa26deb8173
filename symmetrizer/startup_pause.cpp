// The fixed pause after reading, used to get the pages that the index and the iteration will
// need: fresh pages are slow to come on virtual machines whose host takes idle memory back (every
// page a trap to the host), and the pause waits anyway.
#include "platform.h"
#include "symmetrizer.h"

namespace zol2sym {
namespace {

// Entries above the diagonal: the upper entries whose partner positions the index will hold.
uint64_t count_upper_entries(const Matrix& matrix) {
  uint64_t count = 0;
  for (int32_t i = 0; i < matrix.nrows; ++i) {
    const int32_t row = matrix.first_row + i;
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) count += matrix.col_idx[k] > row ? 1 : 0;
  }
  return count;
}

}  // namespace

void pause_after_reading(const Matrix& matrix) {
  const uint64_t rate = platform::counter_rate();
  const uint64_t start = platform::counter_ticks();
  // No more than the index adds while it builds (rcp_index, at least 8 bytes per upper entry, and
  // four arrays of 8 bytes per row), so that the peak stays where the index puts it. Released
  // before the index allocates: the system hands the same pages out again at once.
  const uint64_t bytes = sizeof(uint64_t) * count_upper_entries(matrix) +
                         4 * sizeof(uint64_t) * static_cast<uint64_t>(matrix.nrows);
  void* pages = bytes > 0 ? platform::allocate_memory(bytes, true) : nullptr;
  const uint64_t spent_ms = (platform::counter_ticks() - start) * 1000 / rate;
  platform::pause_ms(spent_ms < static_cast<uint64_t>(startup_pause_ms)
                         ? startup_pause_ms - static_cast<int32_t>(spent_ms)
                         : 0);
  platform::release_memory(pages);
}

}  // namespace zol2sym
