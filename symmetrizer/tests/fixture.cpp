/*
 * Builds matrices for the tests, feeds them to the program or straight to its library code, and
 * hands back what came out. A TestMatrix grows row by row in compressed form; from there it is
 * either serialized into input files for a child process, or copied into a Matrix that is indexed
 * and iterated inside the test process. Child runs pass their output through temporary files,
 * in-process runs through gtest's stdout capture, which allows one capture at a time. The text
 * helpers then even out line ends and run times so that outputs can be compared.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zol2sym::testing {

void TestMatrix::add_row(const std::vector<std::pair<int32_t, double>>& entries, double extra, double area) {
  for (const auto& [column, value] : entries) {
    columns.push_back(column);
    values.push_back(value);
  }
  // The new pointer is the end of this row and the start of the next, so row_ptr must already hold
  // a leading 0. Three rows of two entries give 0, 2, 4, 6.
  row_ptr.push_back(columns.size());
  extras.push_back(extra);
  areas.push_back(area);
}

template <typename T>
static void append(std::string& bytes, const T& value) {
  // Writes the object's own bytes in host order, so the width in the file is that of T. Callers
  // cast counts to int32_t to get a 4-byte field.
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Serializes rows first to last - 1. The size is 4 + 8(n + 1) + 8n + 12 per entry: three rows with
// six entries take 4 + 32 + 24 + 72 = 132 bytes.
std::string reciprocity_bytes(const TestMatrix& m, int32_t first, int32_t last) {
  std::string bytes;
  append(bytes, static_cast<int32_t>(last - first));
  // Includes last, for n + 1 pointers, and rebases them to start at 0. Rows 1 and 2 of a matrix
  // with pointers 0, 2, 4, 6 are written as 0, 2, 4. Column numbers stay global.
  for (int32_t r = first; r <= last; ++r) append(bytes, m.row_ptr[r] - m.row_ptr[first]);
  for (int32_t r = first; r < last; ++r) append(bytes, m.extras[r]);
  for (int32_t r = first; r < last; ++r) {
    // Columns and values alternate row by row: a row's columns are followed at once by its own
    // values, not by the next row's columns.
    for (uint64_t k = m.row_ptr[r]; k < m.row_ptr[r + 1]; ++k) append(bytes, m.columns[k]);
    for (uint64_t k = m.row_ptr[r]; k < m.row_ptr[r + 1]; ++k) append(bytes, m.values[k]);
  }
  return bytes;
}

std::string area_bytes(const TestMatrix& m) {
  std::string bytes;
  append(bytes, static_cast<int32_t>(m.areas.size()));
  for (double a : m.areas) append(bytes, a);
  return bytes;
}

// The areas go into one file however the rows are split. The entries of split are row counts and
// must not add up to more than the matrix has; an empty split writes the area file alone.
void write_case(const std::string& prefix, const TestMatrix& m, const std::vector<int32_t>& split) {
  write_file(prefix + "_area_0.scratch", area_bytes(m));
  int32_t first = 0;
  for (size_t i = 0; i < split.size(); ++i) {
    write_file(prefix + "_rcp_" + std::to_string(i) + ".scratch", reciprocity_bytes(m, first, first + split[i]));
    first += split[i];
  }
}

TestMatrix banded_matrix(int32_t n, int32_t band, uint32_t seed, double perturbation) {
  // Symmetric exchange areas s_ij = -A_i F_ij, then extras close every row exactly.
  std::mt19937 random(seed == 0 ? 1u : seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> upper(static_cast<size_t>(n) * static_cast<size_t>(band), 0.0);
  for (auto& u : upper) u = -(0.05 + unit(random));
  auto exchange = [&](int32_t i, int32_t j) {  // i < j, j - i <= band
    // Each row owns band slots, one per partner to its right. With band 3, the pair (4, 6) is at 4
    // * 3 + 1 = 13. Both directions of a pair read the same slot, which makes the unperturbed
    // matrix symmetric.
    return upper[static_cast<size_t>(i) * band + static_cast<size_t>(j - i - 1)];
  };
  TestMatrix m;
  for (int32_t i = 0; i < n; ++i) {
    std::vector<std::pair<int32_t, double>> row;
    double sum = 0.0;
    for (int32_t j = std::max(0, i - band); j <= std::min(n - 1, i + band); ++j) {
      if (j == i) continue;
      double v = j > i ? exchange(i, j) : exchange(j, i);
      // The two directions of a pair draw separate factors between 1 - perturbation and 1 +
      // perturbation, which breaks the symmetry. Seed 0 skips this draw and the one for the area,
      // so its matrix stays symmetric and closed up to rounding.
      if (seed != 0) v *= 1.0 + perturbation * (2.0 * unit(random) - 1.0);
      row.emplace_back(j, v);
      sum += v;
    }
    // A part of each row's view escapes through an opening (the extra term); the area closes the row.
    const double open_fraction = 0.1 + 0.2 * unit(random);
    const double extra = open_fraction * sum;
    // Both sum and extra are negative, so the area is positive. It closes the row as already
    // perturbed; the factor below then moves it off that balance.
    double area = -extra - sum;
    if (seed != 0) area *= 1.0 + perturbation * (2.0 * unit(random) - 1.0);
    m.add_row(row, extra, area);
  }
  return m;
}

// Builds the in-memory matrix of a test matrix, without files.
Matrix in_memory(const TestMatrix& m) {
  Matrix matrix;
  matrix.nrows = m.rows();
  matrix.global_rows = m.rows();
  matrix.terms = m.columns.size();
  matrix.row_ptr = allocate_array<uint64_t>(m.row_ptr.size(), "row_ptr");
  matrix.col_idx = allocate_array<int32_t>(m.columns.size(), "col_idx");
  matrix.values = allocate_array<double>(m.values.size(), "values");
  matrix.row_extra = allocate_array<double>(m.extras.size(), "row_extra");
  matrix.row_area = allocate_array<double>(m.areas.size(), "row_area");
  std::copy(m.row_ptr.begin(), m.row_ptr.end(), matrix.row_ptr.get());
  std::copy(m.columns.begin(), m.columns.end(), matrix.col_idx.get());
  std::copy(m.values.begin(), m.values.end(), matrix.values.get());
  std::copy(m.extras.begin(), m.extras.end(), matrix.row_extra.get());
  std::copy(m.areas.begin(), m.areas.end(), matrix.row_area.get());
  return matrix;
}

// Symmetric and closed: row 1 gives 1.0 + 0.25 + 0.75 = 2.0, its area. The numbers are exact in
// binary, so tests can compare without tolerance. Changing the layout shifts the byte offsets that
// the fault tests edit.
TestMatrix three_rows() {
  TestMatrix m;
  m.add_row({{1, -0.25}, {2, -0.5}}, -0.25, 1.0);
  m.add_row({{0, -0.25}, {2, -0.75}}, -1.0, 2.0);
  m.add_row({{0, -0.5}, {1, -0.75}}, -1.75, 3.0);
  return m;
}

void build_index_quietly(const Matrix& matrix, ReciprocityIndex& index) {
  ::testing::internal::CaptureStdout();
  build_reciprocity_index(matrix, index);
  ::testing::internal::GetCapturedStdout();
}

std::vector<double> row_totals(const Matrix& matrix) {
  std::vector<double> totals(static_cast<size_t>(matrix.nrows));
  for (int32_t i = 0; i < matrix.nrows; ++i) {
    // Subtracts the extra term first, then the values in stored order. Another order could round
    // differently in the last bits.
    double e = -matrix.row_extra[i];
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) e = e - matrix.values[k];
    totals[static_cast<size_t>(i)] = e;
  }
  return totals;
}

std::unique_ptr<Outcome> iterate(const TestMatrix& m, int32_t n_threads, bool two_phases_only) {
  auto outcome = std::make_unique<Outcome>();
  outcome->matrix = in_memory(m);
  ReciprocityIndex index;
  // Finishes its own stdout capture before the one below begins; gtest aborts on nested captures.
  build_index_quietly(outcome->matrix, index);
  // Has to follow the build, which fills the index, and precede the iteration, which is given it.
  if (two_phases_only) index.one_to_one = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_iteration(outcome->matrix, index, n_threads, outcome->data), 0);
  outcome->out = ::testing::internal::GetCapturedStdout();
  return outcome;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// The caller removes the folder. mkdtemp replaces the X's inside pattern itself, so pattern is the
// finished path afterwards.
std::string fresh_folder(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("zol2sym-" + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Runs the program; standard error goes with standard output, or apart when apart is set.
static RunResult run_with_outputs(const ProgramCommand& command, const std::vector<std::string>& args, bool apart) {
  char out_path[] = "/tmp/zol2sym-out-XXXXXX";
  char err_path[] = "/tmp/zol2sym-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  // When not apart, both streams share one descriptor and one file offset, so their writes land in
  // the order they were made.
  const int err_fd = apart ? mkstemp(err_path) : out_fd;
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
  std::vector<char*> argv;
  // With a launcher, that is what execv starts, and the program's path becomes its first argument.
  if (!command.launcher.empty()) argv.push_back(const_cast<char*>(command.launcher.c_str()));
  argv.push_back(const_cast<char*>(command.path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit keeps the child from running the test process's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  int wait_status = 0;
  // Output goes to files, so a talkative program cannot block on a full pipe during this wait.
  waitpid(child, &wait_status, 0);
  close(out_fd);
  RunResult result;
  // A child ended by signal 9 gives -9, which cannot be confused with an exit status.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  result.raw = read_file(out_path);
  result.out = unix_line_ends(result.raw);
  unlink(out_path);
  if (apart) {
    close(err_fd);
    result.err = unix_line_ends(read_file(err_path));
    unlink(err_path);
  }
  return result;
}

RunResult run_program(const ProgramCommand& command, const std::vector<std::string>& args) {
  return run_with_outputs(command, args, false);
}

RunResult run_program_apart(const ProgramCommand& command, const std::vector<std::string>& args) {
  return run_with_outputs(command, args, true);
}

std::string unix_line_ends(const std::string& text) {
  std::string converted;
  for (size_t k = 0; k < text.size(); ++k) {
    // Drops a carriage return only directly before a newline; a lone one stays, and "a\r\r\nb"
    // becomes "a\r\nb". This exactly undoes windows_line_ends.
    if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) converted += text[k];
  }
  return converted;
}

std::string windows_line_ends(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// Returns an empty string when the text is as expected, otherwise the reason. A first line such as
// "tool 1.2.3 (git abc)" passes for the name "tool"; "tool 1.2" does not.
std::string version_text_fault(const std::string& text, const std::string& name) {
  static const std::regex first_line("[^ ]+ [0-9]+\\.[0-9]+\\.[0-9]+( \\(git [^()\n]+\\))?\n");
  static const std::string notice =
      "Copyright (c) 2026, the ZOL2 node tools authors\n"
      "License BSD-3-Clause <https://opensource.org/licenses/BSD-3-Clause>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  const size_t end = text.find('\n');
  if (end == std::string::npos) return "no whole line in \"" + text + "\"";
  const std::string line = text.substr(0, end + 1);
  // The pattern accepts any word as the name, so the prefix check is what ties the line to this
  // program.
  if (!line.starts_with(name + " ") || !std::regex_match(line, first_line)) {
    return "the first line is not \"" + name + " <version>\": " + line;
  }
  if (text.substr(end + 1) != notice) return "the notice after the first line is not the license's: " + text.substr(end + 1);
  return "";
}

// Masks only times with six decimals, so a change of number format still shows up in a comparison.
// " 12.500000 s" at a line's end becomes " T s", whatever its number of digits before the point.
std::string mask_times(const std::string& text) {
  static const std::regex time_line("Symmetrization Time = [0-9]+\\.[0-9]{6}");
  static const std::regex bar_time(" [0-9]+\\.[0-9]{6} s\n");
  std::string masked = std::regex_replace(text, time_line, "Symmetrization Time = T");
  return std::regex_replace(masked, bar_time, " T s\n");
}

}  // namespace zol2sym::testing
