// Operating-system layer of jobmonitor. platform_posix/ and platform_windows.cpp
// implement these functions with the same contracts; CMake compiles exactly one of them.
#pragma once

#include <cstdint>
#include <cstdio>

namespace jobmonitor::platform {

constexpr int path_capacity = 512;  // bytes of every path buffer handed to this layer

// Reads the monotonic high-resolution tick counter.
uint64_t counter_ticks();

// Returns the tick counter's rate in ticks per second (never 0).
uint64_t counter_rate();

// Pauses the calling thread for ms milliseconds; ms <= 0 returns at once.
void pause_ms(int32_t ms);

// Writes the full path of the node list file "nodes.txt" into out (NUL-terminated).
// Windows: C:\ProgramData\Corvane\ZOL 2018\Tessaview\nodes.txt.
// POSIX: $JOBMONITOR_DATA_DIR/nodes.txt, else in a Slurm job (SLURM_JOB_ID and SLURM_SUBMIT_DIR
// set) $SLURM_SUBMIT_DIR/jobmonitor-$SLURM_JOB_ID/nodes.txt, else /var/lib/jobmonitor/nodes.txt.
void node_list_path(char (&out)[path_capacity]);

// Creates the data folder when it is a Slurm job's own and missing, and writes its path into
// folder. True when there was nothing to create or it now exists; false, with errno set, when it
// cannot be created. Windows: the data folder is fixed; nothing to do. POSIX: without
// JOBMONITOR_DATA_DIR, a Slurm job's data folder is $SLURM_SUBMIT_DIR/jobmonitor-$SLURM_JOB_ID
// (mode 0777 less the umask), so that every job keeps its own log, series and summary.
bool prepare_data_folder(char (&folder)[path_capacity]);

// Writes the full path of the monitor log "zol2_monitor.log" into out (same folder as the node list).
void monitor_log_path(char (&out)[path_capacity]);

// Returns a note for the user on where the data folder comes from, or nullptr when it is fixed.
// Windows: nullptr. POSIX: JOBMONITOR_DATA_DIR names it, default /var/lib/jobmonitor.
const char* data_folder_note();

// Returns the path of the example node list that the packages install, or nullptr where none is
// installed. Windows: nullptr. POSIX: /usr/share/doc/jobmonitor-common/examples/nodes.txt.
const char* node_list_example();

// Writes the name of the process table this rank lists into out: two ranks of one host with the
// same name list the same processes. Windows: empty. POSIX: $JOBMONITOR_PROC_ROOT, else /proc.
void process_table_name(char (&out)[path_capacity]);

// True when the process table that the listings read can be opened; false, with errno set, when
// it cannot (a mistyped JOBMONITOR_PROC_ROOT, say). Windows: true (the task list command reads it).
// POSIX: $JOBMONITOR_PROC_ROOT, else /proc, opened as a folder.
bool process_table_readable();

// Writes the full path of a per-node output file into out: the temporary folder, then
// stem ("tasklist_" or "taskkill_"), node, ".txt". Windows: C:\Temp\<stem><node>.txt.
// POSIX: $JOBMONITOR_TEMP_DIR, else a private per-user folder that this call creates
// (mode 0700, owned by the caller, refused when it is a link or owned by someone else):
// /run/jobmonitor for root, else $XDG_RUNTIME_DIR/jobmonitor, else /tmp/jobmonitor-<uid>; in a
// Slurm job (SLURM_JOB_ID set) a private folder slurm-<job id> within it, slurm-<job id>.<step id>
// in a step (SLURM_STEP_ID set); remove_job_temp_folder removes it at the end of the run.
// Returns false when no safe folder is available or the path does not fit.
bool temp_file_path(const char* stem, const char* node, char (&out)[path_capacity]);

// Returns a note for the user on where the temporary folder of temp_file_path comes from and what
// it must be. Windows: C:\Temp must exist and be writable. POSIX: JOBMONITOR_TEMP_DIR, or the
// private per-user folders and their conditions.
const char* temp_folder_note();

// Inside a Slurm job, when the run no longer needs them: removes the listing and stop files of
// temp_file_path's private job folder (slurm-<job id>[.<step id>]) and the folder. Nothing outside a job or
// with JOBMONITOR_TEMP_DIR set, and nothing that another file keeps (the folder stays then).
// Windows: nothing (C:\Temp is fixed).
void remove_job_temp_folder();

// Runs the program argv[0] (looked up in PATH when it holds no '/') with the arguments argv[1..]
// (nullptr ends them), without a shell, standard input and error on the null device, and keeps
// up to capacity - 1 bytes of its standard output in out, NUL-terminated. Returns the byte count
// when the program ended with status 0 within timeout_ms; -1 otherwise (a program that is still
// running at the deadline is ended). Windows: -1, no program is run (no Slurm runs there).
int32_t run_program(const char* const argv[], char* out, int32_t capacity, int32_t timeout_ms);

// Removes the file or link at path, never a folder. True when it is gone or was never there;
// false, with errno set, when something stays at path (a folder, a file that cannot be removed).
bool remove_file(const char* path);

// What became of a listing: written, or why not.
enum class Listing {
  written,        // the listing is at output_path (its reader still checks what it holds)
  output_failed,  // output_path cannot be created or written (errno tells why)
  source_failed,  // POSIX: the process table cannot be read (errno tells why)
};

// Produces the task listing for one image filter and waits until it is complete.
// Windows: runs command_line (tasklist ... > C:\Temp\tasklist_<node>.txt) through the command
// interpreter. POSIX: no shell; reads the process table ($JOBMONITOR_PROC_ROOT, else /proc) and
// writes the verbose task-list CSV of the processes whose image matches image_name into
// output_path; zombie and dead processes are left out, as the Windows task list never shows
// ended processes. Inside a Slurm job (SLURM_JOB_ID of 1 to 20 digits) only the job's processes
// are listed: the first of a process's cgroup (a path component job_<id>) and environment
// (SLURM_JOB_ID=<id>) that names a job decides; when neither does, its real user must be the
// job's (SLURM_JOB_UID, else the caller's). Windows, which has no Slurm, lists every process. A
// listing that is not written leaves output_path missing or empty. Windows knows only whether the
// command interpreter ran: output_failed when it could not be started.
Listing produce_task_list(const char* command_line, const char* image_name, const char* output_path);

// What the system keeps of one listed process, finer than the listing's whole CPU seconds.
struct ProcessDetail {
  int32_t pid;          // process id (4 bytes)
  int32_t threads;      // threads of the process; -1 unknown (4 bytes)
  double cpu_seconds;   // user + system CPU time, s: POSIX clock ticks, Windows 100 ns units (8 bytes)
  int64_t read_bytes;   // bytes the process has read from storage; -1 unknown (8 bytes)
  int64_t write_bytes;  // bytes the process has written to storage; -1 unknown (8 bytes)
  double wait_seconds;  // time its threads have waited for a core while listed, s; -1 unknown (8 bytes)
};

// Fills out with the detail of process pid as of the latest listing. POSIX: read by the listing
// itself, from the same stat file as its CPU time (utime + stime over sysconf(_SC_CLK_TCK), field
// num_threads) and from <pid>/io (read_bytes, write_bytes; -1 where it cannot be read); false
// when the latest listing did not list pid. Windows: read when asked (GetProcessTimes,
// GetProcessIoCounters and the thread count of a process snapshot); false when the process cannot
// be opened.
// wait_seconds, POSIX: the run-queue wait of the process's threads (second field of
// <pid>/task/<tid>/schedstat, ns), kept as a running total that never falls: at the first listing
// of the process the sum over its threads; at each later listing it grows by every thread's growth
// since the listing before (a thread that is new counts whole, as it began since then; a thread
// that ended meanwhile is missed for the part of the interval it still ran). -1 when no thread's
// schedstat can be read (a kernel without scheduler statistics, a table without task/). Windows:
// -1 (the system keeps no such figure).
bool listed_process_detail(int32_t pid, ProcessDetail& out);

// What the calling process itself has used so far.
struct OwnUsage {
  double cpu_seconds;       // user + system CPU time, s; -1 unknown (8 bytes)
  int64_t memory_kib;       // resident memory now, KiB; -1 unknown (8 bytes)
  int64_t peak_memory_kib;  // most resident memory so far, KiB; -1 unknown (8 bytes)
};

// Fills out with the calling process's own CPU time and memory. POSIX: getrusage(RUSAGE_SELF) and
// VmRSS, VmHWM of /proc/self/status (the peak from ru_maxrss when the status has none). Windows:
// GetProcessTimes and GetProcessMemoryInfo (working set, peak working set).
void own_usage(OwnUsage& out);

// The node's total memory in KiB; -1 when it cannot be read. POSIX: MemTotal of meminfo in the
// process table ($JOBMONITOR_PROC_ROOT, else /proc). Windows: GlobalMemoryStatusEx.
int64_t node_memory_kib();

// Stops the operating system's update service and waits until done.
// Windows: runs command_line (taskkill ... > C:\Temp\taskkill_<node>.txt) through the command
// interpreter. POSIX: stops the distribution's automatic-update units through systemd without a
// shell and writes output_path; its first line begins with "SUCCESS" exactly when a unit was
// running and has been stopped.
void stop_update_service(const char* command_line, const char* output_path);

// A moment of the wall clock in UTC, to the second.
struct UtcTime {
  int64_t epoch_seconds;  // seconds since 1970-01-01T00:00:00Z (8 bytes)
  int32_t year;           // four digits (4 bytes)
  int32_t month;          // 1 to 12 (4 bytes)
  int32_t day;            // 1 to 31 (4 bytes)
  int32_t hour;           // 0 to 23 (4 bytes)
  int32_t minute;         // 0 to 59 (4 bytes)
  int32_t second;         // 0 to 59 (4 bytes)
};

// Reads the wall clock into out, in UTC. POSIX: CLOCK_REALTIME. Windows: GetSystemTimeAsFileTime.
void utc_now(UtcTime& out);

// Writes the full path of name in the data folder, the folder of the node list and the monitor
// log, into out. False when it does not fit.
bool data_file_path(const char* name, char (&out)[path_capacity]);

// Creates a new, empty file at path and opens it for writing in binary mode (lines end in "\n" on
// every platform). Returns nullptr, with errno set, when anything already stands at path (EEXIST)
// or the file cannot be created. POSIX: mode 0644 less the umask, never through a link.
FILE* create_new_file(const char* path);

// Flushes and closes f, the file at path. When ok is false or a write failed, removes the file,
// so that a reader never takes a partial file for a complete one. True when the file is complete;
// otherwise errno tells why the flush or close failed.
bool finish_output_file(FILE* f, const char* path, bool ok);

// Length of the file that f writes, in bytes, as far as it has been written (f unbuffered); -1
// when it cannot be told (a device such as /dev/full). POSIX: ftello. Windows: _ftelli64.
int64_t written_length(FILE* f);

// Cuts the file that f writes back to length bytes and goes on writing at its end; errors of f
// are cleared. False, with errno set, when the file cannot be cut (a device). POSIX: ftruncate.
// Windows: _chsize_s.
bool cut_back(FILE* f, int64_t length);

// Puts the complete file at from in the place of the file at to in one step: a reader of to finds
// the old file or the new one, never a part of either. POSIX: rename. Windows: MoveFileEx,
// replacing. False, with errno set, when it fails; from is then left where it was.
bool replace_file(const char* from, const char* to);

// Makes every stop request set the flag that stop_signal() reads instead of ending the process;
// repeated requests change nothing. POSIX: SIGINT and SIGTERM (SIGQUIT still ends at once).
// Windows: Ctrl-C and Ctrl-Break at the console (closing the console still ends at once).
void catch_stop_signals();

// The signal number of the first stop request (POSIX SIGINT 2, SIGTERM 15; Windows Ctrl-C 2,
// Ctrl-Break 21), 0 while none has come. Safe to call at any time.
int32_t stop_signal();

}  // namespace jobmonitor::platform
