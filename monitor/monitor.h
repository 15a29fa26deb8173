// jobmonitor: the shared records of one rank and the prototypes of every step.
// One Monitor record holds everything a rank keeps for the run; the steps are plain
// procedures over it. Every array has its final size here or is allocated once at start-up.
#pragma once

#include "monitor_limits.h"
#include "outputs/outputs.h"
#include "platform.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

namespace jobmonitor {

// Run settings, identical on every rank after the start-up broadcasts.
struct RunSettings {
  int32_t sleep_ms;        // pause after each sample, ms (4 bytes)
  int32_t procs_per_node;  // solver processes expected per node (4 bytes)
  int32_t cores_per_proc;  // cores each solver process should keep busy (4 bytes)
  int32_t kill_wuauserv;   // non-zero: stop the update service every sample (4 bytes)
  int32_t rad_geom;        // non-zero: follow the symmetrizer on rank 0 (4 bytes)
};

// One process line of the current listing.
struct TaskRow {
  char image_name[32];  // column 0, cleaned (32 bytes)
  int32_t pid;          // decimal value of column 1 (4 bytes)
  char mem_text[16];    // column 4, cleaned and right-aligned to 13 characters (16 bytes)
  char cpu_text[16];    // CPU-time column, cleaned (16 bytes)
};

// CPU seconds of each process at the previous sample in which it was listed.
struct PidTable {
  int32_t pids[pid_slots];                // PID per slot, -1 = free (100 x 4 bytes)
  int32_t last_seen_sample[pid_slots];    // sample of the precise readings below, 0 before any (100 x 4 bytes)
  double last_cpu_seconds[pid_slots];     // CPU seconds per slot (100 x 8 bytes)
  double last_precise_seconds[pid_slots]; // the system's CPU seconds per slot, -1 before any (100 x 8 bytes)
  int64_t last_read_bytes[pid_slots];     // bytes read per slot, -1 unknown (100 x 8 bytes)
  int64_t last_write_bytes[pid_slots];    // bytes written per slot, -1 unknown (100 x 8 bytes)
  double last_wait_seconds[pid_slots];    // the system's run-queue wait per slot, s; -1 unknown (100 x 8 bytes)
};

// Process types of the first node's processes, built on rank 0 and broadcast.
struct TypePlan {
  char labels[3][label_size];   // "  AS_WORKER", " GRAPHIC_IO", "ZOL2_WORKER" (3 x 12 bytes)
  int32_t expected_cores[3];    // 1, 1, cores_per_proc (3 x 4 bytes)
  int32_t first_index[3];       // list index where each type begins (3 x 4 bytes)
  int32_t has_graphic_io;       // 1: the first node runs one GRAPHIC_IO process (4 bytes)
  int32_t as_worker_count;      // AS_WORKER processes on the first node (4 bytes)
};

// Hours, minutes and seconds of a CPU-time text, and their sum in seconds.
struct CpuTime {
  int32_t hours;        // (4 bytes)
  int32_t minutes;      // (4 bytes)
  int32_t seconds;      // (4 bytes)
  double cpu_seconds;   // hours x 3600 + minutes x 60 + seconds (8 bytes)
};

// The field slots of the row being read.
struct FieldSlots {
  char text[field_slots][field_size];  // one cleaned or raw column per slot (9 x 80 bytes)
};

// One listed process's figures of the current sample, the numbers its report line prints.
struct ProcessFigures {
  int32_t pid;             // PID (4 bytes)
  int32_t type;            // type_plan index of its label: 0, 1 or 2 (4 bytes)
  int32_t expected_cores;  // the count after pf's '/' (4 bytes)
  int32_t unused;          // 0; keeps the doubles on 8-byte boundaries (4 bytes)
  double cpu_seconds;      // CPU time as listed, s (8 bytes)
  double dt;               // DT, the symmetrizer's share included, s (8 bytes)
  double pf;               // DT / ST, 0 when ST is 0 (8 bytes)
  int64_t memory_kib;      // memory column in KiB, -1 when it holds no digit (8 bytes)
  char image_name[32];     // image name as the report prints it (32 bytes)
  double precise_cpu_seconds;  // CPU time as the system keeps it, s; -1 unknown (8 bytes)
  double precise_dt;       // its growth since the previous sample, s; -1 when not measured (8 bytes)
  double precise_pf;       // precise_dt / ST; -1 when not measured (8 bytes)
  int64_t read_bytes;      // bytes the process has read; -1 unknown (8 bytes)
  int64_t write_bytes;     // bytes the process has written; -1 unknown (8 bytes)
  int32_t threads;         // its threads; -1 unknown (4 bytes)
  int32_t unused_tail;     // 0 (4 bytes)
  double cores_waiting;    // growth of its threads' run-queue wait / ST; -1 when not measured (8 bytes)
};

// One node's figures of the current sample: what its report block prints, as numbers, with the
// first listed processes. Sent to rank 0 as it stands, so it holds no pointer.
struct NodeFigures {
  int32_t line_count;      // processes listed; 0 none, failed_listing when there was no listing (4 bytes)
  int32_t stored;          // entries of processes filled: the first min(line_count, 100) (4 bytes)
  int32_t has_cf;          // 1 when this node's report carries the cluster factor (4 bytes)
  int32_t expected_cores;  // procs_per_node x cores_per_proc, the count after mf's '/' (4 bytes)
  double st;               // sample interval ST, s; 0 when the node lists nothing (8 bytes)
  double node_total;       // sum of the processes' DT, s (8 bytes)
  double mf;               // node_total / ST, 0 when ST is 0 (8 bytes)
  double cf;               // cluster factor, when has_cf (8 bytes)
  double cluster_total;    // the cluster_total that cf divides, when has_cf, s (8 bytes)
  double cpu_seconds;      // sum of the listed CPU times of all listed processes, s (8 bytes)
  int64_t memory_kib;      // sum of the memory of all listed processes that show one, KiB (8 bytes)
  double precise_cpu_seconds;  // sum of the processes' known precise CPU times, s (8 bytes)
  double precise_node_total;   // sum of their measured precise_dt, s (8 bytes)
  double precise_mf;       // precise_node_total / ST; -1 when no process was measured (8 bytes)
  int64_t read_bytes;      // sum of the processes' known bytes read; -1 when none is known (8 bytes)
  int64_t write_bytes;     // sum of their known bytes written; -1 when none is known (8 bytes)
  int64_t read_delta;      // bytes read since the previous sample, by the processes measured twice; -1 none (8 bytes)
  int64_t write_delta;     // bytes written since the previous sample, likewise; -1 none (8 bytes)
  int32_t threads;         // sum of the processes' known threads (4 bytes)
  int32_t details;         // processes with a known detail (4 bytes)
  double wait_total;       // sum of the measured processes' growth of run-queue wait, s (8 bytes)
  double cores_waiting;    // wait_total / ST; -1 when no process was measured (8 bytes)
  MonitorCost cost;        // the monitor rank's own cost and the node's memory at this sample (32 bytes)
  ProcessFigures processes[series_processes];  // the first listed processes (100 x 136 bytes)
};

// The solver's task layout of a Slurm job: how many tasks the job runs on each of its nodes, and
// the CPUs each task has. Learned by rank 0 at start-up.
struct JobLayout {
  int32_t node_count;                          // nodes of the job, 0 when unknown (4 bytes)
  int32_t cpus_per_task;                       // CPUs of each task (4 bytes)
  char names[max_nodes][node_name_size];       // the job's nodes, in Slurm's order (100 x 16 bytes)
  int32_t tasks[max_nodes];                    // the solver's tasks on each node (100 x 4 bytes)
  char source[fault_size];                     // where the layout came from, for messages (768 bytes)
};

// The cluster's figures of one sample, on rank 0: the report's cluster factor when a report carries
// it, else the same sum made of the active nodes' figures.
struct ClusterFigures {
  int32_t measured;        // 1 when the figures below measure an interval (ST > 0) (4 bytes)
  int32_t from_report;     // 1 when they are the report's own: a report carries the cluster factor, and its
                           // node measured (ST > 0) or no node did (4 bytes)
  double cluster_total;    // CPU seconds of the interval, s (8 bytes)
  double st;               // the interval, s: the carrier's ST, else the first measured node's (8 bytes)
  double cf;               // cores busy: the report's cf, else the sum of the measured nodes' mf (8 bytes)
  double precise_cf;       // sum of the nodes' precise_mf; -1 when none measured one (8 bytes)
};

// Everything one rank keeps for the run.
struct Monitor {
  // identity
  int32_t rank = 0;                          // own rank in MPI_COMM_WORLD (4 bytes)
  int32_t size = 1;                          // number of ranks (4 bytes)
  RunSettings settings{};                    // the five run settings (20 bytes)
  char host_table[max_nodes][node_name_size]{};  // node address per rank (100 x 16 bytes)
  char own_ip[node_name_size]{};             // copy of host_table[rank] (16 bytes)
  char host_name[host_name_size]{};          // processor name cut at its first '.' (128 bytes)
  char host_key[host_key_size]{};            // whole processor name, newline, process table read (384 bytes)
  int32_t first_count = 0;                   // integer of the first node-list entry, rank 0 only (4 bytes)
  int32_t cf_width = 11;                     // room of the cluster-factor text, 11..14 (4 bytes)
  char slurm_job_id[slurm_job_id_size]{};    // the Slurm job: SLURM_JOB_ID, or <array job>_<task>; empty outside a job (24 bytes)

