// POSIX platform layer: SIGINT and SIGTERM as requests to stop at the end of the sample.
//
// Every SIGINT and SIGTERM is such a request, the repeated ones too: a batch system that ends a job
// signals each rank and also the launcher, which passes its own signal on, so a rank gets two
// SIGTERMs within a second or so, and neither may cut the summary short. To end at once, send
// SIGQUIT (Ctrl-\ at a terminal) or SIGKILL; their default handling is left alone.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform.h"

#include <csignal>

namespace jobmonitor::platform {

static volatile sig_atomic_t first_stop_signal = 0;  // set once, by the first stop request

// Keeps the first stop request's signal number; later requests change nothing.
static void note_stop_signal(int signal_number) {
  if (first_stop_signal == 0) first_stop_signal = signal_number;
}

void catch_stop_signals() {
  struct sigaction action{};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // system calls go on; the handler stays for every later request
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int32_t stop_signal() { return first_stop_signal; }

}  // namespace jobmonitor::platform
