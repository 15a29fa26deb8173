// The cores each node of a Slurm job is expected to keep busy: the solver's tasks on that node
// times the CPUs per task, node by node, so that uneven nodes, several tasks per node and
// exclusive nodes (whose CPUs are the whole node, not what the tasks use) are measured against
// what the job runs there.
//
// Where the layout comes from, in this order:
//   JOBMONITOR_TASKS_PER_NODE  the job's SLURM_TASKS_PER_NODE ("12(x2),6"), passed on by the batch
//                              script (srun replaces SLURM_TASKS_PER_NODE with its own step's), over
//                              SLURM_JOB_NODELIST, with SLURM_CPUS_PER_TASK (1 when unset)
//   the controller             `scontrol --details --oneliner show job <id>` (JOBMONITOR_SCONTROL
//                              names another program): the job's nodes, its task count, CPUs per
//                              task, tasks per node and each node's CPUs, spread as Slurm spreads
//                              the tasks of a step that asks for nothing else
// When neither answers, the first node's CPUs over the CPUs per task on every node, said on
// standard error.
#include "monitor.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace jobmonitor {

// The value of the environment variable name, or nullptr when it is unset or empty.
static const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Reads a whole unsigned decimal (at most 9 digits) that is all of text; false otherwise.
static bool whole_count(std::string_view text, int32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Takes the next comma-separated item of list from position from into item and moves from past
// it; false once the list is used up (an empty list has one empty item).
static bool next_item(std::string_view list, size_t& from, std::string_view& item) {
  if (from > list.size()) return false;
  size_t comma = list.find(',', from);
  if (comma == std::string_view::npos) comma = list.size();
  item = list.substr(from, comma - from);
  from = comma + 1;
  return true;
}

int32_t expand_counts(std::string_view text, std::span<int32_t> counts) {
  size_t used = 0;
  size_t from = 0;
  std::string_view item;
  while (next_item(text, from, item)) {
    int32_t count = 0;
    int32_t repeat = 1;
    size_t open = item.find("(x");
    if (open != std::string_view::npos) {
      if (item.back() != ')' || !whole_count(item.substr(open + 2, item.size() - open - 3), repeat)) return -1;
      item = item.substr(0, open);
    }
    if (!whole_count(item, count) || repeat < 1) return -1;
    if (static_cast<size_t>(repeat) > counts.size() - used) return -1;
    for (int32_t k = 0; k < repeat; ++k) counts[used++] = count;
  }
  return static_cast<int32_t>(used);
}

int32_t cpu_list_size(std::string_view list) {
  int32_t total = 0;
  size_t from = 0;
  std::string_view item;
  while (next_item(list, from, item)) {
    size_t dash = item.find('-');
    int32_t low = 0, high = 0;
    if (!whole_count(item.substr(0, dash), low)) return -1;
    high = low;
    if (dash != std::string_view::npos && !whole_count(item.substr(dash + 1), high)) return -1;
    if (high < low) return -1;
    total += high - low + 1;
  }
  return total;
}

void spread_tasks(int32_t tasks, std::span<const int32_t> cpus, int32_t cpus_per_task, int32_t per_node,
                  std::span<int32_t> out) {
  size_t n = cpus.size() < out.size() ? cpus.size() : out.size();
  for (size_t i = 0; i < n; ++i) out[i] = 0;
  if (n == 0 || tasks <= 0) return;
  int32_t placed = 0;
  bool room = true;
  while (placed < tasks && room) {
    room = false;
    for (size_t i = 0; i < n && placed < tasks; ++i) {
      int32_t fits = cpus_per_task > 0 ? cpus[i] / cpus_per_task : cpus[i];
      if (per_node > 0 && per_node < fits) fits = per_node;
      if (out[i] >= fits) continue;
      out[i] += 1;
      placed += 1;
      room = true;
    }
  }
  // More tasks than room: Slurm overcommits the nodes in turn.
  for (size_t i = 0; placed < tasks; i = (i + 1) % n) {
    out[i] += 1;
    placed += 1;
  }
}

// The value of the first token key=value of record whose key is key, searched from position
// from on (tokens are separated by blanks); from is moved past it. Empty view when there is none.
static std::string_view record_value(std::string_view record, std::string_view key, size_t& from) {
  while (from < record.size()) {
    size_t begin = record.find_first_not_of(" \t\r\n", from);
    if (begin == std::string_view::npos) break;
    size_t end = record.find_first_of(" \t\r\n", begin);
    if (end == std::string_view::npos) end = record.size();
    from = end;
    std::string_view token = record.substr(begin, end - begin);
    if (token.size() > key.size() && token.substr(0, key.size()) == key && token[key.size()] == '=') {
      return token.substr(key.size() + 1);
    }
  }
  from = record.size();
  return {};
}

// The value of the first token key=value of record; empty view when there is none.
static std::string_view first_value(std::string_view record, std::string_view key) {
  size_t from = 0;
  return record_value(record, key, from);
}

// Sets the CPUs of every node of layout that the host list nodes names to count.
static bool note_node_cpus(std::string_view nodes, int32_t count, const JobLayout& layout, std::span<int32_t> cpus,
                           char (&fault)[fault_size]) {
  static char named[max_nodes][node_name_size];
  int32_t listed = expand_host_list(nodes, named, fault);
  if (listed < 0) return false;
  for (int32_t k = 0; k < listed; ++k) {
    for (int32_t i = 0; i < layout.node_count; ++i) {
      if (std::strcmp(layout.names[i], named[k]) == 0) cpus[i] = count;
    }
  }
  return true;
}

bool layout_from_job_record(std::string_view record, JobLayout& layout, char (&fault)[fault_size]) {
  fault[0] = '\0';
  layout.node_count = 0;
  std::string_view node_list = first_value(record, "NodeList");
  if (node_list.empty() || node_list == "(null)") {
    std::snprintf(fault, sizeof fault, "%s", "the controller's record of the job names no nodes");
    return false;
  }
  int32_t count = expand_host_list(node_list, layout.names, fault);
  if (count < 0) return false;
  layout.node_count = count;
  int32_t cpus_per_task = 1;
  std::string_view given = first_value(record, "CPUs/Task");
  if (!given.empty() && (!whole_count(given, cpus_per_task) || cpus_per_task < 1)) {
    std::snprintf(fault, sizeof fault, "the controller's CPUs/Task=%.*s is not a count", static_cast<int>(given.size()),
                  given.data());
    return false;
  }
  layout.cpus_per_task = cpus_per_task;
  int32_t per_node = 0;
  std::string_view per = first_value(record, "NtasksPerN:B:S:C");
  if (!whole_count(per.substr(0, per.find(':')), per_node)) per_node = 0;
  int32_t cpus[max_nodes];
  for (int32_t& c : cpus) c = -1;
  size_t from = 0;
  for (;;) {
    std::string_view nodes = record_value(record, "Nodes", from);
    if (nodes.empty()) break;
    size_t after = from;
    std::string_view ids = record_value(record, "CPU_IDs", after);
    int32_t size = cpu_list_size(ids);
    if (size < 0) continue;
    if (!note_node_cpus(nodes, size, layout, cpus, fault)) return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (cpus[i] >= 0) continue;
    std::snprintf(fault, sizeof fault, "the controller's record gives no CPUs of node %s (no scontrol --details?)",
                  layout.names[i]);
    return false;
  }
  int32_t tasks = 0;
  if (!whole_count(first_value(record, "NumTasks"), tasks) || tasks < 1) {
    tasks = 0;  // not asked for: as many as the nodes' CPUs hold
    for (int32_t i = 0; i < count; ++i) tasks += cpus[i] / cpus_per_task;
  }
  spread_tasks(tasks, std::span<const int32_t>(cpus, static_cast<size_t>(count)), cpus_per_task, per_node,
               std::span<int32_t>(layout.tasks, static_cast<size_t>(count)));
  return true;
}

bool layout_from_variables(JobLayout& layout, char (&fault)[fault_size]) {
  fault[0] = '\0';
  layout.node_count = 0;
  const char* tasks = variable("JOBMONITOR_TASKS_PER_NODE");
  if (tasks == nullptr) return false;
  const char* nodes = variable("SLURM_JOB_NODELIST");
  if (nodes == nullptr) {
    std::snprintf(fault, sizeof fault, "%s", "JOBMONITOR_TASKS_PER_NODE is set but SLURM_JOB_NODELIST is not");
    return false;
  }
  int32_t count = expand_host_list(nodes, layout.names, fault);
  if (count < 0) return false;
  int32_t counts = expand_counts(tasks, std::span<int32_t>(layout.tasks, max_nodes));
  if (counts != count) {
    std::snprintf(fault, sizeof fault, "JOBMONITOR_TASKS_PER_NODE=%.100s does not give one count for each of the %d "
                  "nodes of SLURM_JOB_NODELIST=%.200s", tasks, count, nodes);
    return false;
  }
  int32_t cpus_per_task = 1;
  if (const char* given = variable("SLURM_CPUS_PER_TASK")) {
    if (!whole_count(given, cpus_per_task) || cpus_per_task < 1) {
      std::snprintf(fault, sizeof fault, "SLURM_CPUS_PER_TASK=%.100s is not a count", given);
      return false;
    }
  }
  layout.node_count = count;
  layout.cpus_per_task = cpus_per_task;
  return true;
}

bool layout_from_controller(const char* job_id, JobLayout& layout, char (&fault)[fault_size]) {
  fault[0] = '\0';
  layout.node_count = 0;
  const char* program = variable("JOBMONITOR_SCONTROL");
  if (program == nullptr) program = "scontrol";
  const char* argv[] = {program, "--details", "--oneliner", "show", "job", job_id, nullptr};
  static char record[job_record_size];
  if (platform::run_program(argv, record, job_record_size, controller_timeout_ms) < 0) {
    std::snprintf(fault, sizeof fault, "%.200s --details --oneliner show job %s gave no record of the job", program,
                  job_id);
    return false;
  }
  return layout_from_job_record(record, layout, fault);
}

int32_t rank_expected_cores(const Monitor& m, int32_t rank) {
  if (m.node_expected == nullptr || rank < 0 || rank >= m.size) return node_expected_cores(m.settings);
  return m.node_expected[rank];
}

int32_t active_expected_cores(const Monitor& m) {
  if (m.node_expected == nullptr || m.listed_counts == nullptr) return cluster_expected_cores(m.settings, m.active_count);
  uint32_t sum = 0;
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.listed_counts[i] >= 1) sum += static_cast<uint32_t>(m.node_expected[i]);
  }
  return static_cast<int32_t>(sum);
}

