// Start-up check: the inputs a run needs, checked before the start-up pause so that a missing or
// short node list, a data folder that cannot take the log, or a rank without a temporary folder or
// without a process table it can read ends the run at once instead of 20 s later. The inputs are
// read again after the pause.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace jobmonitor {

// A node name of the greatest length: the temporary folder must have room for its listing's name.
static constexpr char longest_node_name[node_name_size] = "nnnnnnnnnnnnnnn";
static_assert(sizeof longest_node_name == node_name_size, "a name of node_name_size - 1 characters");

void describe_unused_nodes(int32_t entries, int32_t ranks, char (&out)[fault_size]) {
  out[0] = '\0';
  if (entries <= ranks) return;
  char hint[hint_size];
  start_hint(entries, hint);
  std::snprintf(out, sizeof out, "jobmonitor: the node list names %d nodes but %d %s; start one rank per node, for example %s\n",
                entries, ranks, ranks == 1 ? "rank runs" : "ranks run", hint);
}

// Ends the run when this rank has no safe temporary folder for its listing files.
static void check_temp_folder(const Monitor& m) {
  char path[platform::path_capacity];
  if (platform::temp_file_path("tasklist_", longest_node_name, path)) return;
  warn("jobmonitor: rank %d, host %s: %s\n", m.rank, m.host_name, platform::temp_folder_note());
  fail_run("No safe temporary folder for the listing files of rank %d on %s\n", m.rank, m.host_name);
}

// Ends the run when this rank cannot read the process table its listings come from: a run that
// cannot list its node would wait for the solver for ever.
static void check_process_table(const Monitor& m) {
  if (platform::process_table_readable()) return;
  const char* reason = std::strerror(errno);
  char table[platform::path_capacity];
  platform::process_table_name(table);
  warn("jobmonitor: rank %d, host %s: the process table %s cannot be read: %s; JOBMONITOR_PROC_ROOT names it "
       "(default /proc): set it to a folder with the layout of /proc, or unset it\n",
       m.rank, m.host_name, table, reason);
  fail_run("Process table %s cannot be read by rank %d on %s\n", table, m.rank, m.host_name);
}

// Ends the run when the monitor log cannot be created. The folder is left as it was found: an
// existing log keeps its text (the run empties it after the pause), a log made here is removed.
static void check_log_folder() {
  char path[platform::path_capacity];
  platform::monitor_log_path(path);
  bool missing = file_is_missing(path);  // a log that exists but cannot be read is still kept
  FILE* log = std::fopen(path, "a");
  if (log == nullptr) {
    explain_log_fault(path, errno);
    fail_run("zol2_monitor.log file can not be opened for writing\n");
  }
  std::fclose(log);
  if (missing) platform::remove_file(path);
}

int32_t check_rank_inputs(Monitor& m) {
  check_temp_folder(m);
  check_process_table(m);
  if (m.rank != 0) return 0;
  int32_t nodes = read_nodes(m);
  check_log_folder();
  return nodes;
}

void announce_run(const Monitor& m, int32_t nodes, int argc, char** argv) {
  if (m.rank != 0) return;
  char text[fault_size];
  describe_unused_nodes(nodes, m.size, text);
  if (text[0] != '\0') warn("%s", text);
  RunSettings settings = settings_from_arguments(argc, argv);
  warn("jobmonitor: %d %s, a sample every %d s; the first in %d s\n", m.size, m.size == 1 ? "node" : "nodes",
       settings.sleep_ms / 1000, startup_pause_ms / 1000);
}

void check_run_inputs(Monitor& m, int argc, char** argv) {
  int32_t nodes = check_rank_inputs(m);
  // A rank whose check failed ends the whole job; past this barrier every rank's check passed,
  // and the announcement is true.
  MPI_Barrier(MPI_COMM_WORLD);
  announce_run(m, nodes, argc, argv);
}

}  // namespace jobmonitor
