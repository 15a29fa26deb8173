// A completion marker left by an earlier run under the same prefix: the solver cannot tell it
// from this run's, and this program deletes no file, so the operator is told at the start.
#include <filesystem>
#include <system_error>

#include "symmetrizer.h"

namespace zol2sym {

void warn_of_earlier_marker(const RunParameters& run) {
  char name[name_capacity];
  scratch_file_name(run, "_sym", -1, name);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(name), error)) return;
  warn("%s, the completion marker of an earlier run, exists: it stays until this run writes its own (a failed "
       "run leaves it), and the solver would take it as this run's; remove it before the run\n",
       name);
}

}  // namespace zol2sym