// Index of the node called name in layout; -1 when the job has no such node.
static int32_t layout_index(const JobLayout& layout, const char* name) {
  for (int32_t i = 0; i < layout.node_count; ++i) {
    if (std::strcmp(layout.names[i], name) == 0) return i;
  }
  return -1;
}

// Learns the job's layout: passed on by the batch script, else from the controller; false, with
// what failed in fault, when neither gives it.
static bool learn_job_layout(JobLayout& layout, char (&fault)[fault_size]) {
  char passed[fault_size];
  if (layout_from_variables(layout, passed)) {
    std::snprintf(layout.source, sizeof layout.source, "%s", "JOBMONITOR_TASKS_PER_NODE");
    return true;
  }
  const char* id = variable("SLURM_JOB_ID");
  char asked[fault_size];
  if (id != nullptr && layout_from_controller(id, layout, asked)) {
    std::snprintf(layout.source, sizeof layout.source, "%s", "the controller");
    return true;
  }
  if (id == nullptr) std::snprintf(asked, sizeof asked, "%s", "SLURM_JOB_ID is not set");
  if (passed[0] != '\0') {
    std::snprintf(fault, sizeof fault, "%.300s; %.300s", passed, asked);
  } else {
    std::snprintf(fault, sizeof fault, "%.600s", asked);
  }
  return false;
}

