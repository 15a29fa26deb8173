// jobmonitor-report: the report of one run of the monitor, read from its series (CSV) and summary
// (JSON) and written beside the series as <stem>_report.txt and <stem>_report.html. The steps
// read files only: nothing here needs the monitor's records, MPI or a platform layer beyond the
// C++ library (files through stdio, folders through std::filesystem).
//
// One pass over the series keeps per node a fixed set of sums and a fixed time x node grid of at
// most max_columns columns (a column holds a run of samples; each cell the least share of expected
// cores busy among its samples, so that one idle sample stays visible), whatever the run's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace jobmonitor::report {

// ---- sizes ------------------------------------------------------------------------------------
constexpr int32_t max_nodes = 1024;    // nodes a report holds (the monitor's node list has at most 100)
constexpr int32_t max_columns = 400;   // time columns of the grid and the cluster's line
constexpr int32_t name_size = 64;      // node names, times, words of the summary
constexpr int32_t path_size = 4096;    // file paths
constexpr int32_t note_size = 640;     // one note's text
constexpr int32_t max_notes = 32;      // notes of one report
constexpr int32_t max_node_notes = 5;  // notes of one kind that name a node; the rest are counted

// ---- thresholds (documented in the README, "The job report", and the man page) -----------------
// The verdict's colour: the peers' figures (Princeton's jobstats: CPU below 65 % red, 90 % the
// target), so that a job reads the same here and there.
constexpr double efficiency_low_percent = 65.0;
constexpr double efficiency_target_percent = 90.0;
// A node's sample is idle below a tenth of its expected cores: a rank that waits for the others
// spins at most one core in ten (one of 12 cores is 8 %), a working one keeps most of them busy.
constexpr double idle_share = 0.10;
// An idle node is named when it was idle for a fifth of the run's measured time: less is a
// checkpoint or a pause between steps, which every node has.
constexpr double idle_note_fraction = 0.20;
// Imbalance: the busiest and the least busy node (idle ones are named on their own) differ by 20
// points of efficiency; the whole-run figures of healthy nodes of one job lie within a few points.
constexpr double imbalance_points = 20.0;
// Oversubscription: a sample with 5 % more cores busy than expected (the kernel's clock ticks
// err by 0.012 cores per sample), for a tenth of the node's measured time; or its threads waited
// for a core a tenth of the expected cores on average (cores_waiting).
constexpr double oversubscribed_share = 1.05;
constexpr double oversubscribed_note_fraction = 0.10;
constexpr double waiting_note_share = 0.10;
// A slow start: the cluster took a tenth of the solver's time, and at least two samples, to keep
// half its expected cores busy (reading the case and building the matrices).
constexpr double slow_start_share = 0.50;
constexpr double slow_start_fraction = 0.10;
// A node that ended early: its solver processes left a tenth of the solver's time before the
// last node's.
constexpr double ended_early_fraction = 0.10;
// A run too short to judge: fewer measured samples of the cluster than this.
constexpr int64_t judged_samples = 10;
// The symmetrizer's share is named from 1 % of the job's CPU time (less is within the whole
// seconds' rounding of the solver rows that carry it).
constexpr double symmetrizer_note_percent = 1.0;

// ---- records ----------------------------------------------------------------------------------
// Sums behind one efficiency figure, over measured samples (processes > 0, interval > 0,
// precise_cores_busy known).
struct EfficiencySums {
  int64_t samples = 0;           // samples counted (8 bytes)
  double seconds = 0.0;          // sum of interval_seconds, s (8 bytes)
  double busy_seconds = 0.0;     // sum of precise_cores_busy x interval, core-seconds (8 bytes)
  double expected_seconds = 0.0; // sum of expected_cores x interval, core-seconds (8 bytes)
};

// One efficiency figure as it is shown: unknown when no sample measured it.
struct Efficiency {
  bool known = false;            // a sample measured it (1 byte)
  int64_t samples = 0;           // samples behind it (8 bytes)
  double seconds = 0.0;          // s (8 bytes)
  double cores_busy = 0.0;       // mean cores busy (8 bytes)
  double expected_cores = 0.0;   // mean cores expected (8 bytes)
  double percent = 0.0;          // 100 x busy core-seconds / expected core-seconds (8 bytes)
};

