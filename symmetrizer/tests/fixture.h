// Test fixtures of the symmetrizer: small matrices written as scratch files, and runs of the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "symmetrizer.h"

// Defined in a build with a sanitizer runtime, which tests of address-space caps and injected
// faults cannot run under.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOL2SYM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZOL2SYM_TEST_SANITIZED 1
#endif
#endif

namespace zol2sym::testing {

// A whole matrix in compressed-row form, as a test builds it.
struct TestMatrix {
  std::vector<uint64_t> row_ptr{0};  // rows + 1 pointers
  std::vector<int32_t> columns;      // column of each entry
  std::vector<double> values;        // value of each entry
  std::vector<double> extras;        // extra term of each row
  std::vector<double> areas;         // area of each row

  // Appends a row with the given entries, extra term and area.
  void add_row(const std::vector<std::pair<int32_t, double>>& entries, double extra, double area);
  int32_t rows() const { return static_cast<int32_t>(row_ptr.size()) - 1; }
};

// Bytes of reciprocity file layout for rows [first, last) of m.
std::string reciprocity_bytes(const TestMatrix& m, int32_t first, int32_t last);

// Bytes of an area file for m.
std::string area_bytes(const TestMatrix& m);

// Writes the area file and one reciprocity file per entry of split (rows per file) under prefix.
void write_case(const std::string& prefix, const TestMatrix& m, const std::vector<int32_t>& split);

// A view-factor-like matrix of n rows with a band of neighbours: values -A_i F_ij < 0, extra
// terms <= 0, closed and reciprocal when seed is 0; otherwise values and areas are perturbed
// by up to the given fraction.
TestMatrix banded_matrix(int32_t n, int32_t band, uint32_t seed, double perturbation);

// The matrix arrays of m, as assembly would leave them, without files.
Matrix in_memory(const TestMatrix& m);

// The three-row example of the scratch layout: rows hold columns (1, 2), (0, 2) and (0, 1).
TestMatrix three_rows();

// Builds the reciprocity index of matrix, its progress bars discarded.
void build_index_quietly(const Matrix& matrix, ReciprocityIndex& index);

// Result of one iteration run on an in-memory matrix.
struct Outcome {
  Matrix matrix;       // the corrected matrix
  IterationData data;  // last iteration and its largest closure error
  std::string out;     // the report lines printed
};

// Each row's -(row_extra + values), subtracted in storage order, as the iteration leaves them.
std::vector<double> row_totals(const Matrix& matrix);

// Runs the index and the iteration on the matrix of m with n_threads workers; with
// two_phases_only, as if the matrix's pairs were not one-to-one.
std::unique_ptr<Outcome> iterate(const TestMatrix& m, int32_t n_threads, bool two_phases_only = false);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A fresh empty folder under the system's temporary folder.
std::string fresh_folder(const std::string& tag);

// A program to start: its file, and the program that starts it when this machine cannot start it
// directly (Wine's loader for a Windows build; empty for a native build).
struct ProgramCommand {
  std::string launcher;  // empty: the program is started itself
  std::string path;      // the program's file
};

// Result of one run of a program: exit status (or -signal) and standard output.
struct RunResult {
  int status = 0;
  std::string out;  // standard output and error, with "\r\n" line ends read as "\n"
  std::string raw;  // the same bytes as the program wrote them
  std::string err;  // standard error alone, "\n" line ends, when run by run_program_apart
};

// Runs program with args (no shell), capturing standard output and standard error together.
RunResult run_program(const ProgramCommand& command, const std::vector<std::string>& args);

// Runs program with args as run_program does, but keeps standard error apart: out and raw hold
// standard output alone, err standard error.
RunResult run_program_apart(const ProgramCommand& command, const std::vector<std::string>& args);

// Text with every "\r\n" line end as "\n".
std::string unix_line_ends(const std::string& text);

// Text with every "\n" line end as "\r\n", as a Windows program writes text to its console.
std::string windows_line_ends(const std::string& text);

// Replaces every "%f"-style time figure ("= 2.001234" and " 0.000012 s") by placeholders.
std::string mask_times(const std::string& text);

// Empty when text is what --version of the program name prints: "<name> <x.y.z>", then a git
// description in parentheses when built from a checkout, then the copyright notice; else what is
// wrong with it.
std::string version_text_fault(const std::string& text, const std::string& name);

}  // namespace zol2sym::testing
