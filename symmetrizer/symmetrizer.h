// ZOL2_SYMMETRIZATION: records, arrays and steps of the view-factor symmetrizer.
//
// The solver writes its sparse view-factor matrix as one reciprocity file per solver process
// plus an area file. The symmetrizer assembles the matrix, finds every upper entry's transposed
// partner, scales rows to closure and averages partners on worker threads until the largest
// closure error is small, then writes one symmetrized file per solver process and last the
// completion marker that the solver waits for.
#pragma once

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "platform.h"

namespace zol2sym {

// Frees an array of the platform allocator.
struct ArrayDeleter {
  void operator()(void* array) const { platform::release_memory(array); }
};

// Owning pointer of an array allocated by allocate_array.
template <typename T>
using Array = std::unique_ptr<T[], ArrayDeleter>;

constexpr int name_capacity = 256;            // bytes of the prefix and file-name buffers
constexpr int max_threads = 64;               // worker ids 0 to 63
constexpr uint64_t chunk_bytes = 0x1000000;   // 16 MiB staging buffer for row records
constexpr uint64_t record_bytes_per_entry = 12;  // 4-byte column index + 8-byte value
constexpr int iteration_cap = 1000;
constexpr int report_interval = 20;
constexpr double convergence_threshold = 1e-6;
constexpr double plain_relaxation = 1.0;      // iterations 1 to 5
constexpr double over_relaxation = 1.99;      // from iteration 6 on
constexpr int plain_iterations = 5;
constexpr double averaging_weight = 0.5;
constexpr int32_t startup_pause_ms = 2000;
constexpr int32_t marker_retry_ms = 1000;
constexpr double marker_value = 100.0;

// Run parameters from the command line, set once.
struct RunParameters {
  char prefix[name_capacity];  // char[256]: path prefix of every scratch file, NUL-terminated
  int32_t n_procs;             // int32: reciprocity files to read, symmetrized files to write
  int32_t n_threads;           // int32: worker threads, 1 to 64
  int32_t hyper_threading;     // int32: non-zero when a core runs two hardware threads
};

// The view-factor matrix in compressed-row form, with the per-file partition: the whole matrix,
// or in a distributed run the rows of this process's files. Rows are numbered from 0 here;
// columns are global row numbers.
struct Matrix {
  int32_t nrows = 0;                             // int32: rows placed (held here)
  uint64_t terms = 0;                            // uint64: entries placed (= row_ptr[nrows])
  int32_t n_procs = 0;                           // int32: number of files held (size of the two per-file arrays)
  int32_t area_count = 0;                        // int32: areas in the area file (must equal global_rows)
  int32_t first_row = 0;                         // int32: global number of row 0 (0 when every row is held here)
  int32_t global_rows = 0;                       // int32: rows of the whole matrix; every column lies below it
  int32_t first_file = 0;                        // int32: global index of the first file held
  Array<uint64_t> row_ptr;           // uint64[nrows + 1]: first entry of each row, row_ptr[nrows] = terms
  Array<int32_t> col_idx;            // int32[terms]: column (global row number) of each entry
  Array<double> values;              // double[terms]: value of each entry, updated in place
  Array<double> row_extra;           // double[nrows]: extra term of each row, updated in place
  Array<double> row_area;            // double[nrows]: area of each row, never changed
  Array<int32_t> rows_per_file;      // int32[n_procs]: row count R of each reciprocity file held (from first_file)
  Array<uint64_t> entries_per_file;  // uint64[n_procs]: entry count E of each reciprocity file held
};

// Where every upper entry's transposed partner is stored. The index covers the upper entries
// whose partner is held here: all of them unless the rows are shared among processes, where the
// entries whose column lies beyond the rows held here end each row and are paired elsewhere.
struct ReciprocityIndex {
  uint64_t upper_count = 0;                // uint64: upper entries whose partner is held here
  uint64_t lower_count = 0;                // uint64: entries below the diagonal
  bool distinct_upper = true;              // bool: no row holds two upper entries with one column
  bool input_reciprocal = false;           // bool: every partner pair of the input already equal within tolerance
  bool one_to_one = false;                 // bool: every lower entry is the partner of exactly one upper entry
  Array<uint64_t> upper_begin;  // uint64[nrows]: first upper entry of each row, row end when none
  Array<uint64_t> upper_end;    // uint64[nrows]: last upper entry with its partner here (inclusive), row end when none; released after the splits
  Array<uint64_t> row_cursor;   // uint64[nrows]: where the partner search in each row starts, released when the index is built
  Array<uint64_t> rcp_offset;   // uint64[nrows + 1]: first rcp_index slot of each row; the last is upper_count
  Array<uint64_t> rcp_index;    // uint64[upper_count, a little more where lower entries lack partners]: partner position of each upper entry
};

// Thread data of the closure and reciprocity iteration.
struct IterationData {
  int32_t n_threads = 0;                          // int32: workers taking part
  Array<int32_t> closure_split;       // int32[n_threads + 1]: closure rows of each worker
  Array<int32_t> reciprocity_split;   // int32[n_threads + 1]: averaging rows of each worker
  Array<double> thread_residual;      // double[n_threads]: largest closure error per worker
  Array<double> row_factor;           // double[global_rows]: closure scale factor g of each row by global number (one-to-one pairs only)
  Array<double> row_total;            // double[nrows]: each row's total e for the next closure phase (ditto; in the distributed program also iteration 1's)
  bool totals_current = false;                    // bool: after the run, row_total holds the totals of the final values (last pass folded)
  pthread_barrier_t sym_barrier;                  // barrier of the n_threads workers
  int32_t last_iteration = 0;                     // int32: number of the last iteration run
  double last_residual = 0.0;                     // double: its largest closure error m
};

// ---- failure and memory ---------------------------------------------------------------------

#if defined(ZOL2SYM_FUZZING)
// Fuzz builds only: fatal() throws this after its message instead of ending the process, so that
// a refused input ends that input and not the fuzzing run. Owning pointers free their arrays on
// the way out; the fuzz target closes the files left open.
struct FatalRefusal {};
#endif

// Who speaks on standard error: the program's name and usage line, and whether this process
// writes its warnings and explanations there (not the ranks of a distributed run other than 0).
struct MessageSource {
  const char* program;  // text: the name that starts every line on standard error
  const char* usage;    // text: the command line shown after "Usage: "
  bool speaks;          // bool: this process writes on standard error
};

// Sets who speaks; until then ZOL2_SYMMETRIZATION speaks.
void set_message_source(const MessageSource& source);

// The source that set_message_source set.
const MessageSource& message_source();

// Prints "<program>: warning: " and a message (printf-style, ending in a newline) on standard
// error and flushes it, when this process speaks.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "<program>: " and a message (printf-style, ending in a newline) on standard error and
// flushes it, when this process speaks: news that is no warning, such as a retry that succeeded.
void inform(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's words for an error number (errno, or a pthread result); nullptr for 0.
const char* system_reason(int error);

constexpr int explanation_capacity = 2048;  // bytes of a refusal's text on standard error

// The standard-error form of a refusal's text (one line, ending in a newline, perhaps starting
// with "ZOL2_SYMMETRIZATION: "): the program's name, the text, ": " and the reason when there is
// one (nullptr or empty: none), and when hint is given a second line with the name and the hint.
void explain(const char* text, const char* reason, const char* hint, char (&explanation)[explanation_capacity]);

// Writes explain's text on standard error and flushes it, when this process speaks.
void explain_on_stderr(const char* text, const char* reason, const char* hint);

// Prints a message (printf-style) to standard output, flushes it, explains it on standard error
// and ends the process with status 1; with a refusal handler set, hands the handler the message's
// text and its explanation instead.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// fatal, whose explanation carries the system's reason for the failure (nullptr: none).
[[noreturn]] void fatal_because(const char* reason, const char* format, ...) __attribute__((format(printf, 2, 3)));

// fatal_because, whose explanation adds a line with a hint at the likely cause (nullptr: none).
[[noreturn]] void fatal_hinted(const char* reason, const char* hint, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Takes the text of a refusal (for standard output) and its explanation (for standard error) and
// ends the process; it must not return.
using RefusalHandler = void (*)(const char* text, const char* explanation);

// Sends every later refusal to handler (nullptr: print and end, the default).
void set_refusal_handler(RefusalHandler handler);

// When an array's memory pages are mapped: at once for the matrix and index arrays and the
// buffers, which are filled right after they are allocated; on first use for the small
// bookkeeping arrays (per file, per worker), where mapping ahead saves nothing.
enum class Pages { at_once, on_first_use };

// Allocates count elements of T, uninitialised; a failed allocation is fatal, naming what.
template <typename T>
Array<T> allocate_array(uint64_t count, const char* what, Pages pages = Pages::at_once) {
  static_assert(std::is_trivially_copyable_v<T>, "arrays hold plain numbers");
  const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(T);
  void* memory = count <= limit ? platform::allocate_memory((count == 0 ? 1 : count) * sizeof(T),
                                                            pages == Pages::at_once)
                                : nullptr;
  if (memory == nullptr) {
    fatal("cannot allocate %llu bytes for %s\n", static_cast<unsigned long long>(count) * sizeof(T), what);
  }
  return Array<T>(static_cast<T*>(memory));
}

// Runs body(t) for t = 0 .. workers - 1, each on a thread of its own and t = 0 on the calling
// thread; a thread that cannot be started has its part run by the calling thread afterwards.
template <typename Body>
void on_workers(int32_t workers, Body& body) {
  struct Slot {
    Body* body;
    int32_t id;
    pthread_t handle;
    bool started;
  } slots[max_threads];
  auto run = [](void* argument) -> void* {
    Slot& slot = *static_cast<Slot*>(argument);
    (*slot.body)(slot.id);
    return nullptr;
  };
  for (int32_t t = 1; t < workers; ++t) {
    slots[t].body = &body;
    slots[t].id = t;
    slots[t].started = pthread_create(&slots[t].handle, nullptr, run, &slots[t]) == 0;
  }
  body(0);
  for (int32_t t = 1; t < workers; ++t) {
    if (slots[t].started) {
      pthread_join(slots[t].handle, nullptr);
    } else {
      body(t);
    }
  }
}

// Adding one to a double's exponent field carries into its sign bit only when the field is all
// ones, that is for an infinite value or not a number. OR-ed over many values, the sign bit tells
// whether any is not finite; unlike a 64-bit comparison this vectorises on the baseline CPU.
constexpr uint64_t non_finite_carry(uint64_t bits) {
  return (bits & 0x7ff0000000000000ull) + 0x0010000000000000ull;
}

// The larger of two closure errors, where an error that is not a number counts as the largest:
// once r holds one it stays, so a row whose scaling broke down is reported and ends the run
// instead of being skipped by the comparison.
inline double larger_error(double r, double e) { return e > r || std::isnan(e) ? e : r; }

// ---- scratch files ----------------------------------------------------------------------------

// Opens a scratch file for binary reading; fatal "cannot open %s for read" when it cannot.
std::FILE* open_for_read(const char* name);

// Returns the size in bytes of the regular file name; fatal when it is not one.
uint64_t regular_file_size(const char* name);

// Reads exactly bytes bytes from file into target; fatal on a short read, naming the file.
void read_exact(std::FILE* file, void* target, uint64_t bytes, const char* name);

// Returns the row after the chunk that starts at local row first: the longest run of whole rows
// whose records total less than limit bytes. A row whose record alone reaches limit forms
// a chunk of its own, which the caller moves through the buffer in pieces.
int32_t chunk_end(const uint64_t* pointers, int32_t first, int32_t rows, uint64_t limit = chunk_bytes);

// ---- steps ----------------------------------------------------------------------------------

// Checks and converts the command line; refuses a wrong one with its message and status 1.
// "--help" or "-h" as the only argument prints the usage and ends the process with status 0.
RunParameters read_arguments(int argc, char** argv);

// Builds prefix + suffix (+ index when index >= 0, "_%d") + ".scratch" into name.
void scratch_file_name(const RunParameters& run, const char* kind, int32_t index, char (&name)[name_capacity]);

// Warns on standard error when the completion marker of an earlier run exists under the prefix.
void warn_of_earlier_marker(const RunParameters& run);

// Warns on standard error, at the start, of the first output file (symmetrized file or marker) that
// the run could not create or write as things stand, with the reason and what to do, and of how
// many more there are; creates, opens and changes nothing. Looks at the symmetrized files of the
// reciprocity files that exist, and at the marker when all of them do (a missing one ends the run
// before anything is written).
void warn_of_unwritable_outputs(const RunParameters& run);

constexpr int processor_list_capacity = 200;  // bytes of a list of up to 64 processors: "0-3,6,..."

// Writes the processors whose bits are set (bit n = processor n) as ranges, "0-1,4,6-7"; the empty
// text for none.
void processor_list(uint64_t bits, char (&text)[processor_list_capacity]);

// The processors this process may run on once the affinity step is done; its workers inherit them.
struct ProcessorSet {
  uint64_t allowed = 0;  // uint64: bit n set when processor n may be used (processors 0 to 63)
  int32_t count = 0;     // int32: processors that may be used, those beyond 63 included
};

// Asks the system which processors this process may run on now; false when it cannot tell.
bool query_allowed_processors(ProcessorSet& set);

// Writes set's processors as processor_list does, adding " and N beyond 63" for those it holds there.
void allowed_processor_list(const ProcessorSet& set, char (&text)[processor_list_capacity]);

// Warns on standard error when this process may run on fewer processors than its n_threads workers
// (an affinity it was started with, which the affinity step keeps on a machine of one NUMA node),
// naming them; prints nothing otherwise, or when the system cannot tell.
void warn_of_shared_processors(int32_t n_threads);

// Warns on standard error when the affinity mask names processors that are not among present
// (the processors the system has, bit n = processor n); hyper_threading shapes the advice.
void warn_of_absent_processors(uint64_t mask, uint64_t present, int32_t hyper_threading);

// Confines the process to n_threads logical processors on NUMA machines and says what it does.
// Share s (the process's place among those on its node, 0 when alone) takes the processors after
// the s shares before it, each as wide as this one. Returns false when the mask was needed (more
// than one NUMA node) but not set: beyond 64 processors, or refused by the system.
bool reset_process_affinity(int32_t hyper_threading, int32_t n_threads, int32_t share = 0);

// Renders the affinity mask of share share for n_threads workers as text (32 or 64 characters);
// returns one past the highest processor position the share spans (nbits for share 0), 65 when
// that lies beyond 64 (no mask, empty text).
int32_t affinity_mask_text(int32_t hyper_threading, int32_t n_threads, uint64_t& mask, char (&text)[65],
                           int32_t share = 0);

// Reads the area file into matrix.row_area.
void read_area_file(const RunParameters& run, Matrix& matrix);

// Reads every reciprocity file in two passes and fills the matrix arrays.
void assemble_matrix(const RunParameters& run, Matrix& matrix);

// Waits the fixed startup_pause_ms after reading; meanwhile gets, and releases again at its end,
// as many fresh pages as the index will take for the matrix, where the system gives pages at once.
void pause_after_reading(const Matrix& matrix);

// Returns the first of the reciprocity files first to end - 1 that does not exist, or end. It only
// looks the names up; a file that exists but cannot be opened is refused when it is read.
int32_t first_missing_file(const RunParameters& run, int32_t first, int32_t end);

// First pass over reciprocity file i: its row count and entry count, checked against its size.
void count_file(const RunParameters& run, int32_t i, int32_t& rows, uint64_t& entries);

// Adds file i's rows to total_rows; refuses a total beyond the rows a 32-bit row number reaches.
void add_file_rows(const RunParameters& run, int32_t i, int32_t rows, uint64_t& total_rows);

// Once the files 0 to present - 1 are counted: refuses the first missing file (present < n_procs),
// then an area file that does not hold one area per row.
void check_counted_files(const RunParameters& run, int32_t present, int32_t area_count, uint64_t total_rows);

// Second pass over the files held (first_file on, n_procs of them, counted in rows_per_file and
// entries_per_file): allocates the matrix arrays and fills them; first_row and global_rows set.
void place_rows(const RunParameters& run, Matrix& matrix);

// Opens the area file and checks its layout; returns it open, with its count of areas.
std::FILE* open_area_file(const RunParameters& run, int32_t& count);

// Reads the areas of global rows first to first + count - 1 of the open area file into target and
// refuses any that is not finite.
void read_areas(std::FILE* file, const RunParameters& run, int32_t first, int32_t count, double* target);

// Draws one console progress bar step; (0, 0, label) closes the open bar.
void show_progress(int32_t step, int32_t total, const char* label);

// Finds every upper entry's transposed partner on up to n_threads workers (the calling thread
// among them); a missing partner is fatal ("reciprocity error"). The index does not depend on
// n_threads.
void build_reciprocity_index(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads = 1);

// The index in three steps, for rows shared among processes. First: passes 1 and 2 with their
// bars; the upper entries, those with their partner here, the lower entries, and rcp_offset.
void locate_upper_entries(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads);

// Pass 3 over the upper entries with their partner here, its bar left open: fills rcp_index,
// distinct_upper and input_reciprocal. Returns the first global row holding such an entry
// without partner, or global_rows when there is none. Without draw_steps the bar only opens, for
// a caller that learns the first missing partner later and moves the bar there.
int32_t locate_partners_here(const Matrix& matrix, ReciprocityIndex& index, int32_t n_threads, bool draw_steps);

// Ends pass 3 given the first global row with a missing partner anywhere (global_rows: none):
// the bar moves to that row and the run ends with "reciprocity error", or the bar closes.
void finish_partner_search(const Matrix& matrix, ReciprocityIndex& index, int32_t failure);

// Finds the first entry of row c (held here) whose column is the global row j, starting at row
// c's search cursor and leaving the cursor there; false when row c holds none.
bool find_partner(const Matrix& matrix, ReciprocityIndex& index, int32_t c, int32_t j, uint64_t& position);

// Sets how many upper entries a block of the transposing partner search should hold (8192 unless
// set); 0 searches every partner in its row instead. For tests, which cross many block edges.
void set_partner_block_entries(uint64_t entries);

// True when two partner values differ beyond the tolerance within which the input counts as
// already reciprocal.
bool partners_differ(double a, double b);

// Splits the rows among workers by stored entries (closure phase).
void compute_closure_split(const Matrix& matrix, int32_t n_threads, int32_t* closure_split);

// Splits the rows among workers by upper entries (averaging phase).
void compute_reciprocity_split(const Matrix& matrix, const ReciprocityIndex& index, int32_t n_threads,
                               int32_t* reciprocity_split);

// Refuses the lowest row whose stored values and extra term sum to zero (its closure factor is
// undefined). Worker t of n_threads checks the rows from closure_split[t] to closure_split[t + 1]
// and leaves each row's total -(row_extra + values) in totals, which the first closure phase uses.
void check_row_totals(const Matrix& matrix, int32_t n_threads, const int32_t* closure_split, double* totals);

// The same check, each worker closing its rows at once as close_rows would from the totals it
// forms (iteration 1's closure phase, with relaxation w): the values and extra terms are scaled,
// and worker t's largest closure error is left in residuals[t]. The row is refused as above.
void check_totals_and_close_rows(Matrix& matrix, int32_t n_threads, const int32_t* closure_split, double w,
                                 double* residuals);

// Entries the folded pass takes at a time: two (SSE2), or four where the processor has AVX2;
// every bit of the results is the same either way.
enum class Lanes : uint8_t { two, four };
Lanes widest_lanes();  // four where this processor runs AVX2, else two

// Kernels of one iteration, on the rows [first, last) held here. close_rows scales every row to
// closure with relaxation w and returns the rows' largest closure error; given totals (by row held
// here, as check_row_totals leaves them) it takes each row's total from there. measure_rows does the
// same for one-to-one pairs but leaves the values to scale_and_average_rows: it stores each row's
// factor in data.row_factor (by global row) and scales row_extra; with totals_ready it takes each
// row's total from data.row_total. scale_and_average_rows scales and averages every entry from
// the factors of its row and column, given pairs that hold equal values, and leaves each row's
// new total, taking lanes entries at a time. average_partners averages every upper entry of the rows with its partner here.
double close_rows(Matrix& matrix, int32_t first, int32_t last, double w, const double* totals = nullptr);
double measure_rows(Matrix& matrix, const IterationData& data, int32_t first, int32_t last, double w, bool totals_ready);
void scale_and_average_rows(Matrix& matrix, const IterationData& data, int32_t first, int32_t last,
                            Lanes lanes = widest_lanes());
void average_partners(Matrix& matrix, const ReciprocityIndex& index, int32_t first, int32_t last);

// Runs the threaded closure and reciprocity iteration; returns 0, or -1 when the barrier fails.
// Releases index.upper_end once the rows are split.
int run_iteration(Matrix& matrix, ReciprocityIndex& index, int32_t n_threads, IterationData& data);

// Worker 0's report of iteration iter with largest closure error m: a line every 20 iterations.
void report_iteration(int32_t iter, double m);

// True when the iteration ends after iteration iter with largest closure error m (every worker
// decides alike, from the same m); an error that is not a number ends it at once.
bool iteration_ends(const ReciprocityIndex& index, int32_t iter, double m);

// True when iteration iter folds its two phases into one pass: one-to-one pairs, from iteration 2
// on, once iteration 1 has left both entries of every pair equal. That pass leaves every row's total.
inline bool folds(const ReciprocityIndex& index, int32_t iter) { return index.one_to_one && iter > 1; }

// The relaxation w of iteration iter.
inline double relaxation(int32_t iter) { return iter <= plain_iterations ? plain_relaxation : over_relaxation; }

// The rows' totals of the final values, taken from data for the finite check before writing
// (check_finite_results) when the run's last pass left them; empty otherwise.
inline Array<double> take_final_totals(IterationData& data) {
  return data.totals_current ? std::move(data.row_total) : Array<double>{};
}

// Worker 0 after the loop: the last iteration's line unless it was printed, and the figures kept.
void finish_iteration_report(IterationData& data, int32_t iter, double m);

// Warns on standard error when the iteration stopped at the cap with the closure error still
// above the threshold; prints nothing otherwise.
void warn_if_not_converged(const IterationData& data);

// Where the writing of the symmetrized files stands, for a caller that reports a failure.
struct WriteProgress {
  int32_t file = -1;     // int32: global index of the file being written, -1 before the first
  bool opened = false;   // bool: that file is open and its "Writing" line printed
};

// What becomes of the entries of a symmetrized file once it is written and closed: kept in the
// arrays, or their pages handed back to the system, so that the memory serves the cache of the
// files still to be written instead of fresh pages (which on virtual machines come slowly); the
// entries of col_idx and values are then spent, and the matrix only fit for release.
enum class WrittenEntries { kept, returned };

// Refuses a corrected matrix that holds a value or extra term that is not a finite number: the
// lowest such row, its rows checked on n_threads workers. Given totals (by row held here: each
// row's -(row_extra + values), subtracted in storage order from the values as they stand), only
// the rows whose total is not finite are read: a number that is not finite leaves every later
// difference not finite, so a finite total vouches for its row.
void check_finite_results(const Matrix& matrix, int32_t n_threads = 1, const double* totals = nullptr);

// Writes one symmetrized file per reciprocity file held, after check_finite_results on
// run.n_threads workers (with totals, when given); any failure is fatal and leaves no marker.
void write_symmetrized_files(const RunParameters& run, Matrix& matrix, WrittenEntries written = WrittenEntries::kept,
                             const double* totals = nullptr);

// The same without the check, for a caller that has made it, through the staging buffer chunk_buffer
// (chunk_bytes bytes); progress, when given, follows the files.
void write_checked_files(const RunParameters& run, Matrix& matrix, char* chunk_buffer, WriteProgress* progress,
                         WrittenEntries written);

// Writes the completion marker, retrying every second until it succeeds. The first failure is said
// once on standard error, with its reason, and so is the success that follows failures.
void write_completion_marker(const RunParameters& run);

}  // namespace zol2sym
