// POSIX platform layer: what the monitor's own process has used, its CPU time and memory.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform.h"
#include "platform_posix/process_detail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace jobmonitor::platform {

void own_usage(OwnUsage& out) {
  out.cpu_seconds = -1.0;
  out.memory_kib = -1;
  out.peak_memory_kib = -1;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    out.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6 +
                      static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    if (usage.ru_maxrss > 0) out.peak_memory_kib = usage.ru_maxrss;  // KiB on Linux
  }
  // The monitor's own process is in the system's table, whatever table the listings read.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return;
  char text[8192];
  size_t got = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[got] = '\0';
  out.memory_kib = keyed_counter(text, "VmRSS");
  int64_t peak = keyed_counter(text, "VmHWM");
  if (peak >= 0) out.peak_memory_kib = peak;
}

}  // namespace jobmonitor::platform
