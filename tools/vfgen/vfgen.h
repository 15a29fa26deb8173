// vfgen: records, arrays and steps of the view-factor case generator.
//
// vfgen writes complete input sets for ZOL2_SYMMETRIZATION: an area file and one reciprocity file
// per solver process, with rows split over the files in uneven contiguous ranges.
//
//   box     a rectangular enclosure whose faces are divided into rectangular patches, optionally
//           with openings in its faces. View factors come from Monte Carlo ray casting, as a
//           solver computes them; the exact exchange areas of the same patches can be written
//           beside them as a second set, to score any run against the truth.
//   random  large structurally symmetric sparse matrices with view-factor-like values, streamed
//           to disk, for benchmarks.
//
// Stored as the solver stores them: values[i][j] = -A_i F_ij, row_extra[i] = -A_i F_i,open,
// area[i] = A_i; columns ascend in every row and every stored entry has its transposed partner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace vfgen {

constexpr int name_capacity = 4096;          // bytes of a file prefix or file name, NUL included
constexpr int32_t max_files = 10000;         // reciprocity files of one set
constexpr int32_t max_threads = 64;          // ray-casting threads
constexpr int32_t max_divisions = 10000;     // patches along one edge of the box
constexpr int32_t max_openings = 64;         // openings of one box
constexpr int32_t max_row_entries = 1398101; // longest row the symmetrizer moves through its buffer
constexpr double progress_interval_s = 2.0;  // seconds between two progress lines
constexpr int32_t feistel_rounds = 6;        // rounds of the random-locality permutation

enum class Mode { box, random };
enum class Locality { random, banded };
enum class SetKind { ray_cast, exact, random };

// A rectangle of whole patches of one face that is open: its patches are not rows, and the view
// towards them is the rows' extra term.
struct Opening {
  int32_t face;      // int32: face 0 to 5 that holds the opening
  int32_t first[2];  // int32[2]: first open patch along the face's u and v axes
  int32_t end[2];    // int32[2]: one past the last open patch along u and v
};

// A box case: the enclosure, its patches, the openings and the ray casting.
//
// Faces: 0 is x = 0, 1 is x = a, 2 is y = 0, 3 is y = b, 4 is z = 0, 5 is z = c. Face f has the
// normal axis f / 2; its in-plane axes u and v are the other two of x, y, z in that order. Patch
// (iu, iv) of a face covers [iu, iu + 1) x [iv, iv + 1) patch widths along u and v.
struct BoxCase {
  double size[3];                  // double[3]: edge lengths of the box along x, y and z
  int32_t divisions[3];            // int32[3]: patches along the x, y and z edges
  int32_t opening_count;           // int32: openings in use, 0 for a closed box
  Opening openings[max_openings];  // Opening[64]: the first opening_count, no two sharing a patch
  int32_t rays;                    // int32: rays cast from every closed patch
  double lost;                     // double: chance that a ray is lost and counted nowhere, 0 to 0.5
  uint64_t seed;                   // uint64: seed of the per-patch ray streams
  int32_t threads;                 // int32: ray-casting threads, 1 to 64
};

// A random case: pattern and values drawn from hashes of the seed, row and pair.
//
// Rows are placed on a line in a permuted order (the identity for banded locality); row i and
// row j are partners when their places p and q lie within per_row of each other and a hash of the
// pair keeps it (one pair in two), so a row holds per_row entries on average.
struct RandomCase {
  int32_t nrows;             // int32: rows of the matrix
  int32_t per_row;           // int32: mean entries per row, also the half-width of the band of places
  Locality locality;         // banded: places are the rows themselves; random: a keyed permutation
  uint64_t seed;             // uint64: seed of pattern, values and permutation
  double perturbation;       // double: stored values and areas scaled by up to 1 +- perturbation
  int32_t half_bits;         // int32: low bits of the permutation's domain (derived)
  int32_t high_bits;         // int32: high bits of the domain, 2^(half_bits + high_bits) >= nrows (derived)
  uint64_t round_keys[feistel_rounds];  // uint64[6]: keys of the permutation's rounds (derived)
};

