// make_case: writes a view-factor case for ZOL2_SYMMETRIZATION, as a solver would leave it.
//
//   make_case prefix rows band files seed perturbation
//   make_case --help
//
// Row i sees the rows within band of it. Exchange areas s_ij = s_ji < 0 come from a hash of the
// pair, part of each row's view leaves through an opening (the extra term), and the areas close
// every row. With a perturbation p > 0 each stored value and each area is then scaled by a factor
// within 1 +- p, as the statistical error of ray casting would leave them. The rows are split over
// the files in uneven contiguous ranges. Memory use is independent of the case's size.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A well-mixed 64-bit hash.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// A number in [0, 1) from a hash of (a, b, salt).
double unit(uint64_t a, uint64_t b, uint64_t salt) {
  return static_cast<double>(mix(a * 0x9e3779b97f4a7c15ull ^ mix(b + salt * 0x632be59bd9b4e019ull)) >> 11) * 0x1.0p-53;
}

struct Case {
  int32_t rows;
  int32_t band;
  uint64_t seed;
  double perturbation;
};

// Exact exchange area of the pair (i, j), the same from both sides.
double exchange(int32_t i, int32_t j) {
  const int32_t low = i < j ? i : j;
  const int32_t high = i < j ? j : i;
  return -(0.05 + unit(static_cast<uint64_t>(low), static_cast<uint64_t>(high), 1));
}

// Stored value of entry (i, j): the exchange area with this direction's own error.
double stored(const Case& c, int32_t i, int32_t j) {
  const double v = exchange(i, j);
  if (c.perturbation == 0.0) return v;
  return v * (1.0 + c.perturbation * (2.0 * unit(static_cast<uint64_t>(i), static_cast<uint64_t>(j), c.seed + 7) - 1.0));
}

int32_t first_column(const Case& c, int32_t i) { return i - c.band < 0 ? 0 : i - c.band; }
int32_t last_column(const Case& c, int32_t i) { return i + c.band > c.rows - 1 ? c.rows - 1 : i + c.band; }
uint64_t row_length(const Case& c, int32_t i) { return static_cast<uint64_t>(last_column(c, i) - first_column(c, i)); }

// The exact extra term and area of row i.
void row_totals(const Case& c, int32_t i, double& extra, double& area) {
  double sum = 0.0;
  for (int32_t j = first_column(c, i); j <= last_column(c, i); ++j) {
    if (j != i) sum += exchange(i, j);
  }
  extra = (0.1 + 0.2 * unit(static_cast<uint64_t>(i), 0, 3)) * sum;
  area = -extra - sum;
}

double stored_area(const Case& c, int32_t i, double area) {
  if (c.perturbation == 0.0) return area;
  return area * (1.0 + c.perturbation * (2.0 * unit(static_cast<uint64_t>(i), 1, c.seed + 11) - 1.0));
}

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "make_case: cannot %s %s\n", what, name);
  std::exit(1);
}

void write_or_fail(const void* data, size_t size, size_t count, std::FILE* file, const char* name) {
  if (std::fwrite(data, size, count, file) != count) fail("write", name);
}

void write_area_file(const Case& c, const char* prefix) {
  char name[4096];
  std::snprintf(name, sizeof name, "%s_area_0.scratch", prefix);
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) fail("create", name);
  write_or_fail(&c.rows, sizeof c.rows, 1, file, name);
  for (int32_t i = 0; i < c.rows; ++i) {
    double extra = 0.0, area = 0.0;
    row_totals(c, i, extra, area);
    const double value = stored_area(c, i, area);
    write_or_fail(&value, sizeof value, 1, file, name);
  }
  if (std::fclose(file) != 0) fail("close", name);
}

