// Which processes of the process table belong to the Slurm job the caller runs in.
#pragma once

#include <cstdint>

namespace jobmonitor::platform {

constexpr int job_file_chunk = 4096;  // bytes of a cgroup or environ file read at a time

// The Slurm job whose processes a listing keeps; outside a job, in_job is false and every process is kept.
struct JobScope {
  bool in_job;       // SLURM_JOB_ID is set and is 1 to 20 decimal digits (1 byte)
  char job_id[24];   // the job id's digits, NUL-terminated; empty outside a job (24 bytes)
  int64_t uid;       // the job's user: SLURM_JOB_UID when it is all digits, else getuid(); -1 outside a job (8 bytes)
};

// Reads the job the caller runs in from SLURM_JOB_ID, SLURM_JOB_UID and getuid().
JobScope current_job_scope();

// True when process pid of the table at root_fd, of real uid uid (-1 unknown), is to be listed:
// always outside a job; inside one, when the first job_<digits> component of its <pid>/cgroup
// names the job, else (no such component, or no readable cgroup) when the SLURM_JOB_ID entry of
// its <pid>/environ names the job, else (no such entry, or no readable environ) when uid is the
// job's user.
bool process_in_job(const JobScope& scope, int root_fd, int32_t pid, int64_t uid);

}  // namespace jobmonitor::platform
