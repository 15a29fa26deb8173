// POSIX platform layer: the update-service stop through systemd, without a shell.
//
// Environment variable read here (optional):
//   JOBMONITOR_SYSTEMCTL   systemctl program to run instead of /usr/bin/systemctl or /bin/systemctl;
//                          when set, it stands in for systemd itself (no check that systemd runs),
//                          so that a site wrapper or a test double can take its place
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "output_files.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace jobmonitor::platform {

// The distribution's automatic-update jobs (Debian, Ubuntu). A unit that is not installed reads
// as inactive and is left alone.
constexpr const char* update_units[] = {"apt-daily.service", "apt-daily-upgrade.service", "packagekit.service"};
constexpr int update_unit_count = 3;
constexpr int stop_budget_ms = 5000;  // longest wait for the whole stop, systemctl calls included
constexpr int first_poll_ms = 250;     // first pause before a state query while units stop; doubles after each
constexpr int query_margin_ms = 250;   // time left for the last state query before the budget ends
constexpr int tool_output_capacity = 512;  // bytes of systemctl output read (one short line per unit)

// What became of one update unit during a stop.
enum class UnitOutcome { idle, stopped, refused, still_stopping };

// Returns the milliseconds left until deadline (counter ticks), 0 when it has passed.
static int ms_left(uint64_t deadline) {
  uint64_t now = counter_ticks();
  if (now >= deadline) return 0;
  return static_cast<int>((deadline - now) / 1000000ull);
}