  // run-wide arrays, size entries each, allocated once at start-up
  std::unique_ptr<int32_t[]> listed_counts;  // line_count of every rank this sample (size x 4 bytes)
  std::unique_ptr<int32_t[]> send_counts;    // own line_count at own entry, else 0 (size x 4 bytes)
  std::unique_ptr<int32_t[]> seen_active;    // 1 for every rank that ever listed a process (size x 4 bytes)
  std::unique_ptr<int32_t[]> kill_flags;     // 1 at own entry when the update service was stopped (size x 4 bytes)
  std::unique_ptr<int32_t[]> kill_sums;      // element-wise sum of all kill_flags (size x 4 bytes)
  std::unique_ptr<int32_t[]> node_expected;  // cores expected on each rank's node, the same on every rank (size x 4 bytes)
  std::unique_ptr<uint64_t[]> silent_since;  // rank 0: counter at each rank's first failed listing in a row, 0 while it lists (size x 8 bytes)

  // sample clock
  uint64_t counter_rate = 1;                 // ticks per second (8 bytes)
  uint64_t prev_counter = 0;                 // counter at the previous sample, 0 = none (8 bytes)
  uint64_t saved_counter = 0;                // counter of this sample, becomes prev_counter (8 bytes)
  double st = 0.0;                           // sample interval ST, seconds (8 bytes)

