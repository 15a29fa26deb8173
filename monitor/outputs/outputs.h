// jobmonitor's outputs beside the console: the monitor log, whole samples, the series, the run
// summary file, the metrics file and the job's report. Each file has a small record of its own,
// which the rank's Monitor holds; the console and the monitor log are the process's own and keep
// their state in console_log.cpp. The job's report is a library of its own (report/report.h),
// which reads the finished files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "../monitor_limits.h"
#include "../platform.h"

namespace jobmonitor {

struct Monitor;
struct TypePlan;

// Running figures of one item of the run summary file: a node, a role or the cluster.
struct FigureStats {
  int32_t samples;          // samples measured (ST > 0) in which the item was listed (4 bytes)
  int32_t unused;           // 0 (4 bytes)
  double busy_sum;          // sum of cores busy over those samples (8 bytes)
  double busy_min;          // least cores busy in one of them (8 bytes)
  double busy_max;          // most cores busy in one of them (8 bytes)
  double expected_sum;      // sum of expected cores over those samples (8 bytes)
  int64_t peak_memory_kib;  // most memory in any sample in which the item was listed, -1 before any (8 bytes)
  double precise_busy_sum;  // sum of the precise cores busy over the samples that measured them (8 bytes)
  int32_t precise_samples;  // those samples (4 bytes)
  int32_t unused_tail;      // 0 (4 bytes)
  int64_t read_bytes;       // bytes read during the run, by the processes measured twice; -1 none was (8 bytes)
  int64_t write_bytes;      // bytes written during the run, likewise; -1 none was (8 bytes)
  int32_t efficiency_samples;     // samples of the job's efficiency: listed, ST > 0, precise cores busy known (4 bytes)
  int32_t unused_efficiency;      // 0 (4 bytes)
  double busy_core_seconds;       // sum over those samples of precise cores busy x ST, in sample order (8 bytes)
  double expected_core_seconds;   // sum over them of expected cores x ST (8 bytes)
  double efficiency_seconds;      // sum over them of ST, s (8 bytes)
};

// Statistics before the first sample.
constexpr FigureStats no_figure_stats{0, 0, 0.0, 0.0, 0.0, 0.0, -1, 0.0, 0, 0, -1, -1, 0, 0, 0.0, 0.0, 0.0};

// Cores waiting of one item of the run summary file over the samples that measured them.
struct WaitStats {
  double sum;        // sum of cores waiting over those samples (8 bytes)
  int32_t samples;   // those samples (4 bytes)
  int32_t unused;    // 0 (4 bytes)
};

// What a monitor rank itself costs, and its node's memory, at one moment.
struct MonitorCost {
  double cpu_seconds;        // the rank's own CPU time so far, user + system, s; -1 unknown (8 bytes)
  int64_t memory_kib;        // its resident memory now, KiB; -1 unknown (8 bytes)
  int64_t peak_memory_kib;   // its most resident memory so far, KiB; -1 unknown (8 bytes)
  int64_t node_memory_kib;   // the node's total memory (MemTotal), KiB; -1 unknown (8 bytes)
};

// The writing of one sample's lines into a file (the log, the series), and the samples it lost.
struct WholeSample {
  int64_t sample_start;         // file length before the sample's lines; -1 unknown (8 bytes)
  int32_t failed_now;           // 1 when a write of the current sample failed (4 bytes)
  int32_t failing;              // 1 while samples are lost, said on stderr (4 bytes)
  int32_t error;                // errno of the current sample's first failed write (4 bytes)
  int32_t lost_count;           // samples lost in the run (4 bytes)
  int32_t range_count;          // entries of lost in use (4 bytes)
  int32_t lost[lost_ranges][2]; // first and last sample of each run of lost samples (8 x 8 bytes)
};

// The series file of the run: every sample's rows, written by rank 0.
struct SeriesOutput {
  platform::UtcTime run_start{};  // wall clock in UTC when the files were named (32 bytes)
  char path[path_size]{};         // zol2_monitor_<stamp>.csv; empty when there is none (512 bytes)
  FILE* file = nullptr;           // the series, open from start-up to the end of the run (8 bytes)
  int32_t failed = 0;             // 1 once the series could not be closed (said on stderr) (4 bytes)
  WholeSample guard{};            // the series' samples written whole or cut off (92 bytes)
};

// The run summary file and the statistics it is made of, kept by rank 0 sample by sample.
struct SummaryOutput {
  char path[path_size]{};                     // zol2_monitor_<stamp>.json, written at the end (512 bytes)
  int32_t written = 0;                        // 1 once the summary file is complete (4 bytes)
  int32_t solver_samples = 0;                 // samples in which some node listed the solver (4 bytes)
  std::unique_ptr<FigureStats[]> node_stats;  // per rank (size x 112 bytes)
  FigureStats cluster_stats{};                // the cluster's cores busy, memory and efficiency (112 bytes)
  FigureStats role_stats[3]{};                // per process type of the type_plan (3 x 112 bytes)
  std::unique_ptr<WaitStats[]> node_waits;    // each rank's cores waiting (size x 16 bytes)
  WaitStats cluster_waits{};                  // the cluster's cores waiting (16 bytes)
  std::unique_ptr<MonitorCost[]> node_costs;  // each rank's own cost at the end of the run (size x 32 bytes)
};

// The job's report, written by rank 0 beside the series at the end of the run.
struct ReportOutput {
  char text_path[path_size]{};  // <series stem>_report.txt (512 bytes)
  char page_path[path_size]{};  // <series stem>_report.html (512 bytes)
  int32_t written = 0;          // 1 once both are written (4 bytes)
};

// The metrics file for the node exporter's textfile collector (ranks with JOBMONITOR_TEXTFILE_DIR).
struct MetricsOutput {
  char path[path_size]{};                // <folder>/jobmonitor.prom; empty: no metrics (512 bytes)
  char aside[path_size]{};               // where each version is written before it takes that place (512 bytes)
  char fault[fault_size]{};              // why writing fails, as last said on stderr; empty while it works (768 bytes)
  char job_label[job_label_size]{};      // `slurm_job_id="<id>",` before a metric's labels, or empty (64 bytes)
  char job_label_set[job_label_size]{};  // `{slurm_job_id="<id>"}` for a metric without labels, or empty (64 bytes)
  int32_t node_only = 0;                 // 1 with JOBMONITOR_METRICS=node: no per-process metrics (4 bytes)
};

// ---- console_log.cpp: console and monitor log ----------------------------------------------
#if defined(JOBMONITOR_FUZZING)
// Fuzz builds only: fail_run() throws this after its message instead of ending the process, so
// that a refused input ends that input and not the fuzzing run.
struct RunRefused {};
#endif
// Writes to the console and flushes; then, when the monitor log is open, to the log and flushes.
void report_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes to the console and, when open, to the monitor log, without flushing (run summary).
void report_text_unflushed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a fatal message like report_text and ends the run with status 1 (whole MPI job once started).
[[noreturn]] void fail_run(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a warning to standard error and flushes it; the console and the log do not show it.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Makes log, the file at path, the monitor log that report_text also writes to (nullptr: console
// only); the log is written unbuffered, a sample at a time (begin_log_sample, end_log_sample).
void set_monitor_log(FILE* log, const char* path);
// Starts a sample's lines in the log (the run summary counts as sample 0).
void begin_log_sample();
// Ends a sample's lines in the log: cut off again when one of them could not be written.
void end_log_sample(int32_t sample);
// Says on stderr which samples the log lost; 1 when it lost any.
int32_t say_lost_log_samples();
// Closes the monitor log, if open.
void close_monitor_log();
// Records that MPI has started, so that fail_run ends every rank.
void set_mpi_started(bool started);

// ---- series_file.cpp -----------------------------------------------------------------------
// Writes value as the shortest decimal text that reads back as the same double ("" when not finite).
void format_figure(double value, char (&out)[figure_size]);
// Writes t as ISO 8601 ("2025-06-01T12:00:05Z") into out.
void format_utc(const platform::UtcTime& t, char (&out)[figure_size]);
// Copies text into out (capacity bytes) as one CSV value: control characters become spaces, and a
// value holding a comma or a double quote is quoted, its quotes doubled; cut to fit.
void csv_value(const char* text, char* out, int32_t capacity);
// The label of type as the report prints it, without its leading blanks.
const char* role_name(const TypePlan& plan, int32_t type);
// Rank 0: allocates the per-node figures and statistics, and opens zol2_monitor_<UTC stamp>.csv
// beside the log, a new file for every run, with its header. Without it (said on stderr) the run
// goes on without series and summary files.
void open_series_file(Monitor& m);
// Rank 0: writes the current sample's rows (every process kept, every node, the cluster) and
// flushes them.
void write_series_sample(Monitor& m);
// Rank 0: closes the series file.
void close_series_file(Monitor& m);

// ---- run_summary_file.cpp ------------------------------------------------------------------
// Adds one measured sample to the statistics s: cores busy and the cores expected of them.
void add_busy_figure(FigureStats& s, double busy, double expected);
// Raises the peak memory of s to kib when it is larger.
void add_memory_figure(FigureStats& s, int64_t kib);
// Adds one sample's precise cores busy (none when negative) and bytes read and written to s.
void add_precise_figures(FigureStats& s, double precise_busy, int64_t read_delta, int64_t write_delta);
// Adds one sample's cores waiting to s.
void add_wait_figure(WaitStats& s, double waiting);
// Rank 0: adds the current sample's gathered figures to the node, role and cluster statistics.
void add_sample_to_summary(Monitor& m);
// Rank 0: writes zol2_monitor_<stamp>.json beside the series: times, samples, the job's
// efficiency, and per node, per role and for the cluster the mean, least and most cores busy, the
// expected cores, the efficiency and the peak memory.
void write_run_summary_file(Monitor& m);

// ---- job_efficiency.cpp --------------------------------------------------------------------
// Adds one sample's row of an item to its efficiency sums when it counts: the item listed
// processes, its interval st is above 0 and its precise cores busy are known (not negative).
void add_efficiency_figure(FigureStats& s, int32_t processes, double st, double precise_busy, double expected);
// Writes the efficiency object of s ({"samples": .., "seconds": .., "cores_busy": ..,
// "expected_cores": .., "percent": ..}; null members when unknown) to out.
void write_efficiency_object(FILE* out, const FigureStats& s);
// Writes the job's efficiency line of s (with its newline) into out: "jobmonitor: the job kept
// 10.99 of 12 expected cores busy: 91.6 %", or the line that says it is unknown.
void describe_job_efficiency(const FigureStats& s, char (&out)[fault_size]);
// Rank 0, at the end of the run: says the job's efficiency (the cluster's) on standard error.
void say_job_efficiency(const Monitor& m);

// ---- metrics_textfile.cpp ------------------------------------------------------------------
// Names this rank's metrics file from JOBMONITOR_TEXTFILE_DIR (without it no metrics are written),
// and takes JOBMONITOR_METRICS: "node" leaves out the per-process metrics; unset, empty or "all"
// writes them all; another value is said on stderr and all are written.
void open_metrics_textfile(Monitor& m);
// Before the start-up pause: names the metrics file and writes it with zol2_monitor_running 1 and
// no sample yet (samples 0, no figures).
void start_metrics_textfile(Monitor& m);
// Replaces the metrics file, in one step, with the current sample's figures of this node (and,
// on rank 0, of the cluster), zol2_monitor_running 1.
void write_metrics_textfile(Monitor& m);
// Replaces the metrics file with zol2_monitor_running 0 and the time of the last sample.
void end_metrics_textfile(Monitor& m);

// ---- whole_samples.cpp --------------------------------------------------------------------
// Remembers where the file f stands before a sample's lines.
void begin_whole_sample(FILE* f, WholeSample& g);
// Notes the outcome of one write to f (ok false, or an error of f: the sample is not whole).
void note_written(FILE* f, bool ok, WholeSample& g);
// Ends sample's lines in f, the file at path (what: "log", "series"): when one could not be
// written, cuts f back to where the sample began, counts the sample lost and says the first such
// failure on stderr; says when writing works again.
void end_whole_sample(FILE* f, WholeSample& g, const char* what, const char* path, int32_t sample);
// Says on stderr which samples the file lost (sample 0: the run summary); 1 when it lost any.
int32_t say_lost_samples(const WholeSample& g, const char* what, const char* path);

// ---- file_locations.cpp --------------------------------------------------------------------
// Rank 0, at the end of the run: says on standard error where the series, the summary and the report are.
void say_where_files_are(const Monitor& m);

// ---- job_report.cpp ------------------------------------------------------------------------
// Rank 0, at the end of the run, once the series is closed: writes the job's report beside it
// (<stem>_report.txt and <stem>_report.html, see report/report.h); a report that cannot be
// written is said on standard error and the run goes on.
void write_job_report(Monitor& m);

}  // namespace jobmonitor
