// POSIX platform layer: a program asked for its output (Slurm's scontrol), without a shell.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace jobmonitor::platform {

// Milliseconds of the monotonic clock.
static int64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Starts argv with its standard output on the pipe's write end and its standard input and error
// on the null device; the child's id, or -1.
static pid_t start_program(const char* const argv[], int write_end) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  int rc = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? child : -1;
}

// Reads the child's output from read_end into out until its end or the deadline; false at the
// deadline. Output beyond capacity - 1 bytes is read and dropped, so that the child never blocks.
static bool read_until_end(int read_end, char* out, int32_t capacity, int32_t& used, int64_t deadline) {
  char spill[4096];
  for (;;) {
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) return false;
    pollfd p{read_end, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue;
    bool room = used < capacity - 1;
    ssize_t got = room ? read(read_end, out + used, static_cast<size_t>(capacity - 1 - used))
                       : read(read_end, spill, sizeof spill);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    if (room) used += static_cast<int32_t>(got);
  }
}

int32_t run_program(const char* const argv[], char* out, int32_t capacity, int32_t timeout_ms) {
  if (capacity < 1) return -1;
  out[0] = '\0';
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  pid_t child = start_program(argv, ends[1]);
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return -1;
  }
  int32_t used = 0;
  int64_t deadline = monotonic_ms() + timeout_ms;
  bool ended = read_until_end(ends[0], out, capacity, used, deadline);
  close(ends[0]);
  out[used] = '\0';
  int status = 0;
  bool exited = false;
  // A program that closed its output may still be running: it gets until the deadline to end.
  while (ended && !exited) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) exited = true;
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && monotonic_ms() >= deadline) break;
    if (done == 0) usleep(10000);
  }
  if (!exited) {
    kill(child, SIGKILL);  // our own child, past its deadline
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? used : -1;
}

}  // namespace jobmonitor::platform
