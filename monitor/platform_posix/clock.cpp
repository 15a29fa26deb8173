// POSIX platform layer: the monotonic counter and the pause.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform.h"

#include <ctime>

namespace jobmonitor::platform {

uint64_t counter_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t counter_rate() { return 1000000000ull; }

void pause_ms(int32_t ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace jobmonitor::platform
