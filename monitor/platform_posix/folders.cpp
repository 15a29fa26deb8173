// POSIX platform layer: the data folder and the private temporary folder.
//
// Environment variables read here (all optional):
//   JOBMONITOR_DATA_DIR    folder of the node list and the monitor log (default: in a Slurm job
//                          $SLURM_SUBMIT_DIR/jobmonitor-<job>, for a step attached to the job from
//                          outside ./jobmonitor-<job>.<step>, else /var/lib/jobmonitor; <job> is
//                          SLURM_JOB_ID, or <SLURM_ARRAY_JOB_ID>_<SLURM_ARRAY_TASK_ID> in an array)
//   JOBMONITOR_TEMP_DIR    folder of the per-node listing and stop files, used as given
//                          (default: a private per-user folder, see temp_file_path, and in a
//                          Slurm job a private folder slurm-<job id> within it)
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobmonitor::platform {

// The value of the Slurm variable name when it is a number (1 to 20 digits), else nullptr.
static const char* slurm_number(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0' || std::strlen(value) > 20) return nullptr;
  return std::strspn(value, "0123456789") == std::strlen(value) ? value : nullptr;
}

// The Slurm job this process runs in: SLURM_JOB_ID when it is a job id (1 to 20 digits), else nullptr.
static const char* slurm_job_id() { return slurm_number("SLURM_JOB_ID"); }

// Writes a Slurm job's own data folder into out: $SLURM_SUBMIT_DIR/jobmonitor-<job>, where <job> is
// the job id or, for a task of an array job, <array job>_<task> (as squeue names it). A step
// attached to a running job from outside its batch script has no SLURM_SUBMIT_DIR: its folder is
// jobmonitor-<job>.<step> in the current folder, beside the files of a monitor inside the job.
// False outside a job, when the variables are not what Slurm sets or the path does not fit.
static bool job_data_folder(char (&out)[path_capacity]) {
  const char* id = slurm_job_id();
  if (id == nullptr) return false;
  char job[48];
  const char* array_job = slurm_number("SLURM_ARRAY_JOB_ID");
  const char* array_task = slurm_number("SLURM_ARRAY_TASK_ID");
  if (array_job != nullptr && array_task != nullptr) {
    std::snprintf(job, sizeof job, "%s_%s", array_job, array_task);
  } else {
    std::snprintf(job, sizeof job, "%s", id);
  }
  const char* submit = std::getenv("SLURM_SUBMIT_DIR");
  int n = 0;
  if (submit != nullptr && submit[0] == '/') {
    n = std::snprintf(out, sizeof out, "%s/jobmonitor-%s", submit, job);
  } else {
    const char* step = slurm_number("SLURM_STEP_ID");
    char here[path_capacity];
    if (step == nullptr || getcwd(here, sizeof here) == nullptr) return false;
    n = std::snprintf(out, sizeof out, "%s/jobmonitor-%s.%s", here, job, step);
  }
  return n > 0 && n < path_capacity;
}

// The data folder: JOBMONITOR_DATA_DIR when set, else a Slurm job's own, else /var/lib/jobmonitor.
static void data_folder(char (&out)[path_capacity]) {
  const char* dir = std::getenv("JOBMONITOR_DATA_DIR");
  if (dir != nullptr && dir[0] != '\0') {
    std::snprintf(out, sizeof out, "%s", dir);
    return;
  }
  if (!job_data_folder(out)) std::snprintf(out, sizeof out, "%s", "/var/lib/jobmonitor");
}

bool data_file_path(const char* name, char (&out)[path_capacity]) {
  char dir[path_capacity];
  data_folder(dir);
  int n = std::snprintf(out, sizeof out, "%s/%s", dir, name);
  return n > 0 && n < path_capacity;
}

bool prepare_data_folder(char (&folder)[path_capacity]) {
  data_folder(folder);
  const char* dir = std::getenv("JOBMONITOR_DATA_DIR");
  char own[path_capacity];
  if ((dir != nullptr && dir[0] != '\0') || !job_data_folder(own)) return true;  // not the job's own
  return mkdir(folder, 0777) == 0 || errno == EEXIST;
}

void node_list_path(char (&out)[path_capacity]) { data_file_path("nodes.txt", out); }

void monitor_log_path(char (&out)[path_capacity]) { data_file_path("zol2_monitor.log", out); }

const char* data_folder_note() {
  return "JOBMONITOR_DATA_DIR names the folder of nodes.txt and zol2_monitor.log (default "
         "$SLURM_SUBMIT_DIR/jobmonitor-<job id> in a Slurm job, ./jobmonitor-<job id>.<step> for a step attached "
         "to a running job, else /var/lib/jobmonitor); in a Slurm job without nodes.txt the nodes come from "
         "SLURM_JOB_NODELIST";
}

const char* node_list_example() { return "/usr/share/doc/jobmonitor-common/examples/nodes.txt"; }

// Creates folder dir with mode 0700 unless it exists; true when it is a real directory (not a link)
// owned by the effective user that neither group nor others can write.
static bool private_folder(const char* dir) {
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (lstat(dir, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Writes the default temporary folder into out and makes sure it is private: /run/jobmonitor for
// root, else $XDG_RUNTIME_DIR/jobmonitor when that is an absolute path; when that folder cannot be
// had (a batch job carries the login's XDG_RUNTIME_DIR to nodes that lack it), or for root when
// /run cannot take it, /tmp/jobmonitor-<uid>. False when none of them is a private folder.
static bool default_temp_folder(char (&out)[path_capacity]) {
  uid_t uid = geteuid();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  int n = 0;
  if (uid == 0) {
    n = std::snprintf(out, sizeof out, "%s", "/run/jobmonitor");
  } else if (runtime != nullptr && runtime[0] == '/') {
    n = std::snprintf(out, sizeof out, "%s/jobmonitor", runtime);
  }
  if (n > 0 && n < path_capacity && private_folder(out)) return true;
  n = std::snprintf(out, sizeof out, "/tmp/jobmonitor-%lu", static_cast<unsigned long>(uid));
  return n > 0 && n < path_capacity && private_folder(out);
}

// Inside a Slurm job, moves folder to a private folder of the job's own within it, slurm-<job id>,
// or slurm-<job id>.<step id> in a step: two jobs that share a node, and two monitors of one job
// (one inside it, one attached from outside), keep their listings apart. True outside a job.
static bool job_temp_folder(char (&folder)[path_capacity]) {
  const char* id = slurm_job_id();
  if (id == nullptr) return true;
  const char* step = slurm_number("SLURM_STEP_ID");
  size_t used = std::strlen(folder);
  int n = step != nullptr ? std::snprintf(folder + used, sizeof folder - used, "/slurm-%s.%s", id, step)
                          : std::snprintf(folder + used, sizeof folder - used, "/slurm-%s", id);
  return n > 0 && static_cast<size_t>(n) < sizeof folder - used && private_folder(folder);
}

// The listing and stop files of temp_file_path: the stems it is given.
static bool is_listing_file(const char* name) {
  size_t length = std::strlen(name);
  bool stem = std::strncmp(name, "tasklist_", 9) == 0 || std::strncmp(name, "taskkill_", 9) == 0;
  return stem && length > 4 && std::strcmp(name + length - 4, ".txt") == 0;
}

void remove_job_temp_folder() {
  const char* dir = std::getenv("JOBMONITOR_TEMP_DIR");
  if ((dir != nullptr && dir[0] != '\0') || slurm_job_id() == nullptr) return;
  char folder[path_capacity];
  if (!default_temp_folder(folder) || !job_temp_folder(folder)) return;
  DIR* open = opendir(folder);
  if (open == nullptr) return;
  while (const dirent* entry = readdir(open)) {
    if (is_listing_file(entry->d_name)) unlinkat(dirfd(open), entry->d_name, 0);
  }
  closedir(open);
  rmdir(folder);  // stays when it holds anything else
}

const char* temp_folder_note() {
  return "the listing files go to JOBMONITOR_TEMP_DIR when it is set (used as given; a listing file's path must "
         "fit 511 characters), else to a folder of the user's own that no one else can write: /run/jobmonitor for "
         "root, else $XDG_RUNTIME_DIR/jobmonitor or /tmp/jobmonitor-<uid> (not a link, owned by the user); set "
         "JOBMONITOR_TEMP_DIR to a short path of a folder of your own";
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
    if (!default_temp_folder(folder) || !job_temp_folder(folder)) return false;
    dir = folder;
  }
  int n = std::snprintf(out, sizeof out, "%s/%s%s.txt", dir, stem, node);
  if (n > 0 && n < path_capacity) return true;
  out[0] = '\0';
  return false;
}

}  // namespace jobmonitor::platform
