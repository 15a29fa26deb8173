// Early end: a SIGTERM (a batch system's end of job) or a SIGINT (Ctrl-C) ends the run after the
// current sample, with the summary and complete files, instead of at once. The signal only sets a
// flag (platform::catch_stop_signals); each rank cuts its pause short once it has one, and the
// ranks agree once per sample, at the same point of every sample, whether any rank has one. The
// signal may reach the ranks in different samples, or only some of them: every rank makes the
// same one all-reduce per sample, so all leave after the same sample and none waits for another.
#include "monitor.h"

#include <mpi.h>

#include <cmath>

namespace jobmonitor {

void pause_unless_stopped(int32_t ms) {
  if (ms <= 0) return;
  uint64_t rate = platform::counter_rate();
  uint64_t start = platform::counter_ticks();
  for (;;) {
    if (platform::stop_signal() != 0) return;
    double left = ms - static_cast<double>(platform::counter_ticks() - start) * 1000.0 / static_cast<double>(rate);
    if (left <= 0.0) return;
    platform::pause_ms(left < stop_slice_ms ? static_cast<int32_t>(std::ceil(left)) : stop_slice_ms);
  }
}

// The name under which a stop signal is reported.
static const char* signal_name(int32_t signal_number) {
  switch (signal_number) {
    case 2: return "SIGINT";
    case 15: return "SIGTERM";
    case 21: return "Ctrl-Break";
    default: return "a stop signal";
  }
}

bool agree_on_early_end(Monitor& m) {
  int32_t own = platform::stop_signal();
  int32_t agreed = 0;
  MPI_Allreduce(&own, &agreed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (agreed == 0) return false;
  m.stop_signal = agreed;
  if (m.rank == 0) {
    warn("jobmonitor: %s received; the run ends after sample %d, with its summary\n", signal_name(agreed),
         m.sample_number);
  }
  return true;
}

}  // namespace jobmonitor
