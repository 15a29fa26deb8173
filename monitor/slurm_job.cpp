// Slurm jobs: what a monitor started inside a Slurm job (SLURM_JOB_ID set) takes from the job when
// it is not told otherwise, and the check that the launcher connected the ranks at all.
//
// Variables read, all set by Slurm for the job and left alone by srun for a step of it:
//   SLURM_JOB_ID            the job, in the series, the summary and the metrics, and the default data
//                           folder $SLURM_SUBMIT_DIR/jobmonitor-<id> (platform layer)
//   SLURM_ARRAY_JOB_ID,     a task of an array job goes by <array job>_<task>, as squeue shows it
//   SLURM_ARRAY_TASK_ID
//   SLURM_JOB_NODELIST      the nodes, in Slurm's order, when there is no node list file
//   SLURM_JOB_CPUS_PER_NODE CPUs of the job on each node ("12(x2),8"): the first node's count
//   SLURM_CPUS_PER_TASK     CPUs per task the job asked for (sbatch -c; 1 when not asked)
// The launcher's task count comes from PMI_SIZE (Hydra, Slurm's pmi2), OMPI_COMM_WORLD_SIZE
// (Open MPI's mpiexec) or SLURM_STEP_NUM_TASKS (srun).
#include "monitor.h"

#include <mpi.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace jobmonitor {

// The value of the environment variable name, or nullptr when it is unset or empty.
static const char* job_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Reads the whole decimal number at the start of text into value; false without one.
static bool leading_count(const char* text, int32_t& value) {
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  const char* p = text;
  return scan_decimal(p, value);
}

// True when text is 1 to 20 decimal digits.
static bool job_number(const char* text) {
  if (text == nullptr) return false;
  size_t length = std::strlen(text);
  return length >= 1 && length <= 20 && std::strspn(text, "0123456789") == length;
}

void read_slurm_job(Monitor& m) {
  m.slurm_job_id[0] = '\0';
  const char* id = job_variable("SLURM_JOB_ID");
  if (!job_number(id)) return;  // not Slurm's: no job
  const char* array_job = job_variable("SLURM_ARRAY_JOB_ID");
  const char* array_task = job_variable("SLURM_ARRAY_TASK_ID");
  size_t length = std::strlen(id);
  if (job_number(array_job) && job_number(array_task) &&
      std::strlen(array_job) + 1 + std::strlen(array_task) < sizeof m.slurm_job_id) {
    size_t head = std::strlen(array_job);
    std::memcpy(m.slurm_job_id, array_job, head);  // <array job>_<task>, as squeue names it
    m.slurm_job_id[head] = '_';
    std::memcpy(m.slurm_job_id + head + 1, array_task, std::strlen(array_task) + 1);
    return;
  }
  if (length < sizeof m.slurm_job_id) std::memcpy(m.slurm_job_id, id, length + 1);
}

// ---- host lists ----------------------------------------------------------------------------

// State of one expansion: the names so far and the first fault.
struct HostListOut {
  char (*names)[node_name_size];  // max_nodes slots (pointer to host_table)
  int32_t count;                  // names written
  char* fault;                    // fault_size bytes; empty while none
};

// Adds name (its first length bytes, cut at its first '.') as the next node; false, with the
// fault written, when it cannot be a node-list entry or the list is full.
static bool add_host(HostListOut& out, const char* name, size_t length) {
  const char* dot = static_cast<const char*>(std::memchr(name, '.', length));
  if (dot != nullptr) length = static_cast<size_t>(dot - name);
  if (out.count == max_nodes) {
    std::snprintf(out.fault, fault_size, "names more than %d nodes", max_nodes);
    return false;
  }
  if (length == 0 || length > node_name_size - 1) {
    std::snprintf(out.fault, fault_size, "node name %.*s is longer than %d characters",
                  static_cast<int>(length > 200 ? 200 : length), name, node_name_size - 1);
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '-' && c != '_') {
      std::snprintf(out.fault, fault_size, "node name %.*s holds characters other than letters, digits, '-' and '_'",
                    static_cast<int>(length), name);
      return false;
    }
  }
  std::memcpy(out.names[out.count], name, length);
  out.names[out.count][length] = '\0';
  ++out.count;
  return true;
}

// Reads an unsigned decimal of at most 9 digits at text[k..]; advances k; false without digits.
static bool range_number(std::string_view text, size_t& k, int32_t& value, int32_t& digits) {
  value = 0;
  digits = 0;
  while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
    if (++digits > 9) return false;
    value = value * 10 + (text[k++] - '0');
  }
  return digits > 0;
}

// Refuses a name whose first used bytes are in name and that goes on beyond the line buffer.
static bool refuse_long_name(HostListOut& out, const char (&name)[line_size], size_t used) {
  std::snprintf(out.fault, fault_size, "node name %.*s... is longer than %d characters",
                static_cast<int>(used > 200 ? 200 : used), name, node_name_size - 1);
  return false;
}

