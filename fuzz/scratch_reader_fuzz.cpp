// Fuzz target: the symmetrizer's scratch-file reader, from the area file and the reciprocity files
// to the assembled matrix and its reciprocity index, and back out through the writer.
//
// One input holds one case: byte 0 gives the number of reciprocity files n (0 to 3), then come
// n + 1 parts, each a 16-bit little-endian length and that many bytes: the area file, then
// reciprocity files 0 to n - 1 (length 0xFFFF: the file does not exist).
//
// Properties: every input is either refused with a message (fatal) or assembled into a matrix that
// keeps the layout's invariants; a matrix whose index is built has a partner in row c with column j
// for every upper entry (j, c); and the symmetrized files written from the unchanged values repeat
// the reciprocity files byte for byte.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "symmetrizer.h"

namespace {

using namespace zol2sym;

constexpr int max_files = 4;  // reciprocity files one input may hold (0 to 3)
std::string folder;           // scratch folder of this fuzzing process

std::string file_name(const char* kind, int index) { return folder + "/c" + kind + "_" + std::to_string(index) + ".scratch"; }

// Checks what assembly promises to the later steps.
void check_matrix(const Matrix& matrix) {
  fuzz::require(matrix.row_ptr[0] == 0, "row_ptr[0] is 0");
  fuzz::require(static_cast<uint64_t>(matrix.area_count) == static_cast<uint64_t>(matrix.nrows), "one area per row");
  for (int32_t i = 0; i < matrix.nrows; ++i) {
    fuzz::require(matrix.row_ptr[i] <= matrix.row_ptr[i + 1], "row pointers never decrease");
    fuzz::require(std::isfinite(matrix.row_extra[i]) && std::isfinite(matrix.row_area[i]), "finite row terms");
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) {
      fuzz::require(matrix.col_idx[k] >= 0 && matrix.col_idx[k] < matrix.nrows, "columns within the matrix");
      fuzz::require(k == matrix.row_ptr[i] || matrix.col_idx[k - 1] <= matrix.col_idx[k], "columns ascend in a row");
      fuzz::require(std::isfinite(matrix.values[k]), "finite values");
    }
  }
  fuzz::require(matrix.row_ptr[matrix.nrows] == matrix.terms, "row_ptr[nrows] is terms");
}

// Checks that every upper entry's recorded partner is the transposed entry.
void check_index(const Matrix& matrix, const ReciprocityIndex& index) {
  uint64_t slot = 0;
  for (int32_t j = 0; j < matrix.nrows; ++j) {
    fuzz::require(index.rcp_offset[j] == slot, "rcp_offset counts the upper entries before the row");
    for (uint64_t k = index.upper_begin[j]; k < matrix.row_ptr[j + 1]; ++k) {
      const int32_t c = matrix.col_idx[k];
      fuzz::require(c > j, "entries from upper_begin on are upper entries");
      const uint64_t p = index.rcp_index[slot++];
      fuzz::require(p >= matrix.row_ptr[c] && p < matrix.row_ptr[c + 1] && matrix.col_idx[p] == j,
                    "the partner of (j, c) lies in row c with column j");
    }
  }
  fuzz::require(slot == index.upper_count, "upper_count counts every upper entry");
  fuzz::require(index.rcp_offset[matrix.nrows] == slot, "the last rcp_offset is upper_count");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fuzz::make_scratch_folder("scratch-reader");
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input{data, size};
  const int n_procs = input.byte() % max_files;
  std::string inputs[max_files];
  bool exists[max_files] = {};
  for (int i = 0; i <= n_procs; ++i) {
    bool missing = false;
    const std::string_view bytes = input.part(missing);
    const std::string name = i == 0 ? file_name("_area", 0) : file_name("_rcp", i - 1);
    std::remove(name.c_str());
    if (!missing) fuzz::write_file(name, bytes);
    if (i > 0) {
      inputs[i - 1] = bytes;
      exists[i - 1] = !missing;
    }
  }
  for (int i = 0; i < max_files; ++i) {
    std::remove(file_name("_sym", i).c_str());
    if (i >= n_procs) std::remove(file_name("_rcp", i).c_str());
  }

  RunParameters run{};
  std::snprintf(run.prefix, sizeof run.prefix, "%s/c", folder.c_str());
  run.n_procs = n_procs;
  run.n_threads = 1;
  try {
    Matrix matrix;
    read_area_file(run, matrix);
    assemble_matrix(run, matrix);
    check_matrix(matrix);
    ReciprocityIndex index;
    build_reciprocity_index(matrix, index);
    check_index(matrix, index);
    write_symmetrized_files(run, matrix);
    for (int i = 0; i < n_procs; ++i) {
      std::string written;
      fuzz::require(exists[i] && fuzz::read_file(file_name("_sym", i), written), "a symmetrized file per input file");
      fuzz::require(written == inputs[i], "unchanged values are written back byte for byte");
    }
  } catch (const FatalRefusal&) {
    fuzz::close_stray_files();
  }
  return 0;
}
