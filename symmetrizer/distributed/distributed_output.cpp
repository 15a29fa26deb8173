// Output of a distributed run: each rank writes its own symmetrized files, rank 0 prints every
// file's "Writing" line in file order, and writes the completion marker only once every rank has
// said that its files are written and closed.
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {

void write_distributed_output(const RunParameters& run, const Ranks& ranks, const Ownership& ownership,
                              const Matrix& matrix) {
  // As in one process, no file is opened while any row holds a number that is not finite, nor
  // before the staging buffer is there: a rank that cannot have it stops every rank before any
  // writes, and rank 0 prints only the message.
  check_finite_results(matrix);
  checkpoint(ranks);
  auto chunk_buffer = allocate_array<char>(chunk_bytes, "chunk_buffer");
  checkpoint(ranks);

  WriteProgress progress;
  follow_writing(&run, &progress, ownership.file_begin[1]);
  write_checked_files(run, matrix, chunk_buffer.get(), &progress);
  checkpoint(ranks);
  follow_writing(nullptr, nullptr, 0);
  // Rank 0 printed its own files' lines as it wrote them; the other ranks' files follow in order.
  if (ranks.rank == 0) print_writing_lines(run, ownership.file_begin[1], run.n_procs);
}

}  // namespace zol2sym::distributed
