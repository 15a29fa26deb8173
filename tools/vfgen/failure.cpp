// Ending the process: the help with status 0, bad usage with status 2, failed input/output or
// memory with status 1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vfgen.h"
#include "zol2_version.h"

namespace vfgen {
namespace {

// The command line's forms, printed with every usage error and at the head of the help.
constexpr const char* usage_text =
    "Usage: vfgen box --prefix P [--size AxBxC] [--patches N | --patches-per-edge NXxNYxNZ]\n"
    "                 [--opening FACE:U0,V0,U1,V1]... [--rays R] [--lost FRACTION] [--seed S]\n"
    "                 [--files F] [--threads T] [--exact P2]\n"
    "       vfgen random --prefix P --rows N [--per-row K] [--locality random|banded] [--seed S]\n"
    "                 [--files F] [--perturbation FRACTION]\n";

}  // namespace

void usage_error(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "%s", usage_text);
  std::exit(2);
}

void print_version() {
  std::printf("vfgen %s\n%s", ZOL2_VERSION_TEXT, ZOL2_COPYRIGHT_NOTICE);
  std::exit(0);
}

void print_help() {
  std::printf("%s", usage_text);
  std::printf(
      "       vfgen --help | --version\n"
      "\n"
      "Writes a view-factor case for ZOL2_SYMMETRIZATION as a solver leaves it: P_area_0.scratch and\n"
      "P_rcp_<i>.scratch, i = 0 to F - 1. The folder of P (and of P2) must exist: vfgen creates no\n"
      "folders, and ends with status 1 before any work when one is missing.\n"
      "\n"
      "box: the view factors of a box with edges A, B, C along x, y, z, by ray casting.\n"
      "  --size AxBxC                 edge lengths (default 1x1x1)\n"
      "  --patches N                  N patches along every edge (default 8)\n"
      "  --patches-per-edge NXxNYxNZ  patches along the x, y and z edges\n"
      "  --opening FACE:U0,V0,U1,V1   opens the rectangle U0 <= u <= U1, V0 <= v <= V1 of a face\n"
      "                               (0: x = 0, 1: x = A, 2: y = 0, 3: y = B, 4: z = 0, 5: z = C; u and v\n"
      "                               are the face's other two axes in x, y, z order). U0 to V1 are\n"
      "                               lengths along the face's edges in the units of --size, from 0 to\n"
      "                               the edge's length, not fractions of the face; the opening's edges\n"
      "                               lie on patch boundaries. Give it up to %d times, on any faces;\n"
      "                               openings may touch but not overlap. Open patches are not rows:\n"
      "                               the view towards them is the rows' extra term.\n"
      "  --rays R                     rays from every closed patch (default 1000)\n"
      "  --lost FRACTION              chance, 0 to 0.5, that a ray is lost and counts nowhere (default 0)\n"
      "  --threads T                  ray-casting threads, 1 to %d (default 2); the output does not\n"
      "                               depend on it\n"
      "  --exact P2                   also writes the exact view factors of the same patches under P2\n"
      "random: a large structurally symmetric matrix with view-factor-like values, for benchmarks.\n"
      "  --rows N                     rows (required)\n"
      "  --per-row K                  mean entries per row (default 20)\n"
      "  --locality random|banded     rows' neighbours renumbered at random, or a band (default random)\n"
      "  --perturbation FRACTION      scales every value and area by up to 1 +- FRACTION, below 0.5\n"
      "                               (default 0)\n"
      "both:\n"
      "  --prefix P                   prefix of the files written (required)\n"
      "  --seed S                     seed of every random choice (default 1)\n"
      "  --files F                    reciprocity files, 1 to %d, rows split unevenly (default 4)\n"
      "\n"
      "Prints one summary line on standard output and, during long steps, a percent line on standard\n"
      "error every 2 seconds. Exit status: 0 when done, 2 on bad usage (with the usage on standard\n"
      "error), 1 when a folder is missing, a file cannot be written or memory runs out.\n",
      max_openings, max_threads, max_files);
  std::exit(0);
}

void fatal(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::exit(1);
}

}  // namespace vfgen
