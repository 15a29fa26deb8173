// The check before the marker: rank 0 must see every symmetrized file as the rank that wrote it
// left it. The marker tells the solver that the output is complete; where a rank wrote into a folder
// that rank 0 does not see (one that is not shared), rank 0's folder holds the file missing, or an
// earlier run's, and the marker must not be written. Each writer looks at its own files once they
// are closed and sends rank 0 their size and time of the last write; rank 0 opens each and compares.
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

constexpr int message_capacity = 1024;  // bytes of the refusal's text or hint: a name and words

// Rank 0: refuses the run, naming file i, when it does not see the file as rank writer, which wrote
// it, described it.
void compare_view(const RunParameters& run, const Ranks& ranks, int32_t i, int32_t writer, const FileView& written) {
  char name[name_capacity];
  scratch_file_name(run, "_sym", i, name);
  const FileView seen = view_file(name);
  if (seen.found != 0 && seen.size == written.size && seen.modified_s == written.modified_s &&
      seen.modified_ns == written.modified_ns) {
    return;
  }
  char hint[message_capacity];
  std::snprintf(hint, sizeof hint,
                "the prefix must name a folder that every rank shares: rank %d wrote into another (a node-local "
                "folder, or one not mounted on every node); no completion marker is written",
                writer);
  char text[message_capacity];
  if (written.found == 0) {
    std::snprintf(text, sizeof text, "rank %d cannot open %s, which it wrote\n", writer, name);
    refuse_on_stderr(ranks, text, system_reason(written.error), nullptr);
  }
  char wrote[view_text_capacity];
  describe_view(written, true, wrote);
  if (seen.found == 0) {
    std::snprintf(text, sizeof text, "rank 0 cannot open %s, which rank %d wrote (%s)\n", name, writer, wrote);
    refuse_on_stderr(ranks, text, system_reason(seen.error), hint);
  }
  char found[view_text_capacity];
  describe_view(seen, true, found);
  std::snprintf(text, sizeof text, "rank 0 sees %s as %s, but rank %d wrote it as %s\n", name, found, writer, wrote);
  refuse_on_stderr(ranks, text, nullptr, hint);
}

}  // namespace

void confirm_outputs_seen(const RunParameters& run, const Ranks& ranks, const Ownership& ownership) {
  const int32_t own_first = ownership.file_begin[ranks.rank];
  const int32_t own_count = ownership.file_begin[ranks.rank + 1] - own_first;
  auto written = allocate_array<FileView>(static_cast<uint64_t>(own_count), "written files", Pages::on_first_use);
  for (int32_t f = 0; f < own_count; ++f) {
    char name[name_capacity];
    scratch_file_name(run, "_sym", own_first + f, name);
    written[f] = view_file(name);
  }
  MPI_Datatype view_type = MPI_DATATYPE_NULL;
  MPI_Type_contiguous(static_cast<int>(sizeof(FileView)), MPI_BYTE, &view_type);
  MPI_Type_commit(&view_type);
  const bool root = ranks.rank == 0;
  const int32_t files = ownership.file_begin[ranks.count];
  const uint64_t held = root ? static_cast<uint64_t>(files) : 0;
  auto all = allocate_array<FileView>(held, "written files", Pages::on_first_use);
  auto counts = allocate_array<int>(static_cast<uint64_t>(ranks.count), "counts", Pages::on_first_use);
  auto displacements = allocate_array<int>(static_cast<uint64_t>(ranks.count), "displacements", Pages::on_first_use);
  for (int32_t r = 0; r < ranks.count; ++r) {
    counts[r] = ownership.file_begin[r + 1] - ownership.file_begin[r];
    displacements[r] = ownership.file_begin[r];
  }
  MPI_Gatherv(written.get(), own_count, view_type, all.get(), counts.get(), displacements.get(), view_type, 0,
              MPI_COMM_WORLD);
  MPI_Type_free(&view_type);
  if (root) {
    for (int32_t r = 0; r < ranks.count; ++r) {
      for (int32_t i = ownership.file_begin[r]; i < ownership.file_begin[r + 1]; ++i) compare_view(run, ranks, i, r, all[i]);
    }
  }
  checkpoint(ranks);
}

}  // namespace zol2sym::distributed
