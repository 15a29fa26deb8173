// Opening, sizing and reading scratch files; every failure names the file and ends the run.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "symmetrizer.h"

namespace zol2sym {

std::FILE* open_for_read(const char* name) {
  errno = 0;
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) fatal_because(system_reason(errno), "cannot open %s for read\n", name);
  return file;
}

uint64_t regular_file_size(const char* name) {
  std::error_code error;
  const std::filesystem::path path(name);
  if (!std::filesystem::is_regular_file(path, error)) {
    const std::string reason = error ? error.message() : std::string();
    fatal_because(reason.c_str(), "%s is not a regular file\n", name);
  }
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) fatal_because(error.message().c_str(), "cannot read the size of %s\n", name);
  return static_cast<uint64_t>(size);
}

void read_exact(std::FILE* file, void* target, uint64_t bytes, const char* name) {
  if (bytes == 0) return;
  errno = 0;
  if (std::fread(target, 1, bytes, file) == bytes) return;
  // At the file's end the system has no reason to give; a read error has one.
  const int error = std::ferror(file) != 0 ? errno : 0;
  fatal_because(system_reason(error), "short read from %s: the file ends early or cannot be read\n", name);
}

}  // namespace zol2sym

namespace zol2sym {

int32_t chunk_end(const uint64_t* pointers, int32_t first, int32_t rows, uint64_t limit) {
  uint64_t bytes = 0;
  int32_t b = first;
  while (b < rows) {
    const uint64_t record = record_bytes_per_entry * (pointers[b + 1] - pointers[b]);
    if (bytes + record >= limit) break;
    bytes += record;
    ++b;
  }
  return b == first ? first + 1 : b;
}

}  // namespace zol2sym
