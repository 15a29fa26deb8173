// ZOL2_SYMMETRIZATION_MPI: the symmetrizer's run spread over the ranks of an MPI job.
//
// Each rank holds a contiguous range of the reciprocity files, and so a contiguous range of global
// rows, chosen so that the ranks hold about as many entries each. It reads only its files and the
// areas of its rows, runs the index and the iteration on its rows with its workers, and writes its
// symmetrized files; rank 0 prints the console text and writes the completion marker last.
//
// Partner pairs whose two entries lie on different ranks are averaged on both ranks from the same
// two values in the same order, so both hold the same bits: every rank and worker count gives the
// files of the single-process program byte for byte.
//
// A refusal on any rank (a malformed file, a failed write or allocation) reaches every rank at the
// next checkpoint: rank 0 prints the message of the first faulty file or row, and every rank ends
// with status 1. Between two checkpoints a rank makes no collective call that could fail, so a
// refusing rank always meets the others there.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "symmetrizer.h"

namespace zol2sym::distributed {

constexpr int exit_refused = 1;

// This process among the ranks.
struct Ranks {
  int32_t rank = 0;    // int32: this rank, 0 to count - 1
  int32_t count = 1;   // int32: ranks in the job
};

// Which files and rows each rank holds.
struct Ownership {
  Array<int32_t> file_begin;   // int32[ranks + 1]: first file of each rank; the last is n_procs
  Array<int32_t> row_begin;    // int32[ranks + 1]: first global row of each rank; the last is global_rows
  uint64_t total_entries = 0;  // uint64: entries of the whole matrix
};

// The partner pairs that span two ranks, and the buffers of their exchange. Towards each peer the
// rank sends the values of its upper entries whose partners the peer holds, then the values of its
// own entries that partner the peer's upper entries; it receives the same two lists the other way
// round, so both sides average every such pair from the same two values.
struct PairExchange {
  uint64_t total = 0;               // uint64: values sent (= values received)
  uint64_t requests_out = 0;        // uint64: upper entries here whose partner another rank holds
  Array<int> counts;                // int[ranks]: values sent to (and received from) each peer
  Array<int> displacements;         // int[ranks]: where each peer's values start in sent and received
  Array<uint64_t> position;         // uint64[total]: entry here whose value goes out and is averaged
  Array<uint64_t> ghost;            // uint64[total]: slot of received averaged with that entry
  Array<uint64_t> split;            // uint64[workers + 1]: each worker's share of the averaging, at chain starts
  Array<double> sent;               // double[total]: values sent, gathered from position
  Array<double> received;           // double[total]: values received
};

// Where a rank runs among the ranks that share its node (MPI_COMM_TYPE_SHARED).
struct NodePlace {
  int32_t share = 0;       // int32: this rank's place on its node, 0 for the node's first rank
  int32_t ranks = 1;       // int32: ranks on the node
  int32_t first_rank = 0;  // int32: the node's first rank, by which rank 0 names the node
};

// What one rank sees at a file's name, from the file's own attributes (fstat of the opened file,
// which a network file system fetches afresh at the open).
struct FileView {
  int32_t found = 0;        // int32: 1 when the file could be opened for reading
  int32_t error = 0;        // int32: the errno of a failed open, else 0
  uint64_t size = 0;        // uint64: bytes
  int64_t modified_s = 0;   // int64: time of the last write, seconds since 1970
  int64_t modified_ns = 0;  // int64: and its nanoseconds
  int64_t changed_s = 0;    // int64: time of the last change of the file or its entry (a copy's is new)
  int64_t changed_ns = 0;   // int64: and its nanoseconds
};

// With one-to-one pairs, from iteration 2 on: the row factors of the columns other ranks hold.
struct FactorHalo {
  uint64_t asked_total = 0;         // uint64: factors of rows here that other ranks need
  uint64_t halo_total = 0;          // uint64: factors of rows elsewhere that this rank needs
  Array<int> asked_counts;          // int[ranks]: factors sent to each peer
  Array<int> asked_displacements;   // int[ranks]: where each peer's share starts in asked_rows
  Array<int> halo_counts;           // int[ranks]: factors received from each peer
  Array<int> halo_displacements;    // int[ranks]: where each peer's share starts in halo_columns
  Array<int32_t> asked_rows;        // int32[asked_total]: global rows here whose factor goes out
  Array<int32_t> halo_columns;      // int32[halo_total]: global rows elsewhere whose factor comes in
  Array<double> sent;               // double[asked_total]
  Array<double> received;           // double[halo_total]
};

// ---- steps ----------------------------------------------------------------------------------

// Starts MPI (the main thread alone calls it), refuses a lone task of many (before anything is
// printed), silences the standard output of every rank but 0, lets rank 0 alone warn on standard
// error and routes refusals to the checkpoints. Prints the usage or version and ends for those words.
Ranks start_ranks(int& argc, char**& argv);

// Ends the process with status 1 and a message on standard error that names the cause and the
// fix, when MPI started it as the only rank (world_size 1) while the launcher's task count (the
// first of PMI_SIZE, OMPI_COMM_WORLD_SIZE and SLURM_STEP_NUM_TASKS that is set) says it started
// more. Prints nothing otherwise, and checks nothing when none of them is set.
void refuse_lone_task_of_many(int32_t world_size);

// Checkpoint: returns when no rank refused since the last one; otherwise rank 0 prints the first
// refusal and every rank ends with its status.
void checkpoint(const Ranks& ranks);

// Returns once every rank has called it. A rank that waits long (while rank 0 retries a marker it
// cannot write, for ever if need be) looks every 50 ms and sleeps in between, instead of keeping
// a processor busy as a blocking barrier does.
void wait_for_every_rank();

// Ends this rank with text and status at the next checkpoint: when it is the first, rank 0 prints
// text on standard output and explanation (its form for standard error) on standard error.
[[noreturn]] void refuse(const Ranks& ranks, const char* text, const char* explanation, int status);

// refuse, with the explanation made from text and the system's reason (nullptr: none).
[[noreturn]] void refuse_explained(const Ranks& ranks, const char* text, const char* reason, int status);

// refuse with status 1 and nothing on standard output, for a fault that only this program finds:
// rank 0 says on standard error text (one line, with its newline), the system's reason (nullptr:
// none) and, on a line of its own, hint (nullptr: none).
[[noreturn]] void refuse_on_stderr(const Ranks& ranks, const char* text, const char* reason, const char* hint);

// While the symmetrized files of run are written, where the writing stands: a refusal then also
// carries which file it met and whether its "Writing" line was printed, and rank 0 prints the lines
// from file first_unprinted up to it (progress nullptr: not writing).
void follow_writing(const RunParameters* run, const WriteProgress* progress, int32_t first_unprinted);

// Prints the "Writing" lines of symmetrized files first to end - 1.
void print_writing_lines(const RunParameters& run, int32_t first, int32_t end);

// Confines each rank to its share of its node's processors on NUMA machines: the ranks that share
// a node take disjoint shares in their order on the node (MPI_COMM_TYPE_SHARED), each n_threads
// processors wide (every second one with hyper-threading). Rank 0 prints the lines of one process.
// Returns the rank's place on its node.
NodePlace reset_rank_affinity(const Ranks& ranks, const RunParameters& run);

// Once every rank has taken its share: rank 0 warns on standard error of the workers that must
// share processors, as one process warns of a mask beyond the machine's processors: the first node
// whose ranks' shares together reach processors it does not have, and the first rank that may run
// on fewer processors than its workers (an MPI launcher's binding), with the launch that gives them
// their processors; each with how many more are alike. Every rank takes part.
void warn_of_shared_node_processors(const Ranks& ranks, const RunParameters& run, const NodePlace& place);

// What this rank sees at the file name now; found 0 with the error when it cannot open it.
FileView view_file(const char* name);

constexpr int view_text_capacity = 96;  // bytes of describe_view's text

// Writes "<size> bytes, last changed <local time with nanoseconds>" for view into text: with
// modified, the time of the last write ("last written"), else of the last change of any kind.
void describe_view(const FileView& view, bool modified, char (&text)[view_text_capacity]);

// Ends every rank before anything is read, with status 1 and the cause on standard error, when a
// rank sees another area file than rank 0 (its size and times differ), or none where rank 0 sees
// one: the prefix names a folder of its own on that rank, whose symmetrized files would never reach
// rank 0. A rank that cannot open it is refused as a missing area file, with that hint.
void check_same_folder(const RunParameters& run, const Ranks& ranks);

// Checks the area file and the reciprocity files' sizes, as the single-process program does and
// with its messages, and gives each rank its files and rows: matrix gets first_file, n_procs,
// rows_per_file, entries_per_file, first_row, global_rows and area_count.
void divide_files(const RunParameters& run, const Ranks& ranks, Matrix& matrix, Ownership& ownership);

// Reads this rank's files and the areas of its rows into matrix.
void read_owned_rows(const RunParameters& run, const Ranks& ranks, Matrix& matrix);

// Builds the index of the pairs held here and the exchange of the pairs that span ranks; a missing
// partner anywhere ends every rank ("reciprocity error").
void build_distributed_index(const Ranks& ranks, const Ownership& ownership, const Matrix& matrix,
                             ReciprocityIndex& index, PairExchange& exchange, int32_t n_threads);

// With one-to-one pairs, learns which row factors each rank must send to which.
void plan_factor_halo(const Ranks& ranks, const Ownership& ownership, const Matrix& matrix, FactorHalo& halo);

// With ZOL2_SYMMETRIZATION_MPI_SIZES set (not "0"), rank 0 prints every rank's rows, entries and
// the values and factors it exchanges per iteration on standard error.
void report_exchange_sizes(const Ranks& ranks, const Matrix& matrix, const ReciprocityIndex& index,
                           const PairExchange& exchange, const FactorHalo& halo);

// Runs the iteration on this rank's rows with n_threads workers, the calling thread as worker 0
// and the only one to call MPI. The largest closure error is the maximum over all ranks.
void run_distributed_iteration(const Ranks& ranks, Matrix& matrix, ReciprocityIndex& index, PairExchange& exchange,
                               FactorHalo& halo, int32_t n_threads, IterationData& data);

// Writes this rank's symmetrized files; rank 0 prints every file's "Writing" line in file order,
// and once every rank has written and closed its files, writes the completion marker. Each file's
// entries are handed back once it is written (WrittenEntries::returned): the matrix is spent.
// totals, when given, are the rows' totals for the finite check (check_finite_results).
void write_distributed_output(const RunParameters& run, const Ranks& ranks, const Ownership& ownership,
                              Matrix& matrix, const double* totals = nullptr);

// Before the marker, once every rank has written and closed its files: rank 0 must see every
// symmetrized file as its writer left it (the same size and time of the last write, by the
// writer's own look at it). Otherwise every rank ends with status 1 and no marker is written; rank
// 0 names the first file it does not see so, and the likely cause (a folder that is not shared),
// on standard error.
void confirm_outputs_seen(const RunParameters& run, const Ranks& ranks, const Ownership& ownership);

// Prints the usage of ZOL2_SYMMETRIZATION_MPI on standard output.
void print_usage();

}  // namespace zol2sym::distributed
