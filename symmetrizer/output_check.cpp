// Output that could not be written, seen at the start. The symmetrized files and the marker are
// opened only after the computation, which may take minutes; a folder at a file's name, or a
// folder that is missing or read-only, shows already in the file system's entries. Nothing is
// created, opened or changed here, and the run goes on as it would: the files are still opened
// after the computation, where the same fault ends the run. The operator only learns of it at once.
#include <cerrno>
#include <cstdio>

#include "platform.h"
#include "symmetrizer.h"

namespace zol2sym {
namespace {

// What to do, before the files are written, about an output file that cannot be written for the
// reason error.
const char* remedy(int error) {
  switch (error) {
    case EISDIR:
      return "remove or rename the folder at its name";
    case ENOENT:
      return "create the folder it goes into";
    case ENOTDIR:
      return "make its path lead through folders only";
    case EACCES:
    case EPERM:
      return "let this user write it and its folder";
    case EROFS:
      return "make its file system writable";
    default:
      return "make it writable";
  }
}

}  // namespace

void warn_of_unwritable_outputs(const RunParameters& run) {
  const int32_t present = first_missing_file(run, 0, run.n_procs);
  // The marker (index -1) counts only when the run can get as far as writing it.
  const int32_t last = present == run.n_procs ? present : present - 1;
  char first[name_capacity] = "";
  int first_error = 0;
  bool first_is_marker = false;
  int32_t more = 0;
  for (int32_t i = 0; i <= last; ++i) {
    char name[name_capacity];
    scratch_file_name(run, "_sym", i < present ? i : -1, name);
    const int error = platform::write_access_fault(name);
    if (error == 0) continue;
    if (first_error != 0) {
      ++more;
      continue;
    }
    std::snprintf(first, sizeof first, "%s", name);
    first_error = error;
    first_is_marker = i == present;
  }
  if (first_error == 0) return;
  char others[64] = "";
  if (more > 0) std::snprintf(others, sizeof others, " (nor can %d more output file%s)", more, more > 1 ? "s" : "");
  if (first_is_marker) {
    warn("%s cannot be written: %s%s; the run goes on, but writes the completion marker only after the "
         "computation, and then retries it every second until it can: %s before then\n",
         first, system_reason(first_error), others, remedy(first_error));
  } else {
    warn("%s cannot be written: %s%s; the run goes on, but writes its files only after the computation, where "
         "this ends it with status 1: %s before then, or stop the run and start it with a prefix that can be "
         "written\n",
         first, system_reason(first_error), others, remedy(first_error));
  }
}

}  // namespace zol2sym