// One node's figures, from its node rows of the series and its entry in the summary.
struct NodeRecord {
  bool seen = false;                     // a node row named it (1 byte)
  char name[name_size]{};                // node name (64 bytes)
  int32_t rank = -1;                     // rank (4 bytes)
  EfficiencySums sums;                   // the efficiency's sums from the series (32 bytes)
  Efficiency efficiency;                 // shown: the summary's when it has one, else from sums (48 bytes)
  double expected_cores = 0.0;           // the last expected_cores of its rows (8 bytes)
  double measured_seconds = 0.0;         // seconds of its samples with a known share, s (8 bytes)
  double idle_seconds = 0.0;             // of those, below idle_share of expected, s (8 bytes)
  double idle_busy_seconds = 0.0;        // core-seconds busy during the idle seconds (8 bytes)
  double oversubscribed_seconds = 0.0;   // of those, above oversubscribed_share of expected, s (8 bytes)
  double waiting_seconds = 0.0;          // seconds with a known cores_waiting, s (8 bytes)
  double waiting_core_seconds = 0.0;     // sum of cores_waiting x interval (8 bytes)
  double mean_cores_waiting = -1.0;      // shown: the summary's, else from the sums; < 0 unknown (8 bytes)
  int64_t peak_memory_kib = -1;          // most memory_kib of its rows; -1 unknown (8 bytes)
  int64_t node_memory_kib = -1;          // its total memory (node_memory_kib); -1 unknown (8 bytes)
  int64_t read_bytes = -1;               // bytes read during the run; -1 unknown (8 bytes)
  int64_t write_bytes = -1;              // bytes written during the run; -1 unknown (8 bytes)
  int64_t last_read = -1, last_write = -1;  // the counters of its last row, for the growth (16 bytes)
  int64_t peak_threads = -1;             // most threads of its rows; -1 unknown (8 bytes)
  int64_t first_solver_time = -1;        // time of its first row with processes > 0, s since 1970 (8 bytes)
  int64_t last_solver_time = -1;         // time of its last one (8 bytes)
  double delta_seconds = 0.0;            // sum of cpu_delta_seconds where the precise growth is known (8 bytes)
  double precise_seconds = 0.0;          // sum of precise_cores_busy x interval over the same rows (8 bytes)
};

// The summary file's members that the report shows (written by the monitor at the end of a run).
struct RunSummary {
  bool present = false;                  // a summary was read (1 byte)
  char start_utc[name_size]{};           // ISO 8601 (64 bytes)
  char end_utc[name_size]{};             // ISO 8601 (64 bytes)
  char ended_by[name_size]{};            // solver_ended, SIGTERM, ... (64 bytes)
  char slurm_job_id[name_size]{};        // empty outside Slurm (64 bytes)
  int64_t samples = -1;                  // samples of the run; -1 unknown (8 bytes)
  int64_t solver_samples = -1;           // samples that listed the solver; -1 unknown (8 bytes)
  int64_t sleep_ms = -1, procs_per_node = -1, cores_per_proc = -1, kill_wuauserv = -1, rad_geom = -1;  // settings (40 bytes)
  Efficiency efficiency;                 // the job's ("efficiency"; unknown when absent or null) (48 bytes)
  int64_t read_bytes = -1, write_bytes = -1;  // the cluster's; -1 unknown or null (16 bytes)
  double mean_cores_waiting = -1.0;      // the cluster's; < 0 unknown (8 bytes)
  int32_t node_count = 0;                // entries of "nodes" (4 bytes)
  std::unique_ptr<Efficiency[]> node_efficiency;   // per rank (max_nodes)
  std::unique_ptr<int64_t[]> node_read_bytes;      // per rank, -1 unknown (max_nodes)
  std::unique_ptr<int64_t[]> node_write_bytes;     // per rank, -1 unknown (max_nodes)
  std::unique_ptr<int64_t[]> node_memory_kib;      // per rank, -1 unknown (max_nodes)
  std::unique_ptr<double[]> node_cores_waiting;    // per rank, < 0 unknown (max_nodes)
  std::unique_ptr<char[]> node_names;              // per rank, name_size each (max_nodes x name_size)
};

