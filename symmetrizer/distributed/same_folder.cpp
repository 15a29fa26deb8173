// The folder check at the start: every rank must see the prefix's folder itself, not a copy of
// its own (a node-local folder, or one not mounted on every node). A rank with a copy would read
// the same inputs and compute as ever, then write its symmetrized files where rank 0 never sees
// them, and rank 0 would write the marker beside files that are missing or stale. The area file,
// which every rank opens, tells: a copy has at least another time of its last change.
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

constexpr int message_capacity = 1024;  // bytes of the refusal's text or hint: a name and words

// True when two views show one file: the same size, time of the last write and of the last change.
bool same_file(const FileView& a, const FileView& b) {
  return a.size == b.size && a.modified_s == b.modified_s && a.modified_ns == b.modified_ns &&
         a.changed_s == b.changed_s && a.changed_ns == b.changed_ns;
}

}  // namespace

void check_same_folder(const RunParameters& run, const Ranks& ranks) {
  char name[name_capacity];
  scratch_file_name(run, "_area", 0, name);
  const FileView mine = view_file(name);
  FileView first = mine;
  MPI_Bcast(&first, sizeof first, MPI_BYTE, 0, MPI_COMM_WORLD);
  // When rank 0 cannot open the file, the reading refuses it as one process does.
  if (ranks.rank != 0 && first.found != 0) {
    char hint[message_capacity];
    std::snprintf(hint, sizeof hint,
                  "rank %d does not see the area file that rank 0 sees: the prefix must name a folder that every "
                  "rank shares, and rank %d's is another (a node-local folder, or one not mounted on every node)",
                  ranks.rank, ranks.rank);
    if (mine.found == 0) fatal_hinted(system_reason(mine.error), hint, "cannot open %s for read\n", name);
    if (!same_file(mine, first)) {
      char seen[view_text_capacity];
      char expected[view_text_capacity];
      describe_view(mine, false, seen);
      describe_view(first, false, expected);
      char text[message_capacity];
      std::snprintf(text, sizeof text, "rank %d sees another %s than rank 0 (%s, against %s)\n", ranks.rank, name,
                    seen, expected);
      std::snprintf(hint, sizeof hint,
                    "the prefix must name a folder that every rank shares, and rank %d's is another (a node-local "
                    "folder, or one not mounted on every node); nothing is written",
                    ranks.rank);
      refuse_on_stderr(ranks, text, nullptr, hint);
    }
  }
  checkpoint(ranks);
}

}  // namespace zol2sym::distributed