// The whole command line, checked.
struct Options {
  Mode mode;                              // box or random
  BoxCase box;                            // box mode settings
  RandomCase random;                      // random mode settings
  int32_t files;                          // int32: reciprocity files per set, 1 to max_files
  char prefix[name_capacity];             // char[4096]: prefix of the generated set
  char exact_prefix[name_capacity];       // char[4096]: prefix of the exact set, empty for none
};

// The patches of a box, and the rows of the closed ones.
struct BoxPatches {
  int32_t patch_count = 0;                  // int32: patches of all six faces, open ones included
  int32_t nrows = 0;                        // int32: closed patches, one row each
  int32_t face_first[7] = {};               // int32[7]: first patch number of each face, [6] = patch_count
  int32_t row_first[7] = {};                // int32[7]: first row of each face, [6] = nrows
  std::unique_ptr<int32_t[]> row_of_patch;  // int32[patch_count]: row of each patch, -1 when open
  std::unique_ptr<int32_t[]> patch_of_row;  // int32[nrows]: patch of each row
};

// What the rays of every row hit.
struct RayCounts {
  int32_t nrows = 0;                         // int32: rows (closed patches)
  std::unique_ptr<uint32_t[]> hits;          // uint32[nrows * nrows]: rays from row i that hit row j, at i * nrows + j
  std::unique_ptr<uint32_t[]> open_hits;     // uint32[nrows]: rays from row i that left through an opening
};

// Corner terms of the closed-form exchange areas, tabulated on the patch grid lines.
struct ExactTables {
  // [normal axis d]: (n_u + 1) x (n_v + 1) values G(|du|, |dv|) for the opposite faces of axis d,
  // indexed by grid-line differences along the faces' u and v axes.
  std::unique_ptr<long double[]> parallel[3];
  // [common axis e]: (n_e + 1) x (n_lo + 1) x (n_hi + 1) values K(|ds|, w) for adjacent faces
  // meeting along an edge parallel to e, indexed by the grid-line difference along e and by the
  // distances, in grid lines, of the two patches' edges from the other face (lo, hi: the other
  // two axes in x, y, z order).
  std::unique_ptr<long double[]> perpendicular[3];
};

// Where the rows of one set come from, for the writer.
struct RowSource {
  SetKind kind;                    // ray_cast, exact or random
  int32_t nrows;                   // int32: rows of the set
  int32_t max_row_length;          // int32: bound on the entries of one row
  const BoxCase* box;              // box sets only
  const BoxPatches* patches;       // box sets only
  const RayCounts* counts;         // ray_cast set only
  const ExactTables* tables;       // exact set only
  const RandomCase* random;        // random set only
};

// ---- failure and memory -----------------------------------------------------------------------

// Prints a message (printf-style) and the usage on standard error; ends the process with status 2.
[[noreturn]] void usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the help on standard output; ends the process with status 0.
[[noreturn]] void print_help();

// Prints "vfgen <version>" on standard output; ends the process with status 0.
[[noreturn]] void print_version();

// Prints a message (printf-style) on standard error; ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Allocates count elements of T, zeroed; a failed allocation is fatal, naming what.
template <typename T>
std::unique_ptr<T[]> allocate_array(uint64_t count, const char* what) {
  const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(T);
  T* array = count <= limit ? new (std::nothrow) T[count == 0 ? 1 : count]() : nullptr;
  if (array == nullptr) {
    fatal("vfgen: cannot allocate %llu bytes for %s\n", static_cast<unsigned long long>(count) * sizeof(T), what);
  }
  return std::unique_ptr<T[]>(array);
}

// ---- hashing --------------------------------------------------------------------------------

// A well-mixed 64-bit hash of x.
inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// A number in (0, 1) from the hash of (a, b, salt).
inline double unit_hash(uint64_t a, uint64_t b, uint64_t salt) {
  const uint64_t h = mix(a * 0x9e3779b97f4a7c15ull ^ mix(b + salt * 0x632be59bd9b4e019ull));
  return (static_cast<double>(h >> 11) + 0.5) * 0x1.0p-53;
}