// States of a grid cell, as bits: what the node's rows of the cell's samples said.
constexpr uint8_t cell_measured = 1;       // a sample with a known share (the cell's value)
constexpr uint8_t cell_not_measured = 2;   // solver listed, no share yet (first sample, ST 0)
constexpr uint8_t cell_no_solver = 4;      // a listing without solver processes
constexpr uint8_t cell_no_listing = 8;     // no listing at all

// The time x node grid and the cluster's line, at most max_columns columns of bucket samples.
struct RunGrid {
  int32_t bucket = 1;                            // samples per column (a power of two) (4 bytes)
  int32_t columns = 0;                           // columns in use (4 bytes)
  std::unique_ptr<float[]> share;                // [rank x max_columns + column]: least share; < 0 none (max_nodes x max_columns)
  std::unique_ptr<uint8_t[]> state;              // [rank x max_columns + column]: cell_ bits (max_nodes x max_columns)
  std::unique_ptr<int32_t[]> seen;               // per column: samples present (max_columns)
  std::unique_ptr<int32_t[]> lost;               // per column: samples missing from the series (max_columns)
  std::unique_ptr<double[]> busy_seconds;        // per column: the cluster's busy core-seconds (max_columns)
  std::unique_ptr<double[]> expected_seconds;    // per column: its expected core-seconds (max_columns)
  std::unique_ptr<int64_t[]> start_time;         // per column: time of its first sample present, s since 1970; -1 none (max_columns)
};

// What the series said about the run as a whole.
struct SeriesFigures {
  int64_t rows = 0;                      // rows read below the header (8 bytes)
  int64_t first_sample = -1;             // first sample number seen (8 bytes)
  int64_t last_sample = -1;              // last sample number seen (8 bytes)
  int64_t samples_seen = 0;              // distinct samples seen (8 bytes)
  int64_t lost_samples = 0;              // gaps in the sample numbers (8 bytes)
  int64_t first_time = -1, last_time = -1;  // times of the first and last sample, s since 1970 (16 bytes)
  int64_t solver_samples = 0;            // cluster rows with processes > 0 (8 bytes)
  int64_t first_solver_time = -1, last_solver_time = -1;  // their first and last time (16 bytes)
  int64_t half_busy_time = -1;           // first measured cluster sample at slow_start_share (8 bytes)
  int64_t samples_before_half = 0;       // measured cluster samples before it (8 bytes)
  int64_t measured_samples = 0;          // cluster rows with a known share (8 bytes)
  EfficiencySums cluster;                // the job's efficiency from the series (32 bytes)
  char slurm_job_id[name_size]{};        // from the column slurm_job_id, when there is one (64 bytes)
  bool has_precise = false;              // the series has precise_cores_busy (1 byte)
  bool torn_last_row = false;            // the last line had no line end and was left out (1 byte)
  int32_t node_count = 0;                // 1 + the highest rank seen (4 bytes)
};

// One note in plain words.
enum class NoteKind : int32_t {
  too_short, idle_node, imbalance, oversubscribed, slow_start, ended_early, samples_lost, symmetrizer
};
struct Note {
  NoteKind kind = NoteKind::too_short;   // (4 bytes)
  char text[note_size]{};                // the note with its figure and what to do (640 bytes)
};

// The report: everything read and derived; allocated once per report.
struct Report {
  char series_path[path_size]{};         // input (4096 bytes)
  char summary_path[path_size]{};        // input; empty when there is none (4096 bytes)
  char stem[path_size]{};                // the series' file name without .csv (4096 bytes)
  RunSummary summary;                    // the summary's members
  SeriesFigures series;                  // the series' figures
  RunGrid grid;                          // time x node grid and cluster's line
  std::unique_ptr<NodeRecord[]> nodes;   // per rank (max_nodes)
  std::unique_ptr<int32_t[]> order;      // ranks, worst efficiency first (max_nodes)
  int32_t node_count = 0;                // nodes of the run (4 bytes)
  Efficiency efficiency;                 // the job's, shown (48 bytes)
  int64_t samples = 0;                   // samples of the run (8 bytes)
  int64_t lost_samples = 0;              // samples missing: gaps and those after the series' last (8 bytes)
  int64_t start_time = -1, end_time = -1;  // s since 1970; -1 unknown (16 bytes)
  int64_t read_bytes = -1, write_bytes = -1;  // the job's I/O; -1 unknown (16 bytes)
  int32_t memory_rank = -1;              // the node of the largest memory share (or peak); -1 none (4 bytes)
  double memory_share = -1.0;            // its peak / its node's memory; < 0 unknown (8 bytes)
  int64_t peak_memory_kib = -1;          // the largest node peak (8 bytes)
  double symmetrizer_seconds = 0.0;      // the symmetrizer's CPU seconds on rank 0's node (8 bytes)
  int32_t note_count = 0;                // (4 bytes)
  Note notes[max_notes];                 // the notes in the order found
};

