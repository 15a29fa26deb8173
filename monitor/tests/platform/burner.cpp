// A process at a known duty for the CPU-time tests: each of its threads keeps its own CPU time at
// duty x the time since it started, spinning while behind and sleeping 2 ms while ahead, until
// the process is ended. Started with argv[0] "ZOL2.exe", so that the listing takes it for a solver.
// With "pin", every thread runs on one CPU (the first this process may use), so that threads
// beyond the first wait for it.
//
//   burner duty threads [pin]
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstring>

#include <cstdlib>

namespace {

double duty = 1.0;

// Seconds of the clock id.
double seconds(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Keeps the calling thread at the duty, for ever.
void* burn(void*) {
  double start = seconds(CLOCK_MONOTONIC);
  double cpu_start = seconds(CLOCK_THREAD_CPUTIME_ID);
  volatile unsigned long spin = 0;
  for (;;) {
    double behind = duty * (seconds(CLOCK_MONOTONIC) - start) - (seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start);
    if (behind > 0.0) {
      for (int i = 0; i < 20000; ++i) spin = spin + 1;
    } else {
      timespec pause{0, 2000000};
      nanosleep(&pause, nullptr);
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "pin") == 0)) return 2;
  duty = std::atof(argv[1]);
  int threads = std::atoi(argv[2]);
  if (argc == 4) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return 1;  // the threads below inherit it
  }
  for (int i = 1; i < threads; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, burn, nullptr) != 0) return 1;
  }
  burn(nullptr);
  return 0;
}