// ---- progress ---------------------------------------------------------------------------------

// A percent line on standard error every progress_interval_s seconds of a long step.
struct Progress {
  const char* label;  // what the step does
  uint64_t total;     // uint64: units of work of the step
  double start_s;     // double: clock at the start, seconds
  double last_s;      // double: clock at the last line, seconds
};

// Seconds on a monotonic clock.
double clock_seconds();

// Starts a progress record for total units of work.
void progress_start(Progress& progress, const char* label, uint64_t total);

// Prints "vfgen: label  nn%" when progress_interval_s has passed since the last line.
void progress_report(Progress& progress, uint64_t done);

// ---- steps ------------------------------------------------------------------------------------

// Checks and converts the command line; bad usage ends the process with status 2.
Options read_command_line(int argc, char** argv);

// Numbers the patches face by face and gives a row to every closed one.
BoxPatches number_patches(const BoxCase& box);

// Face of patch p.
int32_t face_of_patch(const BoxPatches& patches, int32_t p);

// The in-plane axes u < v of face f.
void face_axes(int32_t f, int32_t& u, int32_t& v);

// Patch indices (iu, iv) of patch p on its face.
void patch_indices(const BoxCase& box, const BoxPatches& patches, int32_t p, int32_t& iu, int32_t& iv);

// Area of patch p.
double patch_area(const BoxCase& box, const BoxPatches& patches, int32_t p);

// The patch that a ray from origin (on the box's surface) along direction (pointing into the
// box) hits first: found by index arithmetic on the face it reaches.
int32_t hit_patch(const BoxCase& box, const BoxPatches& patches, const double origin[3], const double direction[3]);

// Casts box.rays rays from every closed patch on box.threads threads; the result depends only on
// the case and its seed, never on the thread count.
RayCounts cast_rays(const BoxCase& box, const BoxPatches& patches);

// Casts the rays of one row into its slice of counts (hits row and open count).
void cast_row(const BoxCase& box, const BoxPatches& patches, int32_t row, uint32_t* hits, uint32_t& open_hits);

// Tabulates the corner terms of the exact exchange areas on the box's grid lines.
ExactTables build_exact_tables(const BoxCase& box);

// Exact exchange area A_p F_pq = A_q F_qp of patches p and q (0 on one face); the same bits
// whichever order p and q come in.
double exchange_area(const BoxCase& box, const BoxPatches& patches, const ExactTables& tables, int32_t p, int32_t q);

// Permuted place of row i (random locality), and its inverse.
int32_t random_place(const RandomCase& random, int32_t i);
int32_t random_row_at(const RandomCase& random, int32_t place);

// Fills the derived fields of a random case (the permutation's bits and keys).
void prepare_random_case(RandomCase& random);

// Entries of row i of a random case.
int32_t random_row_length(const RandomCase& random, int32_t i);

// Extra term of row i of a random case (independent of its entries).
double random_row_extra(const RandomCase& random, int32_t i);

// Entries of row i of a random case, columns ascending, and its area; returns the entry count.
int32_t random_row(const RandomCase& random, int32_t i, int32_t* columns, double* values, double& area);

// First row of every file: files + 1 bounds, uneven contiguous ranges as a solver's partition.
void split_rows(int32_t nrows, int32_t files, int32_t* first_row);

// Entries of row i of a set.
uint64_t row_length(const RowSource& source, int32_t i);

// Extra term of row i of a set.
double row_extra(const RowSource& source, int32_t i);

// Entries of row i of a set (columns ascending) and its area; returns the entry count.
int32_t row_entries(const RowSource& source, int32_t i, int32_t* columns, double* values, double& area);

// Ends the process with status 1 when the folder that prefix names its files in is missing (vfgen
// creates no folders); called before any work, so that a long run does not fail at its end.
void require_output_folder(const char* prefix);

// Writes the area file and the reciprocity files of a set under prefix; returns the entries written.
uint64_t write_case_files(const RowSource& source, const char* prefix, int32_t files);

}  // namespace vfgen
