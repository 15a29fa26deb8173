// Start-up of the ranks, and the checkpoints where a refusal on one rank reaches every rank.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "distributed.h"
#include "platform.h"
#include "zol2_version.h"

namespace zol2sym::distributed {
namespace {

constexpr int refusal_tag = 7;
constexpr int32_t idle_poll_ms = 50;  // pause between two looks of a rank that only waits
constexpr int text_capacity = 1024;  // bytes of a refusal's text

// A refusal as it travels to rank 0.
struct Refusal {
  int32_t status;        // int32: exit status of every rank
  int32_t writing_file;  // int32: file being written when it happened, -1 when not writing
  int32_t opened;        // int32: 1 when that file's "Writing" line was printed
  char text[text_capacity];  // char[1024]: the message, NUL-terminated
  char explanation[explanation_capacity];  // char[2048]: its form for standard error, NUL-terminated
};

Ranks here;                                   // this process among the ranks
Refusal pending{};                            // this rank's refusal, when refused
bool refused = false;                         // bool: this rank refused since the last checkpoint
const WriteProgress* writing = nullptr;       // where the writing stands, while it runs
const RunParameters* writing_run = nullptr;   // the run whose files are written
int32_t lines_from = 0;                       // int32: first file whose "Writing" line rank 0 has not printed

// Ends MPI if a path that ends the process left it running (every rank takes the same path).
void finalize_at_exit() {
  int initialized = 0;
  int finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (initialized != 0 && finalized == 0) MPI_Finalize();
}

void take_refusal(const char* text, const char* explanation) { refuse(here, text, explanation, exit_refused); }

// True when argv holds only the word given.
bool only_word(int argc, char** argv, const char* word) { return argc == 2 && std::strcmp(argv[1], word) == 0; }

}  // namespace

Ranks start_ranks(int& argc, char**& argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  std::atexit(finalize_at_exit);
  int rank = 0;
  int count = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &count);
  here.rank = rank;
  here.count = count;
  set_message_source({"ZOL2_SYMMETRIZATION_MPI",
                      "mpiexec -n K ZOL2_SYMMETRIZATION_MPI prefix n_procs n_threads hyper_threading", rank == 0});
  // A launcher of another MPI started this task alone: stop before anything is printed or written.
  refuse_lone_task_of_many(count);
  // One console text per job: rank 0's. The others' refusals reach it through the checkpoints.
  if (rank != 0 && !platform::discard_standard_output()) {
    std::fprintf(stderr, "ZOL2_SYMMETRIZATION_MPI: rank %d cannot silence its standard output\n", rank);
  }
  if (only_word(argc, argv, "--help") || only_word(argc, argv, "-h")) {
    if (rank == 0) print_usage();
    std::exit(0);
  }
  if (only_word(argc, argv, "--version")) {
    if (rank == 0) std::printf("ZOL2_SYMMETRIZATION_MPI %s\n%s", ZOL2_VERSION_TEXT, ZOL2_COPYRIGHT_NOTICE);
    std::fflush(stdout);
    std::exit(0);
  }
  set_refusal_handler(take_refusal);
  return here;
}

void follow_writing(const RunParameters* run, const WriteProgress* progress, int32_t first_unprinted) {
  writing_run = run;
  writing = progress;
  lines_from = first_unprinted;
}

void print_writing_lines(const RunParameters& run, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) {
    char name[name_capacity];
    scratch_file_name(run, "_sym", i, name);
    std::printf("Writing %s...\n", name);
  }
  std::fflush(stdout);
}

void refuse(const Ranks& ranks, const char* text, const char* explanation, int status) {
  pending.status = status;
  pending.writing_file = writing != nullptr ? writing->file : -1;
  pending.opened = writing != nullptr && writing->opened ? 1 : 0;
  std::snprintf(pending.text, sizeof pending.text, "%s", text);
  std::snprintf(pending.explanation, sizeof pending.explanation, "%s", explanation);
  refused = true;
  checkpoint(ranks);
  std::abort();  // checkpoint never returns after a refusal
}

void refuse_explained(const Ranks& ranks, const char* text, const char* reason, int status) {
  char explanation[explanation_capacity];
  explain(text, reason, nullptr, explanation);
  refuse(ranks, text, explanation, status);
}

void refuse_on_stderr(const Ranks& ranks, const char* text, const char* reason, const char* hint) {
  char explanation[explanation_capacity];
  explain(text, reason, hint, explanation);
  refuse(ranks, "", explanation, exit_refused);
}

void wait_for_every_rank() {
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  int done = 0;
  MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  while (done == 0) {
    platform::pause_ms(idle_poll_ms);
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  }
}

void checkpoint(const Ranks& ranks) {
  const int mine = refused ? ranks.rank : ranks.count;
  int first = ranks.count;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == ranks.count) return;
  Refusal shown{};
  if (first == ranks.rank) shown = pending;
  if (first != 0) {
    if (ranks.rank == first) MPI_Send(&pending, sizeof pending, MPI_BYTE, 0, refusal_tag, MPI_COMM_WORLD);
    if (ranks.rank == 0) {
      MPI_Recv(&shown, sizeof shown, MPI_BYTE, first, refusal_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
  }
  // Every rank learns the status from rank 0's copy.
  MPI_Bcast(&shown, sizeof shown, MPI_BYTE, 0, MPI_COMM_WORLD);
  if (ranks.rank == 0) {
    // A write refused on another rank: the files before it were written, by the ranks in order.
    if (first != 0 && shown.writing_file >= 0 && writing_run != nullptr) {
      print_writing_lines(*writing_run, lines_from, shown.writing_file + shown.opened);
    }
    shown.text[text_capacity - 1] = '\0';
    std::fputs(shown.text, stdout);
    std::fflush(stdout);
    shown.explanation[explanation_capacity - 1] = '\0';
    std::fputs(shown.explanation, stderr);
    std::fflush(stderr);
  }
  MPI_Finalize();
  std::exit(shown.status);
}

}  // namespace zol2sym::distributed
