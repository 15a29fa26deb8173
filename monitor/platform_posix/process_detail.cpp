// POSIX platform layer: the CPU time in clock ticks, the I/O counters and the thread count of each
// process of the latest listing, read at the listing's own moment.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform_posix/process_detail.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace jobmonitor::platform {

constexpr int32_t detail_slots = 1024;  // processes of one listing with details
constexpr int io_capacity = 1024;       // bytes of an io file (about 200 in practice)

static ProcessDetail details[detail_slots];  // the latest listing's processes, in listing order
static int32_t detail_count = 0;             // entries of details in use

void forget_listed_processes() { detail_count = 0; }

// Value of the line "<key>: <digits>" of an io text; -1 when it has none.
static int64_t io_counter(const char* text, const char* key) {
  size_t length = std::strlen(key);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
      char* end = nullptr;
      long long value = std::strtoll(line + length + 1, &end, 10);
      return end != line + length + 1 && value >= 0 ? value : -1;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return -1;
}

// Reads read_bytes and write_bytes of <pid>/io under root_fd into d; -1 each when unreadable
// (another user's process, a kernel without task I/O accounting).
static void read_io(int root_fd, int32_t pid, ProcessDetail& d) {
  d.read_bytes = -1;
  d.write_bytes = -1;
  char path[32];
  std::snprintf(path, sizeof path, "%d/io", pid);
  int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[io_capacity];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return;
  text[got] = '\0';
  d.read_bytes = io_counter(text, "read_bytes");
  d.write_bytes = io_counter(text, "write_bytes");
}

void note_listed_process(int root_fd, int32_t pid, uint64_t cpu_ticks, uint64_t ticks_per_second, int32_t threads) {
  if (detail_count == detail_slots) return;
  ProcessDetail& d = details[detail_count++];
  d.pid = pid;
  d.threads = threads;
  d.cpu_seconds = static_cast<double>(cpu_ticks) / static_cast<double>(ticks_per_second);
  read_io(root_fd, pid, d);
}

bool listed_process_detail(int32_t pid, ProcessDetail& out) {
  for (int32_t i = 0; i < detail_count; ++i) {
    if (details[i].pid == pid) {
      out = details[i];
      return true;
    }
  }
  return false;
}

}  // namespace jobmonitor::platform
