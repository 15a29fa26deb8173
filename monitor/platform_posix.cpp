// POSIX implementation of the jobmonitor platform layer.
//
// Environment variables read here (all optional):
//   JOBMONITOR_DATA_DIR    folder of the node list and the monitor log (default /var/lib/jobmonitor)
//   JOBMONITOR_TEMP_DIR    folder of the per-node listing and stop files, used as given
//                          (default: a private per-user folder, see temp_file_path)
//   JOBMONITOR_PROC_ROOT   process table with the layout of /proc (default /proc)
//   JOBMONITOR_SYSTEMCTL   systemctl program to run instead of /usr/bin/systemctl or /bin/systemctl;
//                          when set, it stands in for systemd itself (no check that systemd runs),
//                          so that a site wrapper or a test double can take its place
#if defined(_WIN32)
#error "platform_posix.cpp is for POSIX builds only"
#endif

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------

// Joins folder and name into out; the data folder comes from JOBMONITOR_DATA_DIR when set.
static void data_file_path(const char* name, char (&out)[path_capacity]) {
  const char* dir = std::getenv("JOBMONITOR_DATA_DIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/var/lib/jobmonitor";
  std::snprintf(out, sizeof out, "%s/%s", dir, name);
}

void node_list_path(char (&out)[path_capacity]) { data_file_path("nodes.txt", out); }

void monitor_log_path(char (&out)[path_capacity]) { data_file_path("zol2_monitor.log", out); }

const char* data_folder_note() {
  return "JOBMONITOR_DATA_DIR names the folder of nodes.txt and zol2_monitor.log (default /var/lib/jobmonitor)";
}

// The root of the process table that listings read.
static const char* process_table_root() {
  const char* root = std::getenv("JOBMONITOR_PROC_ROOT");
  return root == nullptr || root[0] == '\0' ? "/proc" : root;
}

void process_table_name(char (&out)[path_capacity]) { std::snprintf(out, sizeof out, "%s", process_table_root()); }

// Creates folder dir with mode 0700 unless it exists; true when it is a real directory (not a link)
// owned by the effective user that neither group nor others can write.
static bool private_folder(const char* dir) {
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (lstat(dir, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Writes the default temporary folder into out: /run/jobmonitor for root, else
// $XDG_RUNTIME_DIR/jobmonitor when that is an absolute path, else /tmp/jobmonitor-<uid>.
// False when the name does not fit.
static bool default_temp_folder(char (&out)[path_capacity]) {
  uid_t uid = geteuid();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  int n = 0;
  if (uid == 0) {
    n = std::snprintf(out, sizeof out, "%s", "/run/jobmonitor");
  } else if (runtime != nullptr && runtime[0] == '/') {
    n = std::snprintf(out, sizeof out, "%s/jobmonitor", runtime);
  } else {
    n = std::snprintf(out, sizeof out, "/tmp/jobmonitor-%lu", static_cast<unsigned long>(uid));
  }
  return n > 0 && n < path_capacity;
}

// The default folder is private to the caller, so no other local user can plant a link or a
// file where the monitor writes. A stem or node holding '/' would lead the write elsewhere
// and is refused.
bool temp_file_path(const char* stem, const char* node, char (&out)[path_capacity]) {
  out[0] = '\0';
  if (std::strchr(stem, '/') != nullptr || std::strchr(node, '/') != nullptr) return false;
  char folder[path_capacity];
  const char* dir = std::getenv("JOBMONITOR_TEMP_DIR");
  if (dir == nullptr || dir[0] == '\0') {
    if (!default_temp_folder(folder) || !private_folder(folder)) return false;
    dir = folder;
  }
  int n = std::snprintf(out, sizeof out, "%s/%s%s.txt", dir, stem, node);
  if (n > 0 && n < path_capacity) return true;
  out[0] = '\0';
  return false;
}

// ---------------------------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------------------------

// Opens path as a new, empty regular file (mode 0600) for writing. Something else found at the
// name (a link, a pipe) is never opened through: it is removed and the file made anew.
// Returns nullptr when that fails.
static FILE* create_output_file(const char* path) {
  constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path, flags | O_TRUNC, 0600);
  struct stat st{};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    unlink(path);
    fd = open(path, flags | O_EXCL, 0600);
    if (fd < 0) return nullptr;
  }
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    unlink(path);
  }
  return f;
}

// Flushes and closes f, the file at path. When ok is false or a write failed, removes the file,
// so that a reader never takes a partial file for a complete one. True when the file is complete;
// otherwise errno tells why the flush or close failed.
static bool finish_output_file(FILE* f, const char* path, bool ok) {
  bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
  int error = errno;
  bool closed = std::fclose(f) == 0;
  if (closed) errno = error;
  bool good = ok && flushed && closed;
  if (!good) {
    error = errno;
    unlink(path);
    errno = error;
  }
  return good;
}

// Copies src into out (capacity cap, NUL-terminated), cut to fit; every double quote, comma and
// control character becomes '_', so that the value cannot break a CSV line of the listing.
static void copy_csv_value(std::string_view src, char* out, size_t cap) {
  size_t n = std::min(src.size(), cap - 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    out[i] = (c == '"' || c == ',' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
  }
  out[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Process table
// ---------------------------------------------------------------------------------------------

constexpr int name_capacity = 256;      // bytes of an uncut image name; longer names never match
constexpr int cmdline_chunk = 4096;     // bytes of the command line read at a time, up to argv[0]'s end
constexpr int stat_capacity = 1024;     // bytes of a stat file (about 300 in practice)
constexpr int status_capacity = 8192;   // bytes of a status file (about 1,500 in practice)
constexpr int pid_spare = 256;          // PID slots beyond the first count, for processes started meanwhile
constexpr int user_cache_slots = 8;     // user names remembered during one listing

// One process of the listing, as its line shows it.
struct ProcessRow {
  int32_t pid;           // process id
  char image_name[32];   // base name of argv[0], else comm; cut to 31 characters
  char state;            // state letter of stat (R, S, D, Z, T, ...)
  int32_t session;       // session id, stat field 6
  int32_t tty_nr;        // controlling terminal, stat field 7; 0 when there is none
  uint64_t cpu_ticks;    // utime + stime, stat fields 14 and 15, in clock ticks
  uint64_t rss_kib;      // VmRSS of status in KiB; 0 when the status has none
  int64_t uid;           // real user id of the Uid line; -1 when the status has none
};

// A user name found during one listing.
struct UserSlot {
  int64_t uid;    // user id; -1 for an empty slot
  char name[21];  // listed user name, at most 20 characters
};

// Returns the PID named by a process-table entry, or -1 when the name is not all decimal digits.
static int32_t parse_pid(const char* name) {
  int64_t value = 0;
  int digits = 0;
  for (; name[digits] != '\0'; ++digits) {
    if (name[digits] < '0' || name[digits] > '9' || digits >= 10) return -1;
    value = value * 10 + (name[digits] - '0');
  }
  if (digits == 0 || value > INT32_MAX) return -1;
  return static_cast<int32_t>(value);
}

// Reads the file <pid>/<name> below the process table into buf, NUL-terminated and cut to fit;
// returns the byte count, or -1 when it cannot be opened or read (the process has gone).
// A short read ends the file: the files of a process are produced whole by their first read,
// and saving the read that would return 0 saves a quarter of the system calls of a listing.
static ssize_t read_process_file(int root_fd, int32_t pid, const char* name, std::span<char> buf) {
  char path[48];
  std::snprintf(path, sizeof path, "%d/%s", pid, name);
  int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  while (used + 1 < buf.size()) {
    size_t wanted = buf.size() - 1 - used;
    ssize_t got = read(fd, buf.data() + used, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return -1;
    }
    used += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < wanted) break;
  }
  close(fd);
  buf[used] = '\0';
  return static_cast<ssize_t>(used);
}

// What the command line of a process says of its image.
enum class Argv0 { gone, empty, named };

// Reads argv[0] of process pid, as far as it goes, and keeps its base name ('/' and '\' both
// separate) in name: empty view when the base name is too long to match any image. Returns gone
// when the command line cannot be read, empty when it holds nothing (kernel thread, zombie).
static Argv0 read_argv0_base_name(int root_fd, int32_t pid, char (&buffer)[name_capacity], std::string_view& name) {
  char path[48];
  std::snprintf(path, sizeof path, "%d/cmdline", pid);
  int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Argv0::gone;
  char chunk[cmdline_chunk];
  size_t length = 0;       // bytes of the current path component kept in buffer
  bool too_long = false;   // the current component has outgrown buffer
  size_t total = 0;        // bytes of argv[0] seen
  bool ended = false;      // the NUL that ends argv[0] was seen
  while (!ended) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return Argv0::gone;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      char c = chunk[i];
      if (c == '\0') {
        ended = true;
        break;
      }
      ++total;
      if (c == '/' || c == '\\') {
        length = 0;
        too_long = false;
      } else if (length + 1 < sizeof buffer) {
        buffer[length++] = c;
      } else {
        too_long = true;
      }
    }
  }
  close(fd);
  if (total == 0 && !ended) return Argv0::empty;
  name = too_long ? std::string_view() : std::string_view(buffer, length);
  return Argv0::named;
}

// True when a and b are equal without regard to ASCII case.
static bool equal_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when text ends in ".exe", without regard to case.
static bool has_exe_ending(std::string_view text) {
  return text.size() >= 4 && equal_no_case(text.substr(text.size() - 4), ".exe");
}

// True when a process image name matches the filter's image name: equal without regard to case,
// or, for a name without the ".exe" ending, equal to the filter's name without it.
static bool image_matches(std::string_view name, std::string_view filter) {
  if (name.empty()) return false;
  if (equal_no_case(name, filter)) return true;
  if (has_exe_ending(name) || !has_exe_ending(filter)) return false;
  return equal_no_case(name, filter.substr(0, filter.size() - 4));
}

// Parses a stat file: comm between the first '(' and the last ')', then the fields after the
// last ')' (a comm may hold spaces and parentheses). False when the text is not a stat line.
static bool parse_stat(const char* text, std::string_view& comm, ProcessRow& row) {
  const char* open = std::strchr(text, '(');
  const char* close = std::strrchr(text, ')');
  if (open == nullptr || close == nullptr || close < open) return false;
  comm = std::string_view(open + 1, static_cast<size_t>(close - open - 1));
  char state = '\0';
  int session = 0;
  int tty_nr = 0;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  int fields = std::sscanf(close + 1, " %c %*d %*d %d %d %*d %*u %*u %*u %*u %*u %llu %llu", &state,
                           &session, &tty_nr, &utime, &stime);
  if (fields != 5) return false;
  row.state = state;
  row.session = session;
  row.tty_nr = tty_nr;
  row.cpu_ticks = utime + stime;
  return true;
}

// Reads the real uid (Uid line) and VmRSS (KiB) of a status file; a missing line leaves -1 and 0.
static void parse_status(const char* text, ProcessRow& row) {
  row.uid = -1;
  row.rss_kib = 0;
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, "Uid:", 4) == 0) {
      char* end = nullptr;
      long long uid = std::strtoll(line + 4, &end, 10);
      if (end != line + 4 && uid >= 0) row.uid = uid;
    } else if (std::strncmp(line, "VmRSS:", 6) == 0) {
      row.rss_kib = std::strtoull(line + 6, nullptr, 10);
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
}

