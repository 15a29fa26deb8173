// The area file: a signed 32-bit count, then that many binary64 areas, one per global row.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform.h"
#include "symmetrizer.h"

namespace zol2sym {

std::FILE* open_area_file(const RunParameters& run, int32_t& count) {
  char name[name_capacity];
  scratch_file_name(run, "_area", 0, name);
  std::FILE* file = open_for_read(name);
  const uint64_t size = regular_file_size(name);
  count = 0;
  read_exact(file, &count, sizeof count, name);
  if (count < 0) fatal("%s: area count %d is negative\n", name, count);
  const uint64_t expected = sizeof count + sizeof(double) * static_cast<uint64_t>(count);
  if (size != expected) {
    fatal("%s: file is %llu bytes, but %d areas need %llu\n", name, static_cast<unsigned long long>(size), count,
          static_cast<unsigned long long>(expected));
  }
  return file;
}

void read_areas(std::FILE* file, const RunParameters& run, int32_t first, int32_t count, double* target) {
  char name[name_capacity];
  scratch_file_name(run, "_area", 0, name);
  const uint64_t offset = sizeof(int32_t) + sizeof(double) * static_cast<uint64_t>(first);
  errno = 0;
  if (!platform::seek_file(file, offset)) {
    fatal_because(system_reason(errno), "short read from %s: the file ends early or cannot be read\n", name);
  }
  read_exact(file, target, sizeof(double) * static_cast<uint64_t>(count), name);
  for (int32_t i = 0; i < count; ++i) {
    if (!std::isfinite(target[i])) fatal("%s: area of row %d is not a finite number\n", name, first + i);
  }
}

void read_area_file(const RunParameters& run, Matrix& matrix) {
  int32_t count = 0;
  std::FILE* file = open_area_file(run, count);
  matrix.area_count = count;
  matrix.row_area = allocate_array<double>(static_cast<uint64_t>(count), "row_area");
  read_areas(file, run, 0, count, matrix.row_area.get());
  std::fclose(file);
}

}  // namespace zol2sym