// Fills node_expected from layout for every rank's node; false, with the reason in fault, when a
// rank's node is not one of the job's.
static bool expect_by_layout(Monitor& m, const JobLayout& layout, char (&fault)[fault_size]) {
  for (int32_t i = 0; i < m.size; ++i) {
    if (layout_index(layout, m.host_table[i]) >= 0) continue;
    std::snprintf(fault, sizeof fault, "node %s is not one of the job's", m.host_table[i]);
    return false;
  }
  m.settings.cores_per_proc = layout.cpus_per_task;
  m.settings.procs_per_node = layout.tasks[layout_index(layout, m.host_table[0])];
  for (int32_t i = 0; i < m.size; ++i) {
    RunSettings node = m.settings;
    node.procs_per_node = layout.tasks[layout_index(layout, m.host_table[i])];
    m.node_expected[i] = node_expected_cores(node);
  }
  return true;
}

void take_job_layout(Monitor& m, int argc) {
  if (m.node_expected == nullptr) m.node_expected = std::make_unique<int32_t[]>(static_cast<size_t>(m.size));
  bool in_job = m.slurm_job_id[0] != '\0';
  bool by_first_node = in_job && take_job_settings(argc, m.settings);
  if (in_job && argc <= 2) {
    static JobLayout layout;
    char fault[fault_size];
    if (learn_job_layout(layout, fault) && expect_by_layout(m, layout, fault)) return;
    warn("jobmonitor: the job's task layout cannot be learned (%s); every node is expected to keep %d processes x %d "
         "cores busy (%s); give them as arguments (jobmonitor <seconds> <procs_per_node> <cores_per_proc>), or pass "
         "the layout on in the batch script: export JOBMONITOR_TASKS_PER_NODE=$SLURM_TASKS_PER_NODE before the "
         "monitor's srun\n",
         fault, m.settings.procs_per_node, m.settings.cores_per_proc,
         by_first_node ? "the first node's CPUs of SLURM_JOB_CPUS_PER_NODE over the CPUs per task"
                       : "the defaults: SLURM_JOB_CPUS_PER_NODE is not set");
  }
  for (int32_t i = 0; i < m.size; ++i) m.node_expected[i] = node_expected_cores(m.settings);
}

}  // namespace jobmonitor