// Writes the user name of uid into out (at most 20 characters): the account name, else the number;
// "N/A" for -1. Names found are kept in cache for the rest of the listing.
static void user_name(int64_t uid, std::span<UserSlot> cache, char (&out)[21]) {
  if (uid < 0) {
    std::snprintf(out, sizeof out, "%s", "N/A");
    return;
  }
  for (const UserSlot& slot : cache) {
    if (slot.uid == uid) {
      std::memcpy(out, slot.name, sizeof out);
      return;
    }
  }
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  int rc = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found);
  if (rc == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    copy_csv_value(found->pw_name, out, sizeof out);
  } else {
    std::snprintf(out, sizeof out, "%lld", static_cast<long long>(uid));
  }
  UserSlot* slot = &cache[0];
  for (UserSlot& s : cache) {
    if (s.uid < 0) {
      slot = &s;
      break;
    }
  }
  slot->uid = uid;
  std::memcpy(slot->name, out, sizeof out);
}

// Writes a KiB count with thousands separators and the unit, e.g. "1,234,567 K".
static void format_memory(uint64_t kib, char (&out)[32]) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(kib));
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out[at++] = ',';
    out[at++] = digits[i];
  }
  std::snprintf(out + at, sizeof out - static_cast<size_t>(at), "%s", " K");
}