  // run counters
  int32_t sample_count = 0;                  // samples in which this rank listed a process (4 bytes)
  double time_sum = 0.0;                     // sum of ST over those samples, s (8 bytes)
  double mf_sum = 0.0;                       // sum of mf over those samples (8 bytes)
  double cf_sum = 0.0;                       // sum of the cluster factors this rank appended (8 bytes)

  // cluster state
  int32_t active_count = 0;                  // ranks listing at least one process this sample (4 bytes)

  // task listing
  int32_t column_count = 0;                  // commas of the last header line plus one (4 bytes)
  int32_t line_count = -1;                   // process lines this sample, 0 INFO, -1 empty (4 bytes)
  int32_t listing_failed = 0;                // 1 when this sample's listing could not be had (4 bytes)
  char listing_fault[fault_size]{};          // why the listing fails, as last said on stderr; empty while it works (768 bytes)
  std::unique_ptr<TaskRow[]> rows;           // rows of this sample (line_count x 68 bytes, per sample)

  // load figures
  PidTable pid_table{};                      // (4800 bytes)
  TypePlan type_plan{};                      // (68 bytes)
  double node_total = 0.0;                   // sum of DT of this rank's rows this sample (8 bytes)
  double cluster_total = 0.0;                // running sum of node totals up to this rank (8 bytes)

  // report
  char report_buffer[report_size]{};         // this sample's report text (25600 bytes)
  int32_t report_length = 0;                 // bytes used, NUL included once closed (4 bytes)
  int32_t separator_length = 0;              // length of the '=' run left for the cluster factor (4 bytes)
  int32_t last_line_length = 0;              // bytes of the report's last process line, newline included (4 bytes)
  int32_t report_cut = 0;                    // 1 once a line was left out of this sample's report (4 bytes)