// A report with every array allocated at its final size (max_nodes, max_columns), empty.
std::unique_ptr<Report> new_report();

// ---- summary_reading.cpp ----------------------------------------------------------------------
// Reads the summary file's members into s; false (and why on messages) when it cannot be read or
// is not a JSON object. Members it does not know are skipped; missing ones stay unknown.
bool read_summary(const char* path, RunSummary& s, FILE* messages);
// Reads the members from text (length bytes); false on malformed JSON.
bool parse_summary(const char* text, int64_t length, RunSummary& s);

// ---- series_reading.cpp -----------------------------------------------------------------------
// Reads the series at path in one pass into r.series, r.nodes and r.grid (read by column names;
// a column that is missing is unknown); false (and why on messages) when it cannot be read or has
// no header with time_utc, sample and level.
bool read_series(const char* path, Report& r, FILE* messages);

// ---- run_figures.cpp --------------------------------------------------------------------------
// Efficiency figure from its sums; unknown without a sample or expected core-seconds.
Efficiency efficiency_of(const EfficiencySums& sums);
// The figures shown: the summary's where it has them, else the series'; nodes ordered worst first.
void derive_figures(Report& r);

// ---- run_notes.cpp ----------------------------------------------------------------------------
// Finds the notes of the run in r (after derive_figures).
void find_notes(Report& r);

// ---- figure_texts.cpp -------------------------------------------------------------------------
// Formatting shared by both reports. Each writes into out (size bytes) and returns out.
// "the job kept 10.99 of 12 expected cores busy: 91.6 %", or "the job's efficiency is unknown: ..."
// as the monitor's closing line says it.
char* format_efficiency(const Efficiency& e, char* out, int32_t size);
char* format_percent(const Efficiency& e, char* out, int32_t size);     // "91.6 %" or "unknown"
char* format_cores(double cores, char* out, int32_t size);              // "12" or "10.99"
char* format_duration(double seconds, char* out, int32_t size);         // "4 h 48 min", "35 s"
char* format_bytes(int64_t bytes, char* out, int32_t size);             // "1.2 GB"; "unknown" below 0
char* format_kib(int64_t kib, char* out, int32_t size);                 // "40.1 GiB"; "unknown" below 0
char* format_time(int64_t t, char* out, int32_t size);                  // "2025-06-01T12:00:05Z"; "unknown"
// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ"; -1 when the text is not one.
int64_t parse_utc(const char* text);
// The file name of path: what follows its last slash or backslash.
const char* file_name_of(const char* path);

// ---- report_text.cpp --------------------------------------------------------------------------
// Writes the plain-text report (100 columns at most).
void write_text_report(const Report& r, FILE* out);

// ---- report_page.cpp --------------------------------------------------------------------------
// Writes the HTML page: inline CSS and SVG, nothing fetched.
void write_html_report(const Report& r, FILE* out);

// ---- report_files.cpp -------------------------------------------------------------------------
// The series and summary of an argument: a data folder (its newest run), a summary file or a
// series file. False (and why on messages) when none is found.
bool find_run(const char* argument, char* series_path, char* summary_path, FILE* messages);
// Writes <stem>_report.txt and <stem>_report.html beside the series; summary_path may be null,
// empty or name no file (a run without its summary). False, and why on messages, when it cannot; the paths of the
// files written go to written (may be null) as "<txt>\n<html>\n".
bool write_report_files(const char* series_path, const char* summary_path, FILE* messages, FILE* written);
// The monitor's entry point at the end of the run: write_report_files without the list.
bool write_run_report(const char* series_path, const char* summary_path, FILE* messages);
// Writes into out (size bytes) the path of one of the report's files beside series_path: the
// series' path without ".csv", then suffix ("_report.txt" or "_report.html").
void report_file_path(const char* series_path, const char* suffix, char* out, int32_t size);

}  // namespace jobmonitor::report