// Writes CPU clock ticks as whole seconds in the form H:MM:SS.
static void format_cpu_time(uint64_t ticks, uint64_t ticks_per_second, char (&out)[32]) {
  uint64_t seconds = ticks / ticks_per_second;
  std::snprintf(out, sizeof out, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
}

// Returns the listed status of a process state letter.
static const char* status_text(char state) {
  switch (state) {
    case 'Z':
    case 'X':
    case 'x':
      return "Unknown";
    case 'T':
    case 't':
      return "Not Responding";
    default:
      return "Running";
  }
}

// Writes one listing line for row.
static void write_row(FILE* out, const ProcessRow& row, std::span<UserSlot> users, uint64_t ticks_per_second) {
  char memory[32];
  char cpu[32];
  char user[21];
  format_memory(row.rss_kib, memory);
  format_cpu_time(row.cpu_ticks, ticks_per_second, cpu);
  user_name(row.uid, users, user);
  std::fprintf(out, "\"%s\",\"%d\",\"%s\",\"%d\",\"%s\",\"%s\",\"%s\",\"%s\",\"N/A\"\n", row.image_name, row.pid,
               row.tty_nr != 0 ? "Console" : "Services", row.session, memory, status_text(row.state), user, cpu);
}

// True for the state letter of a process that has ended (zombie, dead): the Windows task list
// never shows such a process.
static bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Reads the process pid and fills row when its image matches filter and it has not ended. False
// when it does not match or has gone while it was read. Reads cmdline, then stat and status only
// when needed.
static bool read_process(int root_fd, int32_t pid, std::string_view filter, ProcessRow& row) {
  char argv0[name_capacity];
  char stat_text[stat_capacity];
  char status_text_buf[status_capacity];
  std::string_view name;
  Argv0 command = read_argv0_base_name(root_fd, pid, argv0, name);
  if (command == Argv0::gone) return false;
  if (command == Argv0::named && !image_matches(name, filter)) return false;
  if (read_process_file(root_fd, pid, "stat", stat_text) <= 0) return false;
  std::string_view comm;
  if (!parse_stat(stat_text, comm, row)) return false;
  if (has_ended(row.state)) return false;
  if (command == Argv0::empty) {
    name = comm;  // no command line (kernel thread): comm, cut at 15 characters
    if (!image_matches(name, filter)) return false;
  }
  if (read_process_file(root_fd, pid, "status", status_text_buf) <= 0) return false;
  parse_status(status_text_buf, row);
  row.pid = pid;
  copy_csv_value(name, row.image_name, sizeof row.image_name);
  return true;
}

// Collects the PIDs of the table in dir into a new array, in ascending order; count receives
// their number. Returns nullptr when the memory cannot be had.
static std::unique_ptr<int32_t[]> collect_pids(DIR* dir, int32_t& count) {
  count = 0;
  int64_t found = 0;
  while (const dirent* entry = readdir(dir)) {
    if (parse_pid(entry->d_name) >= 0) ++found;
  }
  int64_t capacity = found + pid_spare;
  std::unique_ptr<int32_t[]> pids(new (std::nothrow) int32_t[static_cast<size_t>(capacity)]);
  if (!pids) return nullptr;
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    int32_t pid = parse_pid(entry->d_name);
    if (pid >= 0 && count < capacity) pids[count++] = pid;
  }
  std::sort(pids.get(), pids.get() + count);
  return pids;
}

