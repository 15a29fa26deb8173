// vfgen: writes view-factor cases for ZOL2_SYMMETRIZATION.
//
//   vfgen box --prefix P [--size AxBxC] [--patches N | --patches-per-edge NXxNYxNZ]
//             [--opening FACE:U0,V0,U1,V1]... [--rays R] [--lost FRACTION] [--seed S] [--files F]
//             [--threads T] [--exact P2]
//   vfgen random --prefix P --rows N [--per-row K] [--locality random|banded] [--seed S]
//             [--files F] [--perturbation FRACTION]
//
//   vfgen --help
//
// The folders of the prefixes must exist. Prints a one-line summary on standard output and
// progress on standard error. Exit status 0, 2 on bad usage, 1 when a folder is missing, a file
// cannot be written or memory runs out.
#include <cinttypes>
#include <cstdio>

#include "vfgen.h"

using namespace vfgen;

// Box mode: ray-cast set, and the exact set beside it when asked for.
static void generate_box_case(const Options& options) {
  const BoxCase& box = options.box;
  const BoxPatches patches = number_patches(box);
  if (patches.nrows == 0) fatal("vfgen: the opening leaves no closed patch\n");
  const RayCounts counts = cast_rays(box, patches);
  const RowSource ray_cast{.kind = SetKind::ray_cast, .nrows = patches.nrows, .max_row_length = patches.nrows,
                          .box = &box, .patches = &patches, .counts = &counts, .tables = nullptr, .random = nullptr};
  const uint64_t entries = write_case_files(ray_cast, options.prefix, options.files);
  std::printf("vfgen box: %d rows, %" PRIu64 " entries in %d files under %s", patches.nrows, entries, options.files,
              options.prefix);
  if (options.exact_prefix[0] != '\0') {
    const ExactTables tables = build_exact_tables(box);
    const RowSource exact{.kind = SetKind::exact, .nrows = patches.nrows, .max_row_length = patches.nrows,
                           .box = &box, .patches = &patches, .counts = nullptr, .tables = &tables, .random = nullptr};
    const uint64_t exact_entries = write_case_files(exact, options.exact_prefix, options.files);
    std::printf("; exact: %" PRIu64 " entries under %s", exact_entries, options.exact_prefix);
  }
  std::printf("\n");
}

// Random mode: one set, streamed.
static void generate_random_case(const Options& options) {
  const RandomCase& random = options.random;
  const RowSource source{.kind = SetKind::random, .nrows = random.nrows, .max_row_length = 2 * random.per_row,
                        .box = nullptr, .patches = nullptr, .counts = nullptr, .tables = nullptr, .random = &random};
  const uint64_t entries = write_case_files(source, options.prefix, options.files);
  std::printf("vfgen random: %d rows, %" PRIu64 " entries in %d files under %s\n", random.nrows, entries,
              options.files, options.prefix);
}

int main(int argc, char** argv) {
  const Options& options = read_command_line(argc, argv);
  require_output_folder(options.prefix);
  if (options.mode == Mode::box && options.exact_prefix[0] != '\0') require_output_folder(options.exact_prefix);
  if (options.mode == Mode::box) {
    generate_box_case(options);
  } else {
    generate_random_case(options);
  }
  return 0;
}
