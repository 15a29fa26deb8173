// POSIX platform layer: the task listing, read from the process table with the layout of /proc.
//
// Environment variables read here (optional):
//   JOBMONITOR_PROC_ROOT   process table with the layout of /proc (default /proc)
//   SLURM_JOB_ID           inside a Slurm job, only the job's processes are listed; SLURM_JOB_UID
//                          (else the caller's uid) is its user (job_processes.cpp)
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "output_files.h"
#include "platform.h"
#include "platform_posix/job_processes.h"
#include "platform_posix/process_detail.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace jobmonitor::platform {

// The root of the process table that listings read.
static const char* process_table_root() {
  const char* root = std::getenv("JOBMONITOR_PROC_ROOT");
  return root == nullptr || root[0] == '\0' ? "/proc" : root;
}

void process_table_name(char (&out)[path_capacity]) { std::snprintf(out, sizeof out, "%s", process_table_root()); }

bool process_table_readable() {
  DIR* dir = opendir(process_table_root());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

int64_t node_memory_kib() {
  char path[path_capacity + 16];
  std::snprintf(path, sizeof path, "%s/meminfo", process_table_root());
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "MemTotal:", 9) != 0) continue;
    char* end = nullptr;
    long long value = std::strtoll(line + 9, &end, 10);
    if (end != line + 9 && value > 0) kib = value;
    break;
  }
  std::fclose(f);
  return kib;
}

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
  int32_t threads;       // num_threads, stat field 20; -1 when the stat line ends before it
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
  long threads = -1;
  int fields = std::sscanf(close + 1, " %c %*d %*d %d %d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %ld", &state,
                           &session, &tty_nr, &utime, &stime, &threads);
  if (fields < 5) return false;
  row.threads = fields == 6 && threads > 0 && threads <= INT32_MAX ? static_cast<int32_t>(threads) : -1;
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

// Reads the process pid and fills row when its image matches filter, it has not ended and it
// belongs to the job of scope. False when it does not, or has gone while it was read. Reads
// cmdline, then stat and status, then (inside a job) cgroup and environ only when needed.
static bool read_process(int root_fd, int32_t pid, std::string_view filter, const JobScope& scope, ProcessRow& row) {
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
  if (!process_in_job(scope, root_fd, pid, row.uid)) return false;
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

// Writes the listing of the processes whose image matches filter (inside a Slurm job, of those
// that belong to the job) into out: the header and one line per process in ascending PID order,
// or the INFO line. False when the table is unreadable.
static bool write_task_list(std::string_view filter, FILE* out) {
  forget_listed_processes();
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
  JobScope scope = current_job_scope();
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    ProcessRow row{};
    if (!read_process(dirfd(dir), pids[i], filter, scope, row)) continue;
    if (listed == 0) {
      std::fprintf(out, "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\",\"Status\","
                        "\"User Name\",\"CPU Time\",\"Window Title\"\n");
    }
    write_row(out, row, users, ticks_per_second);
    note_listed_process(dirfd(dir), row.pid, row.cpu_ticks, ticks_per_second, row.threads);
    ++listed;
  }
  closedir(dir);
  finish_listed_processes();
  if (listed == 0) std::fprintf(out, "INFO: No tasks are running which match the specified criteria.\n");
  return true;
}

Listing produce_task_list(const char*, const char* image_name, const char* output_path) {
  FILE* out = create_output_file(output_path);
  if (out == nullptr) return Listing::output_failed;
  bool listed = write_task_list(image_name, out);
  int error = errno;  // why the process table could not be read, when it could not
  bool complete = finish_output_file(out, output_path, listed);
  if (!listed) {
    errno = error;
    return Listing::source_failed;
  }
  return complete ? Listing::written : Listing::output_failed;
}

}  // namespace jobmonitor::platform