// Writes the listing of the processes whose image matches filter into out: the header and one
// line per process in ascending PID order, or the INFO line. False when the table is unreadable.
static bool write_task_list(std::string_view filter, FILE* out) {
  DIR* dir = opendir(process_table_root());
  if (dir == nullptr) return false;
  int32_t count = 0;
  std::unique_ptr<int32_t[]> pids = collect_pids(dir, count);
  if (!pids) {
    closedir(dir);
    return false;
  }
  long ticks = sysconf(_SC_CLK_TCK);
  uint64_t ticks_per_second = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
  UserSlot users[user_cache_slots];
  for (UserSlot& slot : users) slot.uid = -1;
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    ProcessRow row{};
    if (!read_process(dirfd(dir), pids[i], filter, row)) continue;
    if (listed == 0) {
      std::fprintf(out, "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\",\"Status\","
                        "\"User Name\",\"CPU Time\",\"Window Title\"\n");
    }
    write_row(out, row, users, ticks_per_second);
    ++listed;
  }
  closedir(dir);
  if (listed == 0) std::fprintf(out, "INFO: No tasks are running which match the specified criteria.\n");
  return true;
}

bool remove_file(const char* path) {
  // unlink never removes a folder: one standing at path stays, and the call fails.
  return unlink(path) == 0 || errno == ENOENT;
}

bool produce_task_list(const char*, const char* image_name, const char* output_path) {
  FILE* out = create_output_file(output_path);
  if (out == nullptr) return false;
  bool listed = write_task_list(image_name, out);
  int error = errno;  // why the process table could not be read, when it could not
  bool complete = finish_output_file(out, output_path, listed);
  if (!listed) errno = error;
  return complete;
}

// ---------------------------------------------------------------------------------------------
// Update service stop
// ---------------------------------------------------------------------------------------------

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
