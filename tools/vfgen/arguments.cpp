// Command line of vfgen: a mode word, then "--name value" pairs. Every value is checked in full;
// anything wrong ends the process with status 2 and the usage. --help or -h, first or in place of
// an option, prints the help instead.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vfgen.h"

namespace vfgen {
namespace {

// A decimal integer between low and high, the whole text.
int64_t integer_value(const char* name, const char* text, int64_t low, int64_t high) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
    usage_error("vfgen: %s must be an integer from %lld to %lld, not \"%s\"\n", name, static_cast<long long>(low),
                static_cast<long long>(high), text);
  }
  return value;
}

// A finite decimal number within [low, high], the whole text; up to the first stop character
// when stop is given, with end set after it.
double real_value(const char* name, const char* text, double low, double high, char stop = '\0',
                  const char** end_out = nullptr) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != stop || errno != 0 || !std::isfinite(value) || value < low || value > high) {
    usage_error("vfgen: %s must be a number from %g to %g in \"%s\"\n", name, low, high, text);
  }
  if (end_out != nullptr) *end_out = end + (stop != '\0' ? 1 : 0);
  return value;
}

// Splits "AxBxC" into its three parts; fatal usage error naming option when it has another form.
void split_triple(const char* option, const char* text, char (&parts)[3][64]) {
  const char* at = text;
  for (int e = 0; e < 3; ++e) {
    const char* stop = e < 2 ? std::strchr(at, 'x') : at + std::strlen(at);
    if (stop == nullptr || stop - at <= 0 || stop - at >= static_cast<long>(sizeof parts[e])) {
      usage_error("vfgen: %s needs three values joined by x, not \"%s\"\n", option, text);
    }
    std::memcpy(parts[e], at, static_cast<size_t>(stop - at));
    parts[e][stop - at] = '\0';
    at = stop + (e < 2 ? 1 : 0);
  }
}

// Three edge lengths "AxBxC", each positive.
void size_triple(const char* text, double (&size)[3]) {
  char parts[3][64];
  split_triple("--size", text, parts);
  for (int e = 0; e < 3; ++e) {
    size[e] = real_value("--size", parts[e], 0.0, 1e12);
    if (!(size[e] > 0.0)) usage_error("vfgen: --size needs three positive edge lengths, not \"%s\"\n", text);
  }
}

// Three patch counts "NXxNYxNZ", each from 1 to max_divisions.
void division_triple(const char* text, int32_t (&divisions)[3]) {
  char parts[3][64];
  split_triple("--patches-per-edge", text, parts);
  for (int e = 0; e < 3; ++e) {
    divisions[e] = static_cast<int32_t>(integer_value("--patches-per-edge", parts[e], 1, max_divisions));
  }
}

// Grid line of a coordinate of the opening, which must lie on a patch boundary.
int32_t grid_line(const char* what, double coordinate, double length, int32_t divisions, int32_t face) {
  const double width = length / divisions;
  const double line = std::nearbyint(coordinate / width);
  if (std::fabs(line * width - coordinate) > 1e-9 * length) {
    usage_error("vfgen: opening edge %s = %g is not on a patch boundary of face %d (patches %g wide)\n", what,
                coordinate, face, width);
  }
  return static_cast<int32_t>(line);
}

// The opening "FACE:U0,V0,U1,V1", snapped to the face's patch grid.
Opening read_opening(const char* text, const BoxCase& box) {
  const char* at = text;
  if (at[0] < '0' || at[0] > '5' || at[1] != ':') {
    usage_error("vfgen: --opening needs FACE:U0,V0,U1,V1 with a face from 0 to 5, not \"%s\"\n", text);
  }
  const int32_t f = at[0] - '0';
  at += 2;
  int32_t u = 0, v = 0;
  face_axes(f, u, v);
  const double u0 = real_value("--opening U0", at, 0.0, box.size[u], ',', &at);
  const double v0 = real_value("--opening V0", at, 0.0, box.size[v], ',', &at);
  const double u1 = real_value("--opening U1", at, 0.0, box.size[u], ',', &at);
  const double v1 = real_value("--opening V1", at, 0.0, box.size[v]);
  Opening opening{};
  opening.face = f;
  opening.first[0] = grid_line("U0", u0, box.size[u], box.divisions[u], f);
  opening.first[1] = grid_line("V0", v0, box.size[v], box.divisions[v], f);
  opening.end[0] = grid_line("U1", u1, box.size[u], box.divisions[u], f);
  opening.end[1] = grid_line("V1", v1, box.size[v], box.divisions[v], f);
  if (opening.first[0] >= opening.end[0] || opening.first[1] >= opening.end[1]) {
    usage_error("vfgen: --opening needs U0 < U1 and V0 < V1, each at least one patch apart, in \"%s\"\n", text);
  }
  return opening;
}

// True when openings a and b share a patch.
bool overlap(const Opening& a, const Opening& b) {
  return a.face == b.face && a.first[0] < b.end[0] && b.first[0] < a.end[0] && a.first[1] < b.end[1] &&
         b.first[1] < a.end[1];
}

// Copies a prefix and checks that the longest file name built from it fits.
void read_prefix(const char* option, const char* text, int32_t files, char (&prefix)[name_capacity]) {
  char longest[name_capacity + 64];
  const int length = std::snprintf(longest, sizeof longest, "%s_rcp_%d.scratch", text, files - 1);
  const size_t area_length = std::strlen(text) + std::strlen("_area_0.scratch");
  if (text[0] == '\0' || length < 0 || length >= name_capacity || area_length >= name_capacity) {
    usage_error("vfgen: %s must be a non-empty prefix whose file names fit in %d characters\n", option,
                name_capacity - 1);
  }
  std::memcpy(prefix, text, std::strlen(text) + 1);
}

