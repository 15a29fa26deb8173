// Command line: ZOL2_SYMMETRIZATION prefix n_procs n_threads hyper_threading.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "symmetrizer.h"
#include "zol2_version.h"

namespace zol2sym {

// Converts the argument called name as a decimal integer: leading blanks and a sign, digits up to
// the first other character, 0 without digits; values beyond 32 bits are held at the nearest
// limit. Warns when the text is not a whole number in that range, naming the value used.
static int32_t decimal_argument(const char* name, const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  const bool whole = end != text && *end == '\0';
  const int32_t used = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
  if (!whole) {
    warn("%s '%s' is not a whole number; %d is used\n", name, text, used);
  } else if (used != value || errno == ERANGE) {
    warn("%s '%s' is beyond the 32-bit range; %d is used\n", name, text, used);
  }
  return used;
}

// Says on standard error, when this process speaks, how many arguments a run takes, the usage
// and where the help is.
static void explain_argument_count(int argc) {
  const MessageSource& source = message_source();
  if (!source.speaks) return;
  std::fprintf(stderr, "%s: arg count is wrong: 4 arguments needed after the program name, %d given\n",
               source.program, argc - 1);
  std::fprintf(stderr, "Usage: %s\n", source.usage);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", source.program);
  std::fflush(stderr);
}

// Number of decimal digits of a non-negative value.
static int decimal_digits(int32_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void scratch_file_name(const RunParameters& run, const char* kind, int32_t index, char (&name)[name_capacity]) {
  const int length = index >= 0 ? std::snprintf(name, sizeof name, "%s%s_%d.scratch", run.prefix, kind, index)
                                 : std::snprintf(name, sizeof name, "%s%s.scratch", run.prefix, kind);
  // The argument check keeps every name within the buffer; this guards other callers.
  if (length < 0 || length >= name_capacity) fatal("file name for prefix %s is too long\n", run.prefix);
}

// Prints the usage on standard output and ends the process with status 0.
[[noreturn]] static void print_usage() {
  std::printf(
      "Usage: ZOL2_SYMMETRIZATION prefix n_procs n_threads hyper_threading\n"
      "       ZOL2_SYMMETRIZATION --help | -h | --version\n"
      "\n"
      "Makes the solver's sparse view-factor matrix closed and reciprocal and writes it back, one\n"
      "symmetrized file per reciprocity file, then the completion marker that the solver waits for.\n"
      "\n"
      "Arguments (numbers are decimal integers: leading blanks and a sign accepted, reading stops at\n"
      "the first other character, text without digits counts as 0; a number written otherwise, such\n"
      "as four or 2s, or beyond 32 bits, is warned of on standard error with the value used):\n"
      "  prefix           path prefix of every scratch file, used as given (it may hold a folder);\n"
      "                   every file name must fit in 255 characters\n"
      "  n_procs          reciprocity files to read and symmetrized files to write, 0 or more\n"
      "  n_threads        worker threads, 1 to 64\n"
      "  hyper_threading  0 when each core runs one hardware thread, anything else when it runs two\n"
      "\n"
      "Files (little-endian binary, no header; int32, uint64 and IEEE 754 double):\n"
      "  <prefix>_area_0.scratch   read: int32 count, then one double area per global row\n"
      "  <prefix>_rcp_<i>.scratch  read, i = 0 to n_procs-1: int32 R, R+1 uint64 row pointers,\n"
      "                            R double extra terms, then per row its int32 columns and double values\n"
      "  <prefix>_sym_<i>.scratch  written: the layout of _rcp_<i>, corrected values and extra terms\n"
      "  <prefix>_sym.scratch      written last: the completion marker, the double 100.0\n"
      "The program never deletes a file: remove an earlier run's marker before reusing a prefix (a\n"
      "marker found at the start is warned of on standard error, and stays).\n"
      "\n"
      "Messages: standard output carries the console text and the error messages. Standard error\n"
      "repeats each error after the program's name, with the system's reason where there is one and,\n"
      "when the prefix has another number of reciprocity files than n_procs, a line saying how many;\n"
      "it also warns of an affinity mask that names processors this machine does not have.\n"
      "\n"
      "Exit status:\n"
      "  0    the completion marker is written; a run that stops after 1000 iterations without\n"
      "       converging warns on standard error and otherwise ends as any other run\n"
      "  1    wrong arguments, an input file that is missing or breaks the layout, a row that sums\n"
      "       to zero, a missing partner (reciprocity error), a corrected matrix that holds a number\n"
      "       that is not finite, a worker that cannot start, a failed allocation, or a symmetrized\n"
      "       file that cannot be written; the message says which, and no marker is written\n"
      "  -1   the thread barrier cannot be created or destroyed (255 in a POSIX shell); nothing written\n"
      "\n"
      "Example: ZOL2_SYMMETRIZATION /scratch/run1 4 8 0\n");
  std::fflush(stdout);
  std::exit(0);
}

// Prints "ZOL2_SYMMETRIZATION <version>" and the copyright notice on standard output and ends the
// process with status 0.
[[noreturn]] static void print_version() {
  std::printf("ZOL2_SYMMETRIZATION %s\n%s", ZOL2_VERSION_TEXT, ZOL2_COPYRIGHT_NOTICE);
  std::fflush(stdout);
  std::exit(0);
}

RunParameters read_arguments(int argc, char** argv) {
  // A lone word is never a prefix with its three numbers, so these cannot mean a run.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) print_usage();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) print_version();
  if (argc != 5) {
    std::printf("ZOL2_SYMMETRIZATION: arg count is wrong - EXIT\n");
    for (int i = 0; i < argc; ++i) std::printf("arg %d argv[i] %s\n", i, argv[i]);
    std::fflush(stdout);
    explain_argument_count(argc);
    std::exit(1);
  }
  RunParameters run{};
  // The longest name built is the area file's or that of the highest-numbered per-process file.
  const size_t prefix_length = std::strlen(argv[1]);
  run.n_procs = decimal_argument("n_procs", argv[2]);
  run.n_threads = decimal_argument("n_threads", argv[3]);
  run.hyper_threading = decimal_argument("hyper_threading", argv[4]);
  if (run.n_threads < 1 || run.n_threads > max_threads) {
    fatal("ZOL2_SYMMETRIZATION: n_threads %d is outside 1 to %d - EXIT\n", run.n_threads, max_threads);
  }
  if (run.n_procs < 0) fatal("ZOL2_SYMMETRIZATION: n_procs %d is negative - EXIT\n", run.n_procs);
  const size_t area_suffix = std::strlen("_area_0.scratch");
  const size_t file_suffix = std::strlen("_rcp_.scratch") + decimal_digits(run.n_procs > 0 ? run.n_procs - 1 : 0);
  const size_t longest = prefix_length + (area_suffix > file_suffix ? area_suffix : file_suffix);
  if (longest > name_capacity - 1) {
    fatal("ZOL2_SYMMETRIZATION: prefix is too long, file names must fit in %d characters - EXIT\n",
          name_capacity - 1);
  }
  std::memcpy(run.prefix, argv[1], prefix_length + 1);
  return run;
}

}  // namespace zol2sym
