#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vfgen::testing {

BoxCase make_box(double a, double b, double c, int32_t nx, int32_t ny, int32_t nz, int32_t rays) {
  BoxCase box{};
  box.size[0] = a;
  box.size[1] = b;
  box.size[2] = c;
  box.divisions[0] = nx;
  box.divisions[1] = ny;
  box.divisions[2] = nz;
  box.opening_count = 0;
  box.rays = rays;
  box.seed = 1;
  box.threads = 1;
  return box;
}

std::string fresh_folder(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("vfgen-" + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args) {
  char out_path[] = "/tmp/vfgen-out-XXXXXX";
  char err_path[] = "/tmp/vfgen-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
  const pid_t child = fork();
  if (child == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  close(out_fd);
  close(err_fd);
  RunResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  unlink(out_path);
  unlink(err_path);
  return result;
}

zol2sym::Matrix load_set(const std::string& prefix, int32_t files) {
  zol2sym::RunParameters run{};
  std::strncpy(run.prefix, prefix.c_str(), sizeof run.prefix - 1);
  run.n_procs = files;
  run.n_threads = 1;
  zol2sym::Matrix matrix;
  zol2sym::read_area_file(run, matrix);
  zol2sym::assemble_matrix(run, matrix);
  return matrix;
}

void index_set(const zol2sym::Matrix& matrix, zol2sym::ReciprocityIndex& index) {
  ::testing::internal::CaptureStdout();
  zol2sym::build_reciprocity_index(matrix, index);
  ::testing::internal::GetCapturedStdout();
}

void symmetrize(zol2sym::Matrix& matrix, int32_t n_threads) {
  zol2sym::ReciprocityIndex index;
  index_set(matrix, index);
  zol2sym::IterationData data;
  ::testing::internal::CaptureStdout();
  const int status = zol2sym::run_iteration(matrix, index, n_threads, data);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
}

double entry(const zol2sym::Matrix& matrix, int32_t i, int32_t j) {
  const int32_t* first = matrix.col_idx.get() + matrix.row_ptr[i];
  const int32_t* end = matrix.col_idx.get() + matrix.row_ptr[i + 1];
  const int32_t* at = std::lower_bound(first, end, j);
  return at != end && *at == j ? matrix.values[static_cast<uint64_t>(at - matrix.col_idx.get())] : 0.0;
}

double rms_view_factor_error(const zol2sym::Matrix& set, const zol2sym::Matrix& exact) {
  double sum = 0.0;
  for (int32_t i = 0; i < exact.nrows; ++i) {
    for (uint64_t k = exact.row_ptr[i]; k < exact.row_ptr[i + 1]; ++k) {
      const double f_exact = -exact.values[k] / exact.row_area[i];
      const double f_set = -entry(set, i, exact.col_idx[k]) / set.row_area[i];
      sum += (f_set - f_exact) * (f_set - f_exact);
    }
  }
  return std::sqrt(sum / static_cast<double>(exact.terms));
}

double closure_error(const zol2sym::Matrix& matrix) {
  double worst = 0.0;
  for (int32_t i = 0; i < matrix.nrows; ++i) {
    double e = -matrix.row_extra[i];
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) e -= matrix.values[k];
    worst = std::fmax(worst, std::fabs(matrix.row_area[i] / e - 1.0));
  }
  return worst;
}

}  // namespace vfgen::testing
