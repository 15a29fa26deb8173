// Usage and version: "jobmonitor -h", "--help" or "--version" prints what it asks for and ends,
// without a run.
#include "monitor.h"
#include "zol2_version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jobmonitor {

// True when some argument is word or, when given, other.
static bool has_word(int argc, char** argv, const char* word, const char* other) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], word) == 0 || (other != nullptr && std::strcmp(argv[i], other) == 0)) return true;
  }
  return false;
}

bool asks_for_usage(int argc, char** argv) { return has_word(argc, argv, "-h", "--help"); }

bool asks_for_version(int argc, char** argv) { return has_word(argc, argv, "--version", nullptr); }

// True unless the MPI launcher started this process as a rank other than 0 (MPICH's and
// Microsoft's PMI_RANK, Open MPI's OMPI_COMM_WORLD_RANK, PMIx's PMIX_RANK).
static bool launched_as_first_rank() {
  for (const char* name : {"PMI_RANK", "OMPI_COMM_WORLD_RANK", "PMIX_RANK"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::strcmp(value, "0") == 0;
  }
  return true;
}

void print_version() {
  if (!launched_as_first_rank()) return;
  std::printf("jobmonitor %s\n%s", ZOL2_VERSION_TEXT, ZOL2_COPYRIGHT_NOTICE);
  std::fflush(stdout);
}

void print_usage() {
  if (!launched_as_first_rank()) return;  // one copy of the text per job is enough
  write_usage(stdout);
}

// The synopsis that opens the usage, also after a refused command line.
static constexpr const char* synopsis =
    "Usage: mpiexec -n <nodes> jobmonitor [seconds [procs_per_node [cores_per_proc [kill_wuauserv [rad_geom]]]]]\n"
    "       jobmonitor -h | --help | --version\n";

void write_short_usage(FILE* out) {
  std::fputs(synopsis, out);
  std::fprintf(out,
      "The arguments are whole decimal numbers; the pause, seconds, is at least 1 (default 60).\n"
      "Try 'jobmonitor --help' for more information.\n");
  std::fflush(out);
}

void write_usage(FILE* out) {
  std::fputs(synopsis, out);
  std::fprintf(out,
      "\n"
      "Reports how many cores each ZOL2 solver process, each node and the whole cluster keep busy, on\n"
      "rank 0's console and in the monitor log, and ends with a run summary once the solver has ended on\n"
      "every node. Start one rank per node; rank i runs on the node of the node list's entry i + 1.\n"
      "After the greeting every rank pauses 20 s; the first sample follows that start-up pause.\n"
      "\n"
      "Arguments (whole decimal numbers: an optional sign, then digits; only rank 0's count):\n"
      "  seconds         pause after each sample, in whole seconds, at least 1 (default 60)\n"
      "  procs_per_node  solver processes expected on each node (default 2)\n"
      "  cores_per_proc  cores each solver process is expected to keep busy (default 6)\n"
      "  kill_wuauserv   non-zero: stop the update service on every node in every sample (default 0)\n"
      "  rad_geom        non-zero: add the symmetrizer's CPU time to rank 0's last solver processes (default 0)\n"
      "Any other argument, or a pause below 1 s, ends the run at once with status 1.\n"
      "JOBMONITOR_ALLOW_NO_PAUSE=1 accepts a pause of 0 s: for stress tests only.\n"
      "\n"
      "Files:\n"
#if defined(_WIN32)
      "  C:\\ProgramData\\Corvane\\ZOL 2018\\Tessaview\\nodes.txt         node list: a name and an integer per rank\n"
      "  C:\\ProgramData\\Corvane\\ZOL 2018\\Tessaview\\zol2_monitor.log  monitor log, emptied at start\n"
      "  C:\\Temp\\tasklist_<node>.txt, C:\\Temp\\taskkill_<node>.txt      per-node listing and stop output\n"
      "  zol2_monitor_<stamp>.csv and .json beside the log                series of every sample, run summary\n"
      "  zol2_monitor_<stamp>_report.txt and .html beside the log         the job's report (jobmonitor-report)\n"
      "  %%JOBMONITOR_TEXTFILE_DIR%%\\jobmonitor.prom                       metrics (none without the variable)\n"
#else
      "  <data folder>/nodes.txt          node list: a name and an integer per rank, in rank order\n"
      "  <data folder>/zol2_monitor.log   monitor log, emptied at start\n"
      "  <temp folder>/tasklist_<node>.txt, taskkill_<node>.txt   per-node listing and stop output\n"
      "  <data folder>/zol2_monitor_<stamp>.csv and .json   series of every sample, run summary\n"
      "  <data folder>/zol2_monitor_<stamp>_report.txt and .html   the job's report (jobmonitor-report)\n"
      "  $JOBMONITOR_TEXTFILE_DIR/jobmonitor.prom   metrics for the node exporter's textfile collector\n"
      "\n"
      "Environment:\n"
      "  JOBMONITOR_DATA_DIR    data folder (default /var/lib/jobmonitor; in a Slurm job\n"
      "                         $SLURM_SUBMIT_DIR/jobmonitor-<job id>)\n"
      "  JOBMONITOR_TEMP_DIR    temp folder, used as given (default /run/jobmonitor for root, else\n"
      "                         $XDG_RUNTIME_DIR/jobmonitor or /tmp/jobmonitor-<uid>, private to the user)\n"
      "  JOBMONITOR_PROC_ROOT   process table to list (default /proc)\n"
      "  JOBMONITOR_SYSTEMCTL   systemctl program for the update-service stop\n"
      "  JOBMONITOR_TEXTFILE_DIR  metrics folder; unset: no metrics\n"
      "  JOBMONITOR_METRICS     node: no per-process metrics (fewer series); all or unset: every metric\n"
      "  JOBMONITOR_TASKS_PER_NODE  in a Slurm job: the job's SLURM_TASKS_PER_NODE, passed on\n"
      "  JOBMONITOR_SCONTROL    program asked for the job's layout (default scontrol)\n"
      "  JOBMONITOR_NODE_TIMEOUT  seconds a node may go without a listing once the solver ended\n"
      "                         elsewhere (default 300); then the run ends with status 4\n"
      "\n"
      "In a Slurm job without nodes.txt, the nodes are SLURM_JOB_NODELIST's; without procs_per_node,\n"
      "each node expects its own tasks x CPUs per task, from JOBMONITOR_TASKS_PER_NODE or the\n"
      "controller; only the job's own processes count. Start one rank per node beside the solver:\n"
      "  export JOBMONITOR_TASKS_PER_NODE=$SLURM_TASKS_PER_NODE\n"
      "  srun --overlap -N <nodes> -n <nodes> --ntasks-per-node=1 --mpi=pmi2 jobmonitor 60 &\n"
      "(--mpi=pmix for the Open MPI build), or attach to a running job from outside:\n"
      "  srun --jobid=<id> --overlap -N <nodes> -n <nodes> --ntasks-per-node=1 --mpi=pmi2 jobmonitor 60\n"
#endif
      "\n"
      "Signals: SIGTERM or SIGINT, repeated or not, end the run after the current sample, with its\n"
      "summary; SIGQUIT ends it at once.\n"
      "\n"
      "At the end rank 0 says on standard error where the series, the summary and the report went, and\n"
      "the job's efficiency: \"jobmonitor: the job kept 10.99 of 12 expected cores busy: 91.6 %%\"\n"
      "\n"
      "Exit status: 0 when the run ends normally, 1 on a fatal condition (its message names it), 3 when\n"
      "the log or the series lost samples (standard error names them), 4 when a node stopped listing\n"
      "(standard error names it).\n"
      "\n"
      "Example, two nodes, a sample every 30 s, 2 solver processes of 8 cores per node:\n"
      "  mpiexec -n 2 jobmonitor 30 2 8\n");
#if !defined(_WIN32)
  std::fprintf(out,
      "A dry run without the solver, on one machine: see jobmonitor-fake-table --help.\n");
#endif
  std::fflush(out);
}

}  // namespace jobmonitor
