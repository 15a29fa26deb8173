// Whole runs of jobmonitor under an MPI launcher on this machine. Every rank gets a fake process
// table of its own (JOBMONITOR_PROC_ROOT); the harness watches each rank's listing file and
// changes the tables right after every sample has listed them, so the CPU-time figures are known
// exactly. Figures that depend on the measured sample interval (ST, pf, mf, cf, the summary's
// averages) are compared by their form only: ##### stands for a "%5.2f" number below 100, # for
// an integer.
#pragma once

#include "mpiexec_launcher.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace jobmonitor::run {

using launch::Launcher;

// Replaces path by a file holding text (atomically: readers never see half a file).
void write_file(const std::string& path, const std::string& text);
// The whole content of path; empty when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Removes a run folder that this harness made.
void remove_tree(const std::string& path);

// Writes process pid into the table at root: argv[0], CPU seconds (as utime ticks), resident kB.
void put_process(const std::string& root, int pid, const std::string& argv0, long cpu_seconds, long rss_kb);
void remove_process(const std::string& root, int pid);
// Gives process pid of the table at root the threads tids with their run-queue wait in ns
// (task/<tid>/schedstat); threads it had before and that are not named leave.
void put_thread_waits(const std::string& root, int pid, const std::vector<std::pair<int, long long>>& waits);
// Writes the table's meminfo with MemTotal kib.
void put_node_memory(const std::string& root, long long kib);
// A fake systemctl in folder: units named by files <unit>.active beside it run until stopped.
void put_fake_systemctl(const std::string& folder, const std::vector<std::string>& running);

// A run folder: data (node list, log), temp (listings), node<i> (process table of rank i).
struct RunFolder {
  std::string root;
  std::string data() const { return root + "/data"; }
  std::string temp() const { return root + "/temp"; }
  std::string node(int i) const { return root + "/node" + std::to_string(i); }
};

// Makes a fresh run folder under /tmp for ranks ranks, with node_list as its nodes.txt.
RunFolder make_run_folder(int ranks, const std::string& node_list);

struct Rank {
  std::string ip;                        // its node-list name
  std::vector<std::string> environment;  // extra NAME=VALUE pairs of this rank
  bool watched = true;                   // its listing file in the run's temp folder marks its samples
};

struct RunResult {
  int exit_status = -1;  // -1: killed at the time limit
  std::string log;
  std::string console;
  std::string errors;
};

// Runs jobmonitor through launcher; after sample k has listed on every rank, calls steps[k-1].
// The launcher's process id goes to *launcher_pid (when given) as soon as it has started; the
// launcher leads a process group of its own, as a shell's foreground job does.
RunResult run_monitor(const Launcher& launcher, const RunFolder& folder, const std::vector<Rank>& ranks,
                      const std::vector<std::string>& arguments, const std::vector<std::function<void()>>& steps,
                      pid_t* launcher_pid = nullptr);

// The process of each rank of a run of launcher in folder (-1 where none is found): the program
// whose environment names that rank's process table.
std::vector<pid_t> rank_processes(const Launcher& launcher, const RunFolder& folder, int ranks);

// The one file of folder whose name begins with prefix and ends with suffix; empty when there is
// none or more than one.
std::string only_file(const std::string& folder, const std::string& prefix, const std::string& suffix);

// This machine's host name, cut at its first '.' (as the monitor prints it).
std::string host_name();
// Compares text line by line with the golden text ({-N}/{=N} runs, {host}, #####, #).
void expect_text(const std::string& what, const std::string& text, const std::string& golden);
// The console of rank 0 is the log, after the greeting lines of all ranks (in any order).
void expect_console_is_log(const RunResult& r, int ranks);

// Image path of the solver as a Windows node shows it.
extern const std::string windows_zol2;

}  // namespace jobmonitor::run