BoxCase default_box() {
  BoxCase box{};
  for (int e = 0; e < 3; ++e) {
    box.size[e] = 1.0;
    box.divisions[e] = 8;
  }
  box.opening_count = 0;
  box.rays = 1000;
  box.lost = 0.0;
  box.seed = 1;
  box.threads = 2;
  return box;
}

RandomCase default_random() {
  RandomCase random{};
  random.nrows = 0;
  random.per_row = 20;
  random.locality = Locality::random;
  random.seed = 1;
  random.perturbation = 0.0;
  return random;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

Options read_command_line(int argc, char** argv) {
  if (argc >= 2 && (is(argv[1], "--help") || is(argv[1], "-h"))) print_help();
  if (argc >= 2 && is(argv[1], "--version")) print_version();
  if (argc < 2 || (!is(argv[1], "box") && !is(argv[1], "random"))) {
    usage_error("vfgen: the first argument must be the mode, box or random\n");
  }
  Options options{};
  options.mode = is(argv[1], "box") ? Mode::box : Mode::random;
  options.box = default_box();
  options.random = default_random();
  options.files = 4;
  const bool box = options.mode == Mode::box;
  const char* prefix = nullptr;
  const char* exact = nullptr;
  const char* openings[max_openings] = {};
  int32_t opening_count = 0;
  bool patches_given = false, per_edge_given = false;

  for (int a = 2; a < argc; a += 2) {
    const char* name = argv[a];
    if (is(name, "--help") || is(name, "-h")) print_help();
    if (is(name, "--version")) print_version();
    if (a + 1 >= argc) usage_error("vfgen: %s needs a value\n", name);
    const char* value = argv[a + 1];
    if (is(name, "--prefix")) {
      prefix = value;
    } else if (is(name, "--seed")) {
      options.box.seed = options.random.seed = static_cast<uint64_t>(integer_value(name, value, 0, INT64_MAX));
    } else if (is(name, "--files")) {
      options.files = static_cast<int32_t>(integer_value(name, value, 1, max_files));
    } else if (box && is(name, "--size")) {
      size_triple(value, options.box.size);
    } else if (box && is(name, "--patches")) {
      const int32_t n = static_cast<int32_t>(integer_value(name, value, 1, max_divisions));
      for (int e = 0; e < 3; ++e) options.box.divisions[e] = n;
      patches_given = true;
    } else if (box && is(name, "--patches-per-edge")) {
      division_triple(value, options.box.divisions);
      per_edge_given = true;
    } else if (box && is(name, "--opening")) {
      if (opening_count == max_openings) usage_error("vfgen: at most %d openings\n", max_openings);
      openings[opening_count++] = value;
    } else if (box && is(name, "--rays")) {
      options.box.rays = static_cast<int32_t>(integer_value(name, value, 1, INT32_MAX));
    } else if (box && is(name, "--lost")) {
      options.box.lost = real_value(name, value, 0.0, 0.5);
    } else if (box && is(name, "--threads")) {
      options.box.threads = static_cast<int32_t>(integer_value(name, value, 1, max_threads));
    } else if (box && is(name, "--exact")) {
      exact = value;
    } else if (!box && is(name, "--rows")) {
      options.random.nrows = static_cast<int32_t>(integer_value(name, value, 1, INT32_MAX - 1));
    } else if (!box && is(name, "--per-row")) {
      options.random.per_row = static_cast<int32_t>(integer_value(name, value, 1, max_row_entries / 2));
    } else if (!box && is(name, "--locality")) {
      if (is(value, "random")) {
        options.random.locality = Locality::random;
      } else if (is(value, "banded")) {
        options.random.locality = Locality::banded;
      } else {
        usage_error("vfgen: --locality must be random or banded, not \"%s\"\n", value);
      }
    } else if (!box && is(name, "--perturbation")) {
      options.random.perturbation = real_value(name, value, 0.0, 0.5);
      if (!(options.random.perturbation < 0.5)) usage_error("vfgen: --perturbation must be below 0.5\n");
    } else {
      usage_error("vfgen: %s is not an option of %s mode\n", name, argv[1]);
    }
  }

  if (prefix == nullptr) usage_error("vfgen: --prefix is required\n");
  read_prefix("--prefix", prefix, options.files, options.prefix);
  if (box) {
    if (patches_given && per_edge_given) usage_error("vfgen: give --patches or --patches-per-edge, not both\n");
    for (int32_t k = 0; k < opening_count; ++k) {
      options.box.openings[k] = read_opening(openings[k], options.box);
      for (int32_t j = 0; j < k; ++j) {
        if (overlap(options.box.openings[j], options.box.openings[k])) {
          usage_error("vfgen: --opening %s overlaps --opening %s\n", openings[k], openings[j]);
        }
      }
    }
    options.box.opening_count = opening_count;
    if (exact != nullptr) {
      read_prefix("--exact", exact, options.files, options.exact_prefix);
      if (is(options.exact_prefix, options.prefix)) usage_error("vfgen: --exact must differ from --prefix\n");
    }
  } else {
    if (options.random.nrows == 0) usage_error("vfgen: --rows is required\n");
    prepare_random_case(options.random);
  }
  return options;
}

}  // namespace vfgen