// Expands item (one host expression: text with bracketed ranges) after the prefix already in
// name[0..used); a name longer than line_size is refused like any other long name.
static bool expand_item(HostListOut& out, std::string_view item, char (&name)[line_size], size_t used) {
  size_t open = item.find('[');
  if (open == std::string_view::npos) {
    size_t length = used + item.size();
    if (length >= line_size) return refuse_long_name(out, name, used);
    std::memcpy(name + used, item.data(), item.size());
    return add_host(out, name, length);
  }
  size_t close = item.find(']', open);
  if (used + open >= line_size) return refuse_long_name(out, name, used);
  if (close == std::string_view::npos) {
    std::snprintf(out.fault, fault_size, "cannot be read: %.*s", static_cast<int>(item.size()), item.data());
    return false;
  }
  std::memcpy(name + used, item.data(), open);
  std::string_view ranges = item.substr(open + 1, close - open - 1);
  std::string_view rest = item.substr(close + 1);
  size_t k = 0;
  for (;;) {
    int32_t low = 0, high = 0, width = 0, high_digits = 0;
    if (!range_number(ranges, k, low, width)) break;
    high = low;
    if (k < ranges.size() && ranges[k] == '-') {
      ++k;
      if (!range_number(ranges, k, high, high_digits) || high < low) break;
    }
    for (int32_t v = low; v <= high; ++v) {
      char number[16];
      int n = std::snprintf(number, sizeof number, "%0*d", width, v);
      if (used + open + static_cast<size_t>(n) >= line_size) return refuse_long_name(out, name, used + open);
      std::memcpy(name + used + open, number, static_cast<size_t>(n));
      if (!expand_item(out, rest, name, used + open + static_cast<size_t>(n))) return false;
    }
    if (k == ranges.size()) return true;
    if (ranges[k] != ',') break;
    ++k;
  }
  std::snprintf(out.fault, fault_size, "holds a range that cannot be read: [%.*s]", static_cast<int>(ranges.size()),
                ranges.data());
  return false;
}

int32_t expand_host_list(std::string_view list, char (&names)[max_nodes][node_name_size], char (&fault)[fault_size]) {
  fault[0] = '\0';
  HostListOut out{names, 0, fault};
  char name[line_size];
  size_t start = 0;
  int32_t depth = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    char c = i < list.size() ? list[i] : ',';
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c != ',' || (depth > 0 && i < list.size())) continue;
    if (i > start && !expand_item(out, list.substr(start, i - start), name, 0)) return -1;
    start = i + 1;
  }
  if (out.count == 0) {
    std::snprintf(fault, fault_size, "names no node");
    return -1;
  }
  return out.count;
}

int32_t take_job_node_list(Monitor& m) {
  const char* list = m.slurm_job_id[0] != '\0' ? job_variable("SLURM_JOB_NODELIST") : nullptr;
  if (list == nullptr) return 0;
  char fault[fault_size];
  int32_t count = expand_host_list(list, m.host_table, fault);
  if (count < 0) fail_run("The job's node list SLURM_JOB_NODELIST=%.200s %s\n", list, fault);
  if (count < m.size) {
    fail_run("The job's node list SLURM_JOB_NODELIST=%.200s names %d nodes for %d ranks; start one rank per node "
             "(srun -N %d -n %d --ntasks-per-node=1)\n",
             list, count, m.size, count, count);
  }
  m.first_count = 0;  // no type plan: every process is a ZOL2_WORKER
  return count;
}

// The srun option that connects srun to this build's MPI.
#if defined(OMPI_MAJOR_VERSION)
static constexpr const char* srun_mpi = "--mpi=pmix";
#else
static constexpr const char* srun_mpi = "--mpi=pmi2";
#endif

void start_hint(int32_t nodes, char (&out)[hint_size]) {
  if (job_variable("SLURM_JOB_ID") != nullptr) {
    std::snprintf(out, sizeof out, "srun --overlap -N %d -n %d --ntasks-per-node=1 %s jobmonitor ...", nodes, nodes,
                  srun_mpi);
  } else {
    std::snprintf(out, sizeof out, "mpiexec -n %d", nodes);
  }
}

// ---- settings ------------------------------------------------------------------------------

bool take_job_settings(int argc, RunSettings& settings) {
  if (job_variable("SLURM_JOB_ID") == nullptr) return false;
  int32_t cpus_per_task = 1;  // Slurm's own default
  if (const char* given = job_variable("SLURM_CPUS_PER_TASK")) {
    if (!leading_count(given, cpus_per_task) || cpus_per_task < 1) return false;
  }
  int32_t cpus_per_node = 0;
  if (!leading_count(job_variable("SLURM_JOB_CPUS_PER_NODE"), cpus_per_node) || cpus_per_node < 1) return false;
  int32_t tasks_per_node = cpus_per_node / cpus_per_task;
  if (argc <= 2) settings.procs_per_node = tasks_per_node > 0 ? tasks_per_node : 1;
  if (argc <= 3) settings.cores_per_proc = cpus_per_task;
  return true;
}

// ---- connected ranks -----------------------------------------------------------------------

int32_t launcher_task_count() {
  for (const char* name : {"PMI_SIZE", "OMPI_COMM_WORLD_SIZE", "SLURM_STEP_NUM_TASKS"}) {
    if (const char* value = job_variable(name)) {
      int32_t count = 0;
      return leading_count(value, count) ? count : 0;
    }
  }
  return 0;
}

void refuse_unconnected_ranks(const Monitor& m) {
  int32_t tasks = launcher_task_count();
  if (m.size != 1 || tasks <= 1) return;
#if defined(OMPI_MAJOR_VERSION)
  const char* fix = "this build uses Open MPI: start it with srun --mpi=pmix, or with Open MPI's mpiexec";
#elif defined(MPICH_VERSION)
  const char* fix = "this build uses MPICH: start it with srun --mpi=pmi2, or with MPICH's mpiexec";
#else
  const char* fix = "start it with the mpiexec of the MPI it was built with";
#endif
  fail_run("jobmonitor: the launcher started %d tasks, but MPI made each a run of its own (rank 0 of 1): the "
           "launcher does not speak to this build's MPI; %s\n",
           tasks, fix);
}

}  // namespace jobmonitor