  // symmetrizer tracking (rank 0)
  double sym_prev_seconds = 0.0;             // symmetrizer CPU seconds at the last run of the step (8 bytes)
  double sym_delta = 0.0;                    // growth found by the last run of the step, s (8 bytes)
  int32_t sym_rise_count = 0;                // runs in a row with a rise; -1 = tracking over (4 bytes)

  // figures of the current sample, for the series, the summary file and the metrics
  int32_t sample_number = 0;                 // samples taken so far, the current one included (4 bytes)
  platform::UtcTime sample_time{};           // wall clock in UTC right after this sample's listing (32 bytes)
  int32_t cf_appended = 0;                   // 1 when this rank appended the cluster factor this sample (4 bytes)
  double cf = 0.0;                           // that cluster factor (8 bytes)
  int32_t series_cut_said = 0;               // 1 once the 100-process limit of the figures was said (4 bytes)
  NodeFigures own_figures{};                 // this rank's figures of this sample (13,784 bytes)
  std::unique_ptr<NodeFigures[]> all_figures;  // rank 0: every rank's figures, in rank order (size x 13,784 bytes)

  // outputs beside the console and the log (outputs/outputs.h)
  SeriesOutput series{};                     // the series file (rank 0)
  SummaryOutput summary{};                   // the run summary file's statistics (rank 0)
  MetricsOutput metrics{};                   // the metrics file (ranks with JOBMONITOR_TEXTFILE_DIR)
  ReportOutput report{};                     // the job's report (rank 0)