void write_reciprocity_file(const Case& c, const char* prefix, int32_t index, int32_t first, int32_t last) {
  char name[4096];
  std::snprintf(name, sizeof name, "%s_rcp_%d.scratch", prefix, index);
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) fail("create", name);
  const int32_t rows = last - first;
  write_or_fail(&rows, sizeof rows, 1, file, name);
  uint64_t pointer = 0;
  write_or_fail(&pointer, sizeof pointer, 1, file, name);
  for (int32_t i = first; i < last; ++i) {
    pointer += row_length(c, i);
    write_or_fail(&pointer, sizeof pointer, 1, file, name);
  }
  for (int32_t i = first; i < last; ++i) {
    double extra = 0.0, area = 0.0;
    row_totals(c, i, extra, area);
    write_or_fail(&extra, sizeof extra, 1, file, name);
  }
  const auto columns = std::make_unique<int32_t[]>(2 * static_cast<size_t>(c.band) + 1);
  const auto values = std::make_unique<double[]>(2 * static_cast<size_t>(c.band) + 1);
  for (int32_t i = first; i < last; ++i) {
    size_t n = 0;
    for (int32_t j = first_column(c, i); j <= last_column(c, i); ++j) {
      if (j == i) continue;
      columns[n] = j;
      values[n] = stored(c, i, j);
      ++n;
    }
    write_or_fail(columns.get(), sizeof(int32_t), n, file, name);
    write_or_fail(values.get(), sizeof(double), n, file, name);
  }
  if (std::fclose(file) != 0) fail("close", name);
}

// Prints the help on standard output.
void print_help() {
  std::printf(
      "Usage: make_case prefix rows band files seed perturbation\n"
      "       make_case --help\n"
      "\n"
      "Writes a banded view-factor case for ZOL2_SYMMETRIZATION as a solver leaves it:\n"
      "prefix_area_0.scratch and prefix_rcp_<i>.scratch, i = 0 to files - 1. The folder of prefix must\n"
      "exist. Memory use does not depend on the case's size.\n"
      "\n"
      "  rows          rows of the matrix, 1 or more\n"
      "  band          row i sees the rows within band of it, 1 or more\n"
      "  files         reciprocity files, 1 or more; rows split in uneven contiguous ranges\n"
      "  seed          seed of the perturbation\n"
      "  perturbation  0 for a closed and reciprocal case; p in (0, 0.5) scales every stored value and\n"
      "                every area by a factor within 1 +- p\n"
      "\n"
      "Prints one summary line. Exit status: 0 when done, 2 on bad usage, 1 when a file cannot be\n"
      "written.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_help();
    return 0;
  }
  if (argc != 7) {
    std::fprintf(stderr, "Usage: make_case prefix rows band files seed perturbation\n");
    return 2;
  }
  const Case c{std::atoi(argv[2]), std::atoi(argv[3]), std::strtoull(argv[5], nullptr, 10), std::atof(argv[6])};
  const int32_t files = std::atoi(argv[4]);
  if (c.rows < 1 || c.band < 1 || files < 1 || c.perturbation < 0.0 || c.perturbation >= 0.5) {
    std::fprintf(stderr, "make_case: rows, band and files must be positive, perturbation in [0, 0.5)\n");
    return 2;
  }
  write_area_file(c, argv[1]);
  // Uneven contiguous ranges: file k gets a share proportional to k + 1.
  const int64_t weights = static_cast<int64_t>(files) * (files + 1) / 2;
  int32_t first = 0;
  int64_t weight_so_far = 0;
  for (int32_t k = 0; k < files; ++k) {
    weight_so_far += k + 1;
    const int32_t last = k == files - 1 ? c.rows : static_cast<int32_t>(static_cast<int64_t>(c.rows) * weight_so_far / weights);
    write_reciprocity_file(c, argv[1], k, first, last);
    first = last;
  }
  uint64_t entries = 0;
  for (int32_t i = 0; i < c.rows; ++i) entries += row_length(c, i);
  std::printf("make_case: %d rows, %" PRIu64 " entries in %d files under %s\n", c.rows, entries, files, argv[1]);
  return 0;
}
