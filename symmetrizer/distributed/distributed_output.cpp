// Output of a distributed run: each rank writes its own symmetrized files, rank 0 prints every
// file's "Writing" line in file order, and writes the completion marker only once every rank has
// said that its files are written and closed.
#include <cerrno>
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

constexpr int open_check_tag = 11;

// Opens this rank's symmetrized files in file order, each for appending, which creates a missing
// file and leaves an existing one as it was, and closes it again; returns the global index of the
// first that cannot be opened, or -1, with the system's error number in error.
int32_t first_unopenable_output(const RunParameters& run, const Matrix& matrix, int& error) {
  for (int32_t f = 0; f < matrix.n_procs; ++f) {
    char name[name_capacity];
    scratch_file_name(run, "_sym", matrix.first_file + f, name);
    errno = 0;
    std::FILE* file = std::fopen(name, "ab");
    error = errno;
    if (file == nullptr) return matrix.first_file + f;
    std::fclose(file);
  }
  return -1;
}

// Checks, before any rank writes, that every symmetrized file can be opened; the first that cannot
// ends every rank with the message of one process. The ranks check in rank order, each once the
// ranks before it found all theirs, so that no file above that one is touched.
void check_outputs_open(const RunParameters& run, const Ranks& ranks, const Matrix& matrix) {
  int32_t go_on = 1;
  if (ranks.rank > 0) MPI_Recv(&go_on, 1, MPI_INT32_T, ranks.rank - 1, open_check_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  int error = 0;
  const int32_t failed = go_on != 0 ? first_unopenable_output(run, matrix, error) : -1;
  const int32_t passed = go_on != 0 && failed < 0 ? 1 : 0;
  if (ranks.rank + 1 < ranks.count) MPI_Send(&passed, 1, MPI_INT32_T, ranks.rank + 1, open_check_tag, MPI_COMM_WORLD);
  if (failed >= 0) {
    char name[name_capacity];
    scratch_file_name(run, "_sym", failed, name);
    fatal_because(system_reason(error), "cannot open %s for write\n", name);
  }
  checkpoint(ranks);
}

}  // namespace

void write_distributed_output(const RunParameters& run, const Ranks& ranks, const Ownership& ownership,
                              Matrix& matrix, const double* totals) {
  // As in one process, no file is opened while any row holds a number that is not finite, nor
  // before the staging buffer is there: a rank that cannot have it stops every rank before any
  // writes, and rank 0 prints only the message.
  check_finite_results(matrix, run.n_threads, totals);
  checkpoint(ranks);
  auto chunk_buffer = allocate_array<char>(chunk_bytes, "chunk_buffer");
  checkpoint(ranks);
  check_outputs_open(run, ranks, matrix);

  WriteProgress progress;
  follow_writing(&run, &progress, ownership.file_begin[1]);
  write_checked_files(run, matrix, chunk_buffer.get(), &progress, WrittenEntries::returned);
  checkpoint(ranks);
  follow_writing(nullptr, nullptr, 0);
  // Rank 0 printed its own files' lines as it wrote them; the other ranks' files follow in order.
  if (ranks.rank == 0) print_writing_lines(run, ownership.file_begin[1], run.n_procs);
}

}  // namespace zol2sym::distributed