  // early end
  int32_t stop_signal = 0;                   // stop signal the ranks agreed on, 0 while none (4 bytes)
  int32_t node_timeout_s = default_node_timeout_s;  // rank 0: seconds a node may go without a listing (4 bytes)
  int32_t silent_end = 0;                    // 1 when a node that stopped listing ended the run (4 bytes)
};

// ---- usage.cpp -----------------------------------------------------------------------------
// True when an argument is "-h" or "--help" (no setting is written so).
bool asks_for_usage(int argc, char** argv);
// True when an argument is "--version".
bool asks_for_version(int argc, char** argv);
// Prints the usage on standard output (once per job: not on ranks other than 0 of a launcher).
void print_usage();
// Prints "jobmonitor <version>" and the license lines on standard output (once per job, like the usage).
void print_version();
// Writes the usage text of --help to out.
void write_usage(FILE* out);
// Writes the synopsis, the rule of the arguments and a pointer to --help to out (after a refused
// command line, on standard error).
void write_short_usage(FILE* out);

// ---- argument_check.cpp --------------------------------------------------------------------
// Why a setting argument is refused.
enum class ArgumentFault {
  none,            // a whole decimal number in range
  not_whole,       // anything but an optional sign and digits (blanks, a fraction, a unit, a word)
  out_of_range,    // procs_per_node .. rad_geom beyond signed 32 bits
  pause_too_short, // a pause below 1 s (0 only with JOBMONITOR_ALLOW_NO_PAUSE=1)
  pause_too_long,  // a pause whose milliseconds do not fit signed 32 bits
};
// True when JOBMONITOR_ALLOW_NO_PAUSE is "1": a pause of 0 s is accepted (stress tests only).
bool no_pause_allowed();
// The fault of argument number position (1 the pause, 2 to 5 the other settings) given as text.
ArgumentFault argument_fault(int32_t position, const char* text, bool allow_no_pause);
// Writes the first refused argument among argv[1..5] as one line without newline into out
// ("jobmonitor: the pause "1m" is not a whole number of seconds"); false when all are accepted.
bool describe_bad_arguments(int argc, char** argv, bool allow_no_pause, char (&out)[fault_size]);
// Every rank: rank 0 checks its arguments and tells the others; when refused, rank 0 writes the
// reason and the synopsis on standard error and every rank ends with status 1, before its greeting.
void refuse_bad_arguments(const Monitor& m, int argc, char** argv);

// ---- startup.cpp ---------------------------------------------------------------------------
// Reads a decimal integer at p like "%d" (capped to 32 bits); advances p; false without digits.
bool scan_decimal(const char*& p, int32_t& value);
// Decimal value of text: leading white space, sign, digits; 0 without digits; capped to 32 bits.
int32_t decimal_value(const char* text);
// Settings from rank 0's arguments (argv[1..5]); defaults for missing ones.
RunSettings settings_from_arguments(int argc, char** argv);
// Width of the cluster-factor text for P = cores_per_proc x procs_per_node x size.
int32_t cluster_factor_width(const RunSettings& settings, int32_t size);
// Copies the processor name into host_name, ending it at its first '.'.
void cut_host_name(const char* processor_name, int32_t length, char (&host_name)[host_name_size]);
// Reads the node list file into host_table and first_count; refuses a file that cannot serve size
// ranks, and an entry whose name is not followed by a whole number (naming its line). Returns the
// number of entries read.
int32_t read_node_list(const char* path, int32_t size, char (&host_table)[max_nodes][node_name_size],
                    int32_t& first_count);
// MPI start, size, rank, run-wide arrays, processor name.
void start_mpi(Monitor& m, int* argc, char*** argv);
// Prints the greeting line of this rank.
void greet(const Monitor& m);
// Says on standard error why the monitor log at path cannot be created (error: its errno) and how
// to give it a folder that can be written.
void explain_log_fault(const char* path, int error);
// True when nothing stands at path (a file that was never written); false for a file that exists
// but cannot be read.
bool file_is_missing(const char* path);
// Rank 0: makes a Slurm job's data folder when needed, then reads the node list file into host_table
// and first_count, or inside a Slurm job without one the job's node list; refuses a list that
// cannot serve the ranks. Returns the number of nodes the list names.
int32_t read_nodes(Monitor& m);
// Rank 0: node list, monitor log, settings with their echo lines.
void read_run_inputs(Monitor& m, int argc, char** argv);
// Broadcasts settings and host table, computes cf_width, own_ip, resets pid_table, type plan.
void share_run_inputs(Monitor& m);

// ---- slurm_job.cpp ------------------------------------------------------------------------
// Keeps the Slurm job's name in m.slurm_job_id: SLURM_JOB_ID when it is a job id (digits), or
// <SLURM_ARRAY_JOB_ID>_<SLURM_ARRAY_TASK_ID> for a task of an array job; empty outside a Slurm job.
void read_slurm_job(Monitor& m);
// Expands a Slurm host list ("zn[01-03,7],login1") into names, in Slurm's order, each cut at its
// first '.'; the count, or -1 with the reason in fault (a name of more than 15 characters or of
// other characters than letters, digits, '-' and '_', more than max_nodes names, bad syntax).
int32_t expand_host_list(std::string_view list, char (&names)[max_nodes][node_name_size], char (&fault)[fault_size]);
// Rank 0 inside a Slurm job: fills host_table from SLURM_JOB_NODELIST and sets first_count to 0;
// ends the run when the list cannot serve size ranks. Returns the number of the job's nodes; 0
// outside a job (nothing changed).
int32_t take_job_node_list(Monitor& m);
// Writes how to start nodes ranks, one per node, into out: inside a Slurm job the srun line
// ("srun --overlap -N 2 -n 2 --ntasks-per-node=1 --mpi=pmi2 jobmonitor ..."), else "mpiexec -n 2".
void start_hint(int32_t nodes, char (&out)[hint_size]);
// Inside a Slurm job: procs_per_node and cores_per_proc not given among argc arguments become the
// job's by its first node (that node's CPUs / CPUs per task, and CPUs per task); true when both
// could be read. The rule of a job whose layout cannot be learned (take_job_layout).
bool take_job_settings(int argc, RunSettings& settings);
// Tasks the launcher says it started: PMI_SIZE, OMPI_COMM_WORLD_SIZE or SLURM_STEP_NUM_TASKS; 0 unknown.
int32_t launcher_task_count();
// Ends the run when MPI made a world of one rank while the launcher started several tasks: the
// launcher does not speak to this build's MPI, and every task would run as a monitor of its own.
void refuse_unconnected_ranks(const Monitor& m);

// ---- job_layout.cpp ------------------------------------------------------------------------
// Expands Slurm's compressed counts ("12(x2),6") into counts; their number, or -1 when the text is
// not such a list or holds more than counts.size() entries.
int32_t expand_counts(std::string_view text, std::span<int32_t> counts);
// Number of CPUs in a CPU list such as "0-11" or "0,2,4-7"; -1 when it cannot be read.
int32_t cpu_list_size(std::string_view list);
// Spreads tasks over the nodes as Slurm's default distribution does: one task per node in turn
// while a node has room (its cpus / cpus_per_task, and at most per_node when per_node > 0), then,
// when every node is full, one per node in turn regardless.
void spread_tasks(int32_t tasks, std::span<const int32_t> cpus, int32_t cpus_per_task, int32_t per_node,
                  std::span<int32_t> out);
// Reads the layout from the controller's one-line record of a job (scontrol --details --oneliner
// show job <id>): NodeList, NumTasks, CPUs/Task, NtasksPerN and the CPUs of each node; false, with
// the reason in fault, when the record lacks them.
bool layout_from_job_record(std::string_view record, JobLayout& layout, char (&fault)[fault_size]);
// Reads the layout that the batch script passed on: JOBMONITOR_TASKS_PER_NODE (the job's
// SLURM_TASKS_PER_NODE) over SLURM_JOB_NODELIST, and SLURM_CPUS_PER_TASK (1 when unset). False when
// JOBMONITOR_TASKS_PER_NODE is unset; false with the reason in fault when it cannot be used.
bool layout_from_variables(JobLayout& layout, char (&fault)[fault_size]);
// Asks the controller for the record of job job_id (JOBMONITOR_SCONTROL, else scontrol from PATH)
// and reads the layout from it; false with the reason in fault.
bool layout_from_controller(const char* job_id, JobLayout& layout, char (&fault)[fault_size]);
// Cores expected of rank's node: node_expected when set, else procs_per_node x cores_per_proc.
int32_t rank_expected_cores(const Monitor& m, int32_t rank);
// Cores expected of the nodes that list solver processes this sample: the sum of theirs, the
// count after cf's '/'. Sums wrap like 32-bit arithmetic instead of overflowing.
int32_t active_expected_cores(const Monitor& m);
// Rank 0, after the settings were read from argc arguments: fills node_expected. Inside a Slurm
// job without procs_per_node among the arguments, from the job's layout (passed on by the batch
// script, else the controller's), node by node, and procs_per_node and cores_per_proc (when not
// given) become the first node's; when the layout cannot be learned, the first node's CPUs over
// the CPUs per task on every node, said on standard error with how to give them. Otherwise every
// node expects procs_per_node x cores_per_proc.
void take_job_layout(Monitor& m, int argc);

// ---- node_watch.cpp ------------------------------------------------------------------------
// Rank 0: takes the time a node may go without a listing from JOBMONITOR_NODE_TIMEOUT (whole
// seconds, at least 1; default 300); a value that is not is said on stderr and the default used.
void start_node_watch(Monitor& m);
// Rank 0's bookkeeping at counter reading now: notes when each node's listings began to fail.
// True when the solver lists on no node, some node has listed it, and every node that has listed
// it and now has no listing has had none for node_timeout_s, at least one such node.
bool silent_nodes_verdict(Monitor& m, uint64_t now);
// Every rank, after the pause: true, on every rank alike, when silent nodes end the run (rank 0
// names them on stderr and the run ends with node_silent_status).
bool silent_nodes_end_run(Monitor& m);

// ---- startup_check.cpp ---------------------------------------------------------------------
// Writes the warning about a node list of entries nodes for ranks ranks into out (one line with
// its newline), or nothing when they match or there are too few (refused elsewhere).
void describe_unused_nodes(int32_t entries, int32_t ranks, char (&out)[fault_size]);
// Every rank checks that it has a safe temporary folder and can read its process table; rank 0
// checks the node list (or the Slurm job's) and that the monitor log can be created. A failure
// ends the run with the message the reading after the pause would give. Returns the number of
// nodes listed (rank 0; else 0).
int32_t check_rank_inputs(Monitor& m);
// Rank 0: warns about listed nodes that no rank runs on, and says when the first sample comes.
void announce_run(const Monitor& m, int32_t nodes, int argc, char** argv);
// Before the start-up pause, so that a mistake ends the run at once: every rank's check, a barrier
// that only a run whose checks all passed leaves, then rank 0's announcement. Nothing is kept:
// the inputs are read again after the pause.
void check_run_inputs(Monitor& m, int argc, char** argv);

// ---- shared_hosts.cpp ----------------------------------------------------------------------
// Writes the processor name (length bytes), a newline and the process table this rank reads into key.
void make_host_key(const char* processor_name, int32_t length, char (&key)[host_key_size]);
// Writes one warning line per group of ranks whose keys (size slots of host_key_size bytes) are
// equal into out (capacity bytes, NUL-terminated, cut to fit); returns the number of groups.
int32_t describe_shared_hosts(const char* keys, int32_t size, char* out, int32_t capacity);
// Gathers every rank's host key on rank 0, which warns once on standard error about ranks that
// share a host and so count the same processes. Every rank takes part.
void warn_shared_hosts(const Monitor& m);

// ---- type_plan.cpp -------------------------------------------------------------------------
// Builds the type plan from first_count and procs_per_node (rank 0, first_count != 0).
void build_type_plan(int32_t first_count, const RunSettings& settings, TypePlan& plan);
// The seven broadcasts of the type plan from rank 0.
void broadcast_type_plan(TypePlan& plan);
// Type index 0, 1 or 2 of the process at list index list_index.
int32_t classify_task(const TypePlan& plan, int32_t first_count, int32_t list_index);

// ---- task_list.cpp -------------------------------------------------------------------------
// Builds the task-list command line for filter and node into out; false when it does not fit.
bool build_task_list_command(const char* filter, const char* node, char (&out)[command_size]);
// Produces the listing for filter and opens it for reading; nullptr, with the reason in fault,
// when it cannot be had. A listing left by an earlier sample is never read as this one.
FILE* run_task_list(const Monitor& m, const char* filter, char (&fault)[fault_size]);
// Says on standard error when this rank's listing starts to fail, fails otherwise, or works again
// (fault empty); keeps the fault in m.listing_fault and m.listing_failed.
void note_listing_fault(Monitor& m, const char* fault);
// Counts the lines after the first one (0 for INFO, -1 for none); updates column_count; rewinds.
int32_t count_lines(FILE* file, int32_t& column_count);
// Splits one line into column_count fields (memory field keeps its commas up to its 'K').
void split_row(const char* line, int32_t column_count, FieldSlots& fields);
// Removes double quotes, apostrophes and slashes from one field.
void clean_field(char (&field)[field_size]);
// Puts spaces in front of the field until it is 13 characters long.
void pad_mem_text(char (&field)[field_size]);
// Reads "%d%c%d%c%d" from text; parts that cannot be read are 0.
CpuTime parse_cpu_time(const char* text);
// Fills a TaskRow from cleaned, aligned fields of the given layout (7 or 9 columns).
TaskRow extract_row(const FieldSlots& fields, int32_t column_count);
// Ends the run when column_count is neither 7 nor 9.
void check_column_count(int32_t column_count);
// Second pass: reads the header again and hands every process line to the load figures.
void read_task_rows(Monitor& m, FILE* file);

// ---- load_figures.cpp ----------------------------------------------------------------------
// Sets every pid_table slot free with CPU seconds 0.
void reset_pid_table(PidTable& table);
// Makes sure pid has a slot (nothing happens when all slots hold other PIDs).
void pid_insert(PidTable& table, int32_t pid);
// Slot of pid, -1 when it has none.
int32_t pid_lookup(const PidTable& table, int32_t pid);
// CPU seconds used since the previous sample; updates the table. 0 when st is 0 or pid has no slot.
double cpu_growth(PidTable& table, int32_t pid, double cpu_seconds, double st);
// Figures and report line of one row; on the last row also counters and separator.
void add_row_figures(Monitor& m, int32_t list_index, const TaskRow& row, double cpu_seconds);
// Appends a formatted line to the report when it fits; false when it was left out. The last
// line always goes in, in the room of the lines before it when needed.
bool append_report_line(Monitor& m, const char* line, int32_t length, bool last_line);
// Leaves out whole lines before the report's last kept bytes, latest first, until extra more
// bytes fit in the report buffer.
void make_report_room(Monitor& m, int32_t kept, int32_t extra);
// Cores expected of one node, procs_per_node x cores_per_proc: the count after mf's '/'. Products
// of settings as given wrap like 32-bit arithmetic instead of overflowing.
int32_t node_expected_cores(const RunSettings& settings);
// Cores expected of the cluster, active_count x node_expected_cores: the count after cf's '/'.
int32_t cluster_expected_cores(const RunSettings& settings, int32_t active_count);

// ---- report_exchange.cpp -------------------------------------------------------------------
// Count exchange: all-reduce of line counts, "No ZOL2 jobs" lines, active_count and seen_active.
void exchange_counts(Monitor& m);
// Total exchange: cluster_total in rank order through rank 0.
void exchange_totals(Monitor& m);
// Cluster factor text and '=' run, on rank active_count - 1 when it is active.
void append_cluster_factor(Monitor& m);
// Appends the NUL that closes the report.
void close_report(Monitor& m);
// Report transfer: rank 0 prints its own report and every active rank's, in rank order.
void transfer_reports(Monitor& m);

// ---- update_service.cpp --------------------------------------------------------------------
// Builds the update-service stop command line for node into out; false when it does not fit.
bool build_task_kill_command(const char* node, char (&out)[command_size]);
// True when the first line of the stop output file begins with "SUCCESS".
bool stop_output_says_success(const char* path);
// Stops the update service on every node and reports where it was stopped.
void stop_update_service_step(Monitor& m);

// ---- symmetrizer_tracking.cpp --------------------------------------------------------------
// Rank 0: lists the symmetrizer and keeps its CPU-time growth for the next sample.
void track_symmetrizer(Monitor& m);
// Follows one symmetrizer reading s (ST of this sample st); updates delta, rise count, prev seconds.
void follow_symmetrizer_seconds(Monitor& m, double s, double st);
// Share of the symmetrizer's growth that the row at list_index gets (0 for most rows).
double symmetrizer_share(const Monitor& m, int32_t list_index);

// ---- sample_figures.cpp --------------------------------------------------------------------
// Starts the current sample's figures: its number, no process yet, no cluster factor.
void begin_sample_figures(Monitor& m);
// KiB of a memory text such as "  1,234,567 K": its digits read as one number; -1 without digits.
int64_t memory_kib(const char* mem_text);
// Keeps the figures of the row at list_index (every listed row, in list order); the first
// series_processes rows are kept whole, the others count in the node's sums only.
void note_process_figures(Monitor& m, int32_t list_index, const TaskRow& row, double cpu_seconds, double dt,
                          double pf, int32_t type);
// Completes this rank's node figures; every rank that listed processes sends them to rank 0
// when rank 0's token asks for them (tag 1, after the reports), and rank 0 keeps every rank's in
// all_figures, in rank order.
void share_sample_figures(Monitor& m);
// Rank 0: the figures of the node whose report carries this sample's cluster factor; nullptr when
// no report carries one (the node due to print it lists nothing).
const NodeFigures* cluster_factor_figures(const Monitor& m);
// Rank 0: the cluster's figures of this sample, also when no report carries the cluster factor.
ClusterFigures cluster_figures(const Monitor& m);

// ---- monitor_cost.cpp ----------------------------------------------------------------------
// The monitor rank's own CPU time and memory now, and its node's total memory.
MonitorCost read_monitor_cost();
// Every rank, at the end of the run: rank 0 gathers each rank's own cost into node_costs, for the
// summary file (a rank's cost is its own CPU time over the whole run and its peak memory).
void gather_monitor_costs(Monitor& m);

// ---- early_end.cpp -------------------------------------------------------------------------
// Pauses ms milliseconds, or less once a stop signal has come (it looks every stop_slice_ms).
void pause_unless_stopped(int32_t ms);
// Every rank: all-reduces the stop signals that have come so far; true, on every rank alike,
// when any rank has had one. Rank 0 says on stderr that the run ends early.
bool agree_on_early_end(Monitor& m);

// ---- sampling_loop.cpp ---------------------------------------------------------------------
// Runs samples until the solver has ended on every node.
void run_sampling_loop(Monitor& m);
// Seconds between counter readings now and prev (0 when prev is 0).
double sample_interval(uint64_t now, uint64_t prev, uint64_t rate);
// True when no node lists the solver now, every node that ever listed it has a listing, and some did.
bool solver_has_ended(const Monitor& m);

// ---- run_summary.cpp -----------------------------------------------------------------------
// Summary exchange and rank 0's summary lines.
void print_run_summary(Monitor& m);
// MPI_Finalize, release of the run-wide arrays, closing of the log; says which samples the log and
// the series lost. Returns the exit status: 0, or lost_output_status when they lost any.
int finish_run(Monitor& m);

}  // namespace jobmonitor
