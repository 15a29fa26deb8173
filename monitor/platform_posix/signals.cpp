// POSIX platform layer: SIGINT and SIGTERM as requests to stop at the end of the sample.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform.h"

#include <csignal>

namespace jobmonitor::platform {

static volatile sig_atomic_t first_stop_signal = 0;  // set once, by the first stop request

// Keeps the first stop request's signal number; the handler then falls back to the default, so
// that a second signal of the same kind ends the process at once.
static void note_stop_signal(int signal_number) {
  if (first_stop_signal == 0) first_stop_signal = signal_number;
}

void catch_stop_signals() {
  struct sigaction action{};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;  // system calls go on; the next such signal ends the process
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int32_t stop_signal() { return first_stop_signal; }

}  // namespace jobmonitor::platform
