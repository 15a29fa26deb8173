// POSIX platform layer: the monotonic counter, the pause and the wall clock in UTC.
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

void utc_now(UtcTime& out) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  tm parts{};
  gmtime_r(&seconds, &parts);
  out.epoch_seconds = static_cast<int64_t>(seconds);
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second reads as :59
}

}  // namespace jobmonitor::platform