// Reads fd until end of file or deadline into out (NUL-terminated, cut to fit; the rest is drained).
static void read_until_eof(int fd, std::span<char> out, uint64_t deadline) {
  size_t used = 0;
  char drain[256];
  for (;;) {
    int wait_ms = ms_left(deadline);
    if (wait_ms <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t got = used + 1 < out.size() ? read(fd, out.data() + used, out.size() - 1 - used)
                                        : read(fd, drain, sizeof drain);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (used + 1 < out.size()) used += static_cast<size_t>(got);
  }
  out[used] = '\0';
}

// Waits for the child pid until deadline; past it the child is ended (SIGKILL) and reaped.
// Returns its exit status, or -1 when it timed out, was ended by a signal or cannot be waited for.
static int wait_child(pid_t pid, uint64_t deadline) {
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (ms_left(deadline) <= 0) break;
    pause_ms(1);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

// Runs the program argv[0] with argv, without a shell: standard input and error on /dev/null,
// standard output into out (NUL-terminated, cut to fit) or /dev/null when out is empty.
// Waits until deadline at most. Returns the exit status, or -1 (not started, timed out, signalled).
static int run_tool(const char* const* argv, std::span<char> out, uint64_t deadline) {
  bool capture = !out.empty();
  int pipe_fds[2] = {-1, -1};
  if (capture) {
    out[0] = '\0';
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) close(pipe_fds[1]);
  if (rc != 0) {
    if (capture) close(pipe_fds[0]);
    return -1;
  }
  if (capture) {
    read_until_eof(pipe_fds[0], out, deadline);
    close(pipe_fds[0]);
  }
  return wait_child(pid, deadline);
}

// Returns the systemctl program to use, or nullptr when systemd is not available: the program
// named by JOBMONITOR_SYSTEMCTL, else /usr/bin/systemctl or /bin/systemctl on a node where systemd
// runs (it keeps the folder /run/systemd/system).
static const char* find_systemctl() {
  const char* chosen = std::getenv("JOBMONITOR_SYSTEMCTL");
  if (chosen != nullptr && chosen[0] != '\0') return access(chosen, X_OK) == 0 ? chosen : nullptr;
  struct stat st{};
  if (lstat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  if (access("/usr/bin/systemctl", X_OK) == 0) return "/usr/bin/systemctl";
  if (access("/bin/systemctl", X_OK) == 0) return "/bin/systemctl";
  return nullptr;
}

// True for an ActiveState in which the unit's work still runs (a oneshot job such as apt-daily
// shows "activating" for as long as it works).
static bool state_is_running(std::string_view state) {
  return state == "active" || state == "activating" || state == "deactivating" || state == "reloading";
}

// Asks systemctl for the state of the units names[0..count) ("systemctl is-active", one line per
// unit) and sets running[i]. False when the answer is missing or incomplete.
static bool query_running(const char* tool, const char* const* names, int count, bool* running, uint64_t deadline) {
  const char* argv[2 + update_unit_count + 1] = {tool, "is-active"};
  for (int i = 0; i < count; ++i) argv[2 + i] = names[i];
  argv[2 + count] = nullptr;
  char output[tool_output_capacity];
  run_tool(argv, output, deadline);  // the exit status only says whether all are active
  const char* line = output;
  for (int i = 0; i < count; ++i) {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr || end == line) return false;
    running[i] = state_is_running(std::string_view(line, static_cast<size_t>(end - line)));
    line = end + 1;
  }
  return true;
}

// Requests the stop of names[0..count) without waiting for it ("systemctl stop --no-block"), so
// that each unit ends through its own stop logic: a package manager in the middle of its work is
// asked to end, never killed by us. True when systemctl accepted the request.
static bool request_stop(const char* tool, const char* const* names, int count, uint64_t deadline) {
  const char* argv[4 + update_unit_count + 1] = {tool, "stop", "--no-block", "--no-ask-password"};
  for (int i = 0; i < count; ++i) argv[4 + i] = names[i];
  argv[4 + count] = nullptr;
  return run_tool(argv, {}, deadline) == 0;
}

// Stops the running update units and records what became of each in outcome. False when their
// state cannot be read.
static bool stop_running_units(const char* tool, UnitOutcome (&outcome)[update_unit_count]) {
  uint64_t deadline = counter_ticks() + static_cast<uint64_t>(stop_budget_ms) * 1000000ull;
  bool running[update_unit_count] = {};
  if (!query_running(tool, update_units, update_unit_count, running, deadline)) return false;
  const char* names[update_unit_count] = {};
  int index[update_unit_count] = {};
  int count = 0;
  for (int u = 0; u < update_unit_count; ++u) {
    outcome[u] = UnitOutcome::idle;
    if (running[u]) {
      names[count] = update_units[u];
      index[count++] = u;
    }
  }
  if (count == 0) return true;
  bool accepted = request_stop(tool, names, count, deadline);
  bool still[update_unit_count] = {};
  for (int i = 0; i < count; ++i) still[i] = true;
  // Pauses that double between queries keep a unit that takes its time from costing more than a
  // few systemctl calls per sample: at most five queries within the budget.
  for (int wait = first_poll_ms; accepted; wait *= 2) {
    pause_ms(std::min(wait, ms_left(deadline) - query_margin_ms));
    if (!query_running(tool, names, count, still, deadline)) break;
    if (std::none_of(still, still + count, [](bool s) { return s; })) break;
    if (ms_left(deadline) <= query_margin_ms) break;
  }
  for (int i = 0; i < count; ++i) {
    UnitOutcome late = accepted ? UnitOutcome::still_stopping : UnitOutcome::refused;
    outcome[index[i]] = still[i] ? late : UnitOutcome::stopped;
  }
  return true;
}

// Writes the stop report: one "SUCCESS" line per stopped unit first, then one line per unit that
// is still running, or a single INFO line when none was running.
static void write_stop_report(FILE* out, const UnitOutcome (&outcome)[update_unit_count]) {
  bool any = false;
  for (int u = 0; u < update_unit_count; ++u) {
    if (outcome[u] != UnitOutcome::stopped) continue;
    std::fprintf(out, "SUCCESS: stopped %s.\n", update_units[u]);
    any = true;
  }
  for (int u = 0; u < update_unit_count; ++u) {
    if (outcome[u] == UnitOutcome::refused) {
      std::fprintf(out, "ERROR: systemctl could not stop %s.\n", update_units[u]);
      any = true;
    } else if (outcome[u] == UnitOutcome::still_stopping) {
      std::fprintf(out, "ERROR: %s did not stop within %d s; it is left to finish its current work.\n", update_units[u],
                   stop_budget_ms / 1000);
      any = true;
    }
  }
  if (!any) std::fprintf(out, "INFO: no update service was running.\n");
}

void stop_update_service(const char*, const char* output_path) {
  FILE* out = create_output_file(output_path);
  if (out == nullptr) return;
  const char* tool = find_systemctl();
  UnitOutcome outcome[update_unit_count] = {};
  if (tool == nullptr) {
    std::fprintf(out, "INFO: systemd is not available on this node.\n");
  } else if (!stop_running_units(tool, outcome)) {
    std::fprintf(out, "ERROR: the state of the update services could not be read.\n");
  } else {
    write_stop_report(out, outcome);
  }
  finish_output_file(out, output_path, true);
}

}  // namespace jobmonitor::platform
