// POSIX platform layer: the processes of the Slurm job the caller runs in, so that two jobs on one
// node never list each other's solvers. A process's job is read from its cgroup (Slurm's layouts:
// v1 .../slurm/uid_<u>/job_<j>/step_<s>/..., v2 /system.slice/slurmstepd.scope/job_<j>/step_<s>/...),
// else from the SLURM_JOB_ID that Slurm put into its environment, else its user decides.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform_posix/job_processes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace jobmonitor::platform {

constexpr int job_id_digits = 20;   // most digits of a job id
constexpr int uid_digits = 18;      // most digits of a SLURM_JOB_UID that is taken (fits int64_t)
constexpr std::string_view job_prefix = "job_";               // cgroup component of a job, before its id
constexpr std::string_view job_variable = "SLURM_JOB_ID=";    // environ entry of a job, before its id

// What a file of a process says of its job.
enum class JobMark { none, ours, other };

// Reading state of a cgroup file: the path component being read. A component counts when it
// follows a '/' and is exactly "job_" and digits up to the next '/' or the line end.
struct CgroupScan {
  bool after_slash;                 // the component being read follows a '/' (1 byte)
  bool job_form;                    // the component so far can still be "job_<digits>" (1 byte)
  int32_t length;                   // characters of the component so far (4 bytes)
  char digits[job_id_digits + 1];   // its first digits after "job_", NUL-terminated (21 bytes)
};

// Reading state of an environ file: the NUL-ended entry being read.
struct EnvironScan {
  bool named;                       // the entry so far can still be "SLURM_JOB_ID=<value>" (1 byte)
  int32_t length;                   // characters of the entry so far (4 bytes)
  char value[job_id_digits + 1];    // its first value characters, NUL-terminated (21 bytes)
};

// The job id of SLURM_JOB_ID, or nullptr outside a job or when it is not 1 to 20 decimal digits.
static const char* slurm_job_id() {
  const char* id = std::getenv("SLURM_JOB_ID");
  if (id == nullptr || id[0] == '\0' || std::strlen(id) > job_id_digits) return nullptr;
  return std::strspn(id, "0123456789") == std::strlen(id) ? id : nullptr;
}

// The job's user: SLURM_JOB_UID when it is 1 to 18 decimal digits, else the caller's real uid.
static int64_t slurm_job_uid() {
  const char* text = std::getenv("SLURM_JOB_UID");
  size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length == 0 || length > uid_digits || std::strspn(text, "0123456789") != length) {
    return static_cast<int64_t>(getuid());
  }
  return std::strtoll(text, nullptr, 10);
}

JobScope current_job_scope() {
  JobScope scope{};
  const char* id = slurm_job_id();
  scope.in_job = id != nullptr;
  std::snprintf(scope.job_id, sizeof scope.job_id, "%s", id != nullptr ? id : "");
  scope.uid = scope.in_job ? slurm_job_uid() : -1;
  return scope;
}

// Ours when an id of count characters, whose first ones text keeps, is the job id of scope; else other.
static JobMark compare_job_id(const JobScope& scope, const char* text, int32_t count) {
  size_t length = std::strlen(scope.job_id);
  bool same = static_cast<size_t>(count) == length && std::memcmp(text, scope.job_id, length) == 0;
  return same ? JobMark::ours : JobMark::other;
}

// Starts the cgroup component after separator c ('/' or a line end).
static void start_component(CgroupScan& scan, char c) {
  scan.after_slash = c == '/';
  scan.job_form = scan.after_slash;
  scan.length = 0;
}

// Reads bytes of a cgroup file; returns the mark of the first job component that ends in them.
static JobMark scan_cgroup(CgroupScan& scan, const JobScope& scope, std::span<const char> bytes) {
  for (char c : bytes) {
    if (c == '/' || c == '\n') {
      int32_t count = scan.length - static_cast<int32_t>(job_prefix.size());
      if (scan.job_form && count > 0) return compare_job_id(scope, scan.digits, count);
      start_component(scan, c);
      continue;
    }
    if (scan.job_form) {
      int32_t at = scan.length - static_cast<int32_t>(job_prefix.size());
      if (at < 0) {
        scan.job_form = c == job_prefix[static_cast<size_t>(scan.length)];
      } else {
        scan.job_form = c >= '0' && c <= '9';
        if (at < job_id_digits) {
          scan.digits[at] = c;
          scan.digits[at + 1] = '\0';
        }
      }
    }
    ++scan.length;
  }
  return JobMark::none;
}

// Reads bytes of an environ file; returns the mark of the first SLURM_JOB_ID entry that ends in them.
static JobMark scan_environ(EnvironScan& scan, const JobScope& scope, std::span<const char> bytes) {
  for (char c : bytes) {
    if (c == '\0') {
      int32_t count = scan.length - static_cast<int32_t>(job_variable.size());
      if (scan.named && count >= 0) return compare_job_id(scope, scan.value, count);
      scan.named = true;
      scan.length = 0;
      continue;
    }
    if (scan.named) {
      int32_t at = scan.length - static_cast<int32_t>(job_variable.size());
      if (at < 0) {
        scan.named = c == job_variable[static_cast<size_t>(scan.length)];
      } else if (at < job_id_digits) {
        scan.value[at] = c;
        scan.value[at + 1] = '\0';
      }
    }
    ++scan.length;
  }
  return JobMark::none;
}

// Reads <pid>/<name> below the table at root_fd a chunk at a time into scan, then the separator
// end as if the file ended in one. Returns the first mark found; none when there is none or the
// file cannot be opened or read.
template <typename Scan>
static JobMark scan_process_file(int root_fd, int32_t pid, const char* name, const JobScope& scope, Scan& scan,
                                 JobMark (*scan_bytes)(Scan&, const JobScope&, std::span<const char>), char end) {
  char path[48];
  std::snprintf(path, sizeof path, "%d/%s", pid, name);
  int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return JobMark::none;
  char chunk[job_file_chunk];
  JobMark mark = JobMark::none;
  while (mark == JobMark::none) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      mark = scan_bytes(scan, scope, std::span<const char>(&end, 1));
      break;
    }
    mark = scan_bytes(scan, scope, std::span<const char>(chunk, static_cast<size_t>(got)));
  }
  close(fd);
  return mark;
}

bool process_in_job(const JobScope& scope, int root_fd, int32_t pid, int64_t uid) {
  if (!scope.in_job) return true;
  CgroupScan cgroup{};
  start_component(cgroup, '\n');
  JobMark mark = scan_process_file(root_fd, pid, "cgroup", scope, cgroup, scan_cgroup, '\n');
  if (mark == JobMark::none) {
    EnvironScan environ_scan{};
    environ_scan.named = true;
    mark = scan_process_file(root_fd, pid, "environ", scope, environ_scan, scan_environ, '\0');
  }
  if (mark != JobMark::none) return mark == JobMark::ours;
  return uid == scope.uid;
}

}  // namespace jobmonitor::platform
