// The work splits and the threaded closure and reciprocity iteration.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>

#include "fixture.h"
#include "test_support.h"

namespace zol2sym::testing {
namespace {

// Largest |area / e - 1| of the matrix, as the closure phase measures it.
double closure_error(const Matrix& matrix) {
  double worst = 0.0;
  for (int32_t i = 0; i < matrix.nrows; ++i) {
    double e = -matrix.row_extra[i];
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) e -= matrix.values[k];
    worst = std::fmax(worst, std::fabs(matrix.row_area[i] / e - 1.0));
  }
  return worst;
}

// The report lines an iteration printed, as iteration numbers.
std::vector<int> reported_iterations(const std::string& out) {
  static const std::regex line("iter +([0-9]+) symmetry factor [0-9.]+e[-+][0-9]+\n");
  std::vector<int> numbers;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) numbers.push_back(std::stoi((*it)[1]));
  return numbers;
}

TEST(Splits, TenRowsOfOneEntryOverFourWorkers) {
  TestMatrix m;
  for (int r = 0; r < 10; ++r) m.add_row({{r, -1.0}}, 0, 1);
  const Matrix matrix = in_memory(m);
  int32_t split[5];
  compute_closure_split(matrix, 4, split);
  EXPECT_EQ(std::vector<int32_t>(split, split + 5), (std::vector<int32_t>{0, 1, 3, 5, 10}));
}

// Fewer rows than workers: the bounds the scan leaves unset stay ordered and end at nrows.
TEST(Splits, FewerRowsThanWorkersKeepRangesDisjointAndComplete) {
  const TestMatrix m = banded_matrix(3, 1, 0, 0.0);
  const Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  build_index_quietly(matrix, index);
  int32_t closure[9], reciprocity[9];
  compute_closure_split(matrix, 8, closure);
  compute_reciprocity_split(matrix, index, 8, reciprocity);
  for (const int32_t* split : {closure, reciprocity}) {
    EXPECT_EQ(split[0], 0);
    EXPECT_EQ(split[8], 3);
    for (int t = 0; t < 8; ++t) EXPECT_LE(split[t], split[t + 1]) << t;
  }
}

TEST(Iteration, ClosedReciprocalInputEndsAfterOneIterationWithOneLine) {
  const auto outcome = iterate(banded_matrix(40, 3, 0, 0.0), 2);
  EXPECT_EQ(outcome->data.last_iteration, 1);
  EXPECT_EQ(reported_iterations(outcome->out), std::vector<int>{1});
}

// Lines every 20 iterations while running, and the last iteration once.
TEST(Iteration, ReportsEveryTwentiethIterationAndTheLastOnce) {
  const auto outcome = iterate(banded_matrix(200, 4, 11, 0.05), 3);
  const int last = outcome->data.last_iteration;
  ASSERT_GT(last, 1);
  EXPECT_LE(outcome->data.last_residual, 1e-6);
  std::vector<int> expected;
  for (int i = 20; i <= last; i += 20) expected.push_back(i);
  if (last % 20 != 0) expected.push_back(last);
  EXPECT_EQ(reported_iterations(outcome->out), expected);
  EXPECT_LT(closure_error(outcome->matrix), 1e-5);
}

// Rows already closed but partners unequal (raw Monte Carlo output) must not stop at iteration 1.
TEST(Iteration, ClosedButUnreciprocalInputIsNotReportedConvergedAtOnce) {
  TestMatrix m = banded_matrix(60, 3, 0, 0.0);
  for (int32_t i = 0; i < m.rows(); ++i) {
    double sum = 0.0;
    for (uint64_t k = m.row_ptr[i]; k < m.row_ptr[i + 1]; ++k) {
      if (m.columns[k] > i) m.values[k] *= 1.0 + 0.01 * ((k % 3) - 1.0);
      sum += m.values[k];
    }
    m.extras[i] = -m.areas[i] - sum;  // closed to the last bit
  }
  const auto outcome = iterate(m, 2);
  EXPECT_GT(outcome->data.last_iteration, 1);
  EXPECT_LT(closure_error(outcome->matrix), 1e-5);
}

// The result is the same, bit for bit, for any number of workers.
TEST(Iteration, ResultIsIdenticalForEveryThreadCount) {
  const TestMatrix m = banded_matrix(301, 5, 3, 0.03);
  const auto reference = iterate(m, 1);
  for (int32_t threads : {2, 3, 7, 64}) {
    const auto outcome = iterate(m, threads);
    EXPECT_EQ(outcome->data.last_iteration, reference->data.last_iteration) << threads;
    EXPECT_EQ(std::memcmp(outcome->matrix.values.get(), reference->matrix.values.get(), 8 * m.values.size()), 0)
        << threads;
    EXPECT_EQ(std::memcmp(outcome->matrix.row_extra.get(), reference->matrix.row_extra.get(), 8 * m.extras.size()), 0)
        << threads;
    EXPECT_EQ(outcome->out, reference->out) << threads;
  }
}

// A structurally symmetric matrix with columns scattered over all rows, diagonal entries in
// about half the rows, a row without entries, and partners that differ by up to 5 %.
TestMatrix scattered_matrix(int32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<std::pair<int32_t, double>>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = i; j < n; ++j) {
      const bool stored = j == i ? unit(random) < 0.5 : unit(random) < 0.08;
      if (!stored) continue;
      const double s = -(0.01 + unit(random));
      rows[static_cast<size_t>(i)].emplace_back(j, s);
      if (j != i) rows[static_cast<size_t>(j)].emplace_back(i, s * (0.95 + 0.1 * unit(random)));
    }
  }
  TestMatrix m;
  for (auto& row : rows) {
    std::sort(row.begin(), row.end());
    double sum = 0.0;
    for (const auto& entry : row) sum += entry.second;
    m.add_row(row, 0.2 * sum - 0.1, -1.2 * sum + 0.1 + 0.05 * unit(random));
  }
  return m;
}

// With one-to-one pairs the iteration folds its phases into one pass from iteration 2 on; the
// matrix, the report and the number of iterations are those of the two phases, bit for bit,
// through the plain and the over-relaxed iterations and for any number of workers.
TEST(Iteration, FoldedPassGivesTheBitsOfTheTwoPhases) {
  struct Case {
    const char* name;
    TestMatrix m;
  };
  const Case cases[] = {
      {"banded", banded_matrix(200, 4, 11, 0.05)},
      {"scattered with diagonal", scattered_matrix(300, 5)},
  };
  for (const Case& c : cases) {
    const Matrix matrix = in_memory(c.m);
    ReciprocityIndex index;
    build_index_quietly(matrix, index);
    ASSERT_TRUE(index.one_to_one) << c.name;
    const auto reference = iterate(c.m, 1, true);
    ASSERT_GT(reference->data.last_iteration, 6) << c.name;
    for (int32_t threads : {1, 2, 5}) {
      const auto folded = iterate(c.m, threads);
      EXPECT_EQ(folded->data.last_iteration, reference->data.last_iteration) << c.name << threads;
      EXPECT_EQ(std::memcmp(folded->matrix.values.get(), reference->matrix.values.get(), 8 * c.m.values.size()), 0)
          << c.name << threads;
      EXPECT_EQ(std::memcmp(folded->matrix.row_extra.get(), reference->matrix.row_extra.get(), 8 * c.m.extras.size()),
                0)
          << c.name << threads;
      EXPECT_EQ(folded->out, reference->out) << c.name << threads;
    }
  }
}

// The totals a run says are current are those of its final values, bit for bit, formed as the
// closure phase forms them: the finite check before writing relies on them. Only a run whose last
// pass was folded says so.
TEST(Iteration, TotalsLeftCurrentAreThoseOfTheFinalValues) {
  struct Case {
    const char* name;
    TestMatrix m;
    bool two_phases_only;
    bool current;
  };
  const Case cases[] = {
      {"folded", banded_matrix(200, 4, 11, 0.05), false, true},
      {"scattered, folded", scattered_matrix(300, 5), false, true},
      {"two phases", banded_matrix(200, 4, 11, 0.05), true, false},
      {"done in iteration 1", banded_matrix(40, 3, 0, 0.0), false, false},
  };
  for (const Case& c : cases) {
    for (const int32_t threads : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " workers");
      const auto outcome = iterate(c.m, threads, c.two_phases_only);
      ASSERT_EQ(outcome->data.totals_current, c.current);
      if (!c.current) continue;
      const std::vector<double> totals = row_totals(outcome->matrix);
      for (int32_t i = 0; i < outcome->matrix.nrows; ++i) {
        ASSERT_EQ(std::memcmp(&totals[i], &outcome->data.row_total[i], sizeof(double)), 0) << "row " << i;
      }
    }
  }
}

// A banded matrix with two more rows that see only each other, of areas 1 and -1: iteration 1
// averages their pair to zero, so in iteration 2 both rows sum to zero and their factor is
// infinite, and from iteration 3 on their numbers are not numbers.
TestMatrix matrix_that_loses_its_numbers() {
  TestMatrix m = banded_matrix(40, 3, 9, 0.02);
  m.add_row({{41, -1.0}}, 0.0, 1.0);
  m.add_row({{40, -1.0}}, 0.0, -1.0);
  return m;
}

// A closure error that is not a number counts as the largest, on any worker and in either form of
// the iteration: the loop ends with it reported (as printf shows it), not as a convergence to 0.
TEST(Iteration, ErrorThatIsNotANumberEndsTheLoopAndIsReported) {
  const TestMatrix m = matrix_that_loses_its_numbers();
  for (const bool two_phases_only : {false, true}) {
    for (const int32_t threads : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(threads) + (two_phases_only ? " workers, two phases" : " workers"));
      const auto outcome = iterate(m, threads, two_phases_only);
      EXPECT_EQ(outcome->data.last_iteration, 3);
      EXPECT_TRUE(std::isnan(outcome->data.last_residual));
      char expected[64];
      std::snprintf(expected, sizeof expected, "iter %4d symmetry factor %e\n", 3, std::fabs(std::nan("")));
      EXPECT_EQ(outcome->out, expected);
    }
  }
}

// A run that loses its numbers is refused by the finite check from the totals it leaves, naming
// the row the check names without them, for any worker count.
TEST(Iteration, RunThatLosesItsNumbersIsRefusedFromItsTotals) {
  const TestMatrix m = matrix_that_loses_its_numbers();
  for (const int32_t threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " workers");
    const auto outcome = iterate(m, threads);
    ASSERT_TRUE(outcome->data.totals_current);
    const double* given = outcome->data.row_total.get();
    for (const double* totals : {static_cast<const double*>(nullptr), given}) {
      EXPECT_FATAL(check_finite_results(outcome->matrix, threads, totals),
                   "row 40: the corrected row holds a number that is not finite; nothing is written");
    }
  }
}

TEST(Iteration, RowWithoutEntriesScalesOnlyItsExtraTerm) {
  TestMatrix m;
  m.add_row({}, -0.5, 2.0);
  m.add_row({{2, -1.0}}, -1.0, 2.0);
  m.add_row({{1, -1.0}}, -1.0, 2.0);
  const auto outcome = iterate(m, 2);
  EXPECT_EQ(outcome->matrix.row_extra[0], -2.0);
  EXPECT_EQ(outcome->matrix.values[0], -1.0);
}

// The matrix of the folded-pass tables: 40,000 rows of every length up to 9 (odd and even, empty),
// the diagonal at each place, values from the subnormal to the large, and columns whose factors
// lie close to the row (odd rows: within 100 rows) or anywhere (even rows). Some rows are traps for
// a pass that runs past a row's end: rows of +0.0 with extra +0.0 (their total stays -0.0 unless
// something else is taken off it), followed by rows that start with -0.0 or NaN.
TestMatrix folded_pass_matrix(int32_t rows, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.5, 1.5);
  const double magnitudes[] = {1e-310, 1e-3, 0.37, 1.0, 3e5, 1e300};
  TestMatrix m;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t length = r % 10;
    const int32_t diagonal_at = (r / 10) % (length + 1);  // == length: no diagonal entry
    std::vector<int32_t> columns;
    for (int32_t k = 0; k < length; ++k) {
      const int32_t near = std::clamp(r - 50 + static_cast<int32_t>(random() % 100), 0, rows - 1);
      columns.push_back(r % 2 == 1 ? near : static_cast<int32_t>(random() % rows));
    }
    std::sort(columns.begin(), columns.end());
    if (diagonal_at < length) columns[diagonal_at] = r;
    std::sort(columns.begin(), columns.end());
    std::vector<std::pair<int32_t, double>> entries;
    for (int32_t k = 0; k < length; ++k) {
      double v = -unit(random) * magnitudes[(r + k) % 6];
      if (r % 17 == 3) v = 0.0;
      if (r % 17 == 4) v = -0.0;
      if (r % 17 == 5 && k == 0) v = std::nan("");
      entries.emplace_back(columns[k], v);
    }
    m.add_row(entries, r % 17 == 3 ? 0.0 : -unit(random), 1.0);
  }
  return m;
}

// Closure factors between 0.5 and 1.5, one per row.
std::vector<double> random_factors(int32_t rows, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.5, 1.5);
  std::vector<double> factors(static_cast<size_t>(rows));
  for (double& g : factors) g = unit(random);
  return factors;
}

// The lanes the folded pass can take on this processor.
std::vector<Lanes> lanes_here() {
  if (widest_lanes() == Lanes::four) return {Lanes::two, Lanes::four};
  return {Lanes::two};
}

// What the folded pass must leave, worked out entry by entry: (g_c * v + g_row * v) * 0.5 off the
// diagonal, g_row * v on it, and each row's total subtracted in storage order from -extra.
struct FoldedResult {
  std::vector<double> values;
  std::vector<double> totals;
};

FoldedResult folded_pass_by_entry(const Matrix& input, const std::vector<double>& factors) {
  FoldedResult result;
  result.values.assign(input.values.get(), input.values.get() + input.terms);
  result.totals.resize(static_cast<size_t>(input.nrows));
  for (int32_t i = 0; i < input.nrows; ++i) {
    double e = -input.row_extra[i];
    for (uint64_t k = input.row_ptr[i]; k < input.row_ptr[i + 1]; ++k) {
      const double own = factors[i] * result.values[k];
      const int32_t c = input.col_idx[k];
      result.values[k] = c == i ? own : (factors[c] * result.values[k] + own) * 0.5;
      e = e - result.values[k];
    }
    result.totals[i] = e;
  }
  return result;
}

// Iteration data holding the given factors and room for the totals.
IterationData data_with_factors(const std::vector<double>& factors) {
  IterationData data;
  data.row_factor = allocate_array<double>(factors.size(), "row_factor");
  data.row_total = allocate_array<double>(factors.size(), "row_total");
  std::copy(factors.begin(), factors.end(), data.row_factor.get());
  return data;
}

template <typename T>
::testing::AssertionResult same_bits(const std::vector<T>& expected, const T* actual, const char* what) {
  for (size_t k = 0; k < expected.size(); ++k) {
    if (std::memcmp(&expected[k], &actual[k], sizeof(T)) != 0) {
      return ::testing::AssertionFailure() << what << " " << k << ": " << expected[k] << " expected, " << actual[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// The folded pass, however the processor takes it (two or four entries at a time where it can,
// one at a time near the end of the arrays; with its reads requested ahead or not), gives every
// entry and every row's total the bits of the pass written out entry by entry. The rows go as one
// range and as the ranges of 3 and 7 workers, each of whose last rows ends its range.
TEST(Iteration, FoldedPassGivesTheBitsOfTheEntryByEntryPass) {
  std::mt19937 random(7);
  // 180,000 entries: the last thousand or so are taken one at a time.
  constexpr int32_t rows = 40000;
  const TestMatrix m = folded_pass_matrix(rows, random);
  const std::vector<double> factors = random_factors(rows, random);
  const FoldedResult expected = folded_pass_by_entry(in_memory(m), factors);
  for (const Lanes lanes : lanes_here()) {
    for (const int32_t ranges : {1, 3, 7}) {
      SCOPED_TRACE(::testing::Message() << "lanes " << (lanes == Lanes::four ? 4 : 2) << ", ranges " << ranges);
      Matrix matrix = in_memory(m);
      IterationData data = data_with_factors(factors);
      std::vector<int32_t> split(static_cast<size_t>(ranges) + 1);
      compute_closure_split(matrix, ranges, split.data());
      for (int32_t t = 0; t < ranges; ++t) scale_and_average_rows(matrix, data, split[t], split[t + 1], lanes);
      ASSERT_TRUE(same_bits(expected.values, matrix.values.get(), "entry"));
      ASSERT_TRUE(same_bits(expected.totals, data.row_total.get(), "total of row"));
    }
  }
}

// A worker's last row ends where the next worker's entries begin: the pass must write nothing
// there, not even the values it read (the other worker may be changing them). The entries after
// the range lie on a page that may only be read; rows of 5 entries leave a group of four one entry.
TEST(Iteration, FoldedPassWritesNothingPastItsRows) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(-1.5, -0.5);
  constexpr int32_t rows = 1819;
  constexpr int32_t range_rows = 819;  // 6 + 818 * 5 = 4,096 entries, 8 pages of values
  TestMatrix m;
  for (int32_t r = 0; r < rows; ++r) {
    std::vector<int32_t> columns;
    while (columns.size() < (r == 0 ? 6u : 5u)) {
      const int32_t c = static_cast<int32_t>(random() % rows);
      if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
    }
    std::sort(columns.begin(), columns.end());
    std::vector<std::pair<int32_t, double>> entries;
    for (const int32_t c : columns) entries.emplace_back(c, unit(random));
    m.add_row(entries, unit(random), 1.0);
  }
  const std::vector<double> factors = random_factors(rows, random);
  const FoldedResult expected = folded_pass_by_entry(in_memory(m), factors);
  for (const Lanes lanes : lanes_here()) {
    Matrix matrix = in_memory(m);
    IterationData data = data_with_factors(factors);
    const uint64_t range_end = matrix.row_ptr[range_rows];
    ASSERT_EQ(range_end, 4096u);
    double* after = matrix.values.get() + range_end;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(after) % 4096, 0u);
    EXPECT_EXIT(
        {
          mprotect(after, 4096, PROT_READ);
          scale_and_average_rows(matrix, data, 0, range_rows, lanes);
          mprotect(after, 4096, PROT_READ | PROT_WRITE);
          const bool same =
              std::memcmp(expected.values.data(), matrix.values.get(), range_end * sizeof(double)) == 0 &&
              std::memcmp(expected.totals.data(), data.row_total.get(), range_rows * sizeof(double)) == 0;
          std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "lanes " << (lanes == Lanes::four ? 4 : 2);
  }
}

// The check that closes the rows as it goes leaves what the check and then the closure phase
// leave: the same values, extra terms and largest error per worker, for every worker count.
TEST(Iteration, CheckThatClosesTheRowsLeavesTheClosurePhasesBits) {
  const TestMatrix cases[] = {banded_matrix(3000, 5, 13, 0.02), scattered_matrix(2000, 9)};
  for (const TestMatrix& m : cases) {
    for (const double w : {plain_relaxation, over_relaxation}) {
      for (const int32_t workers : {1, 2, 3, 7}) {
        SCOPED_TRACE(::testing::Message() << m.rows() << " rows, w " << w << ", workers " << workers);
        Matrix expected = in_memory(m);
        std::vector<int32_t> split(static_cast<size_t>(workers) + 1);
        compute_closure_split(expected, workers, split.data());
        std::vector<double> totals(static_cast<size_t>(expected.nrows));
        check_row_totals(expected, workers, split.data(), totals.data());
        std::vector<double> errors(static_cast<size_t>(workers));
        for (int32_t t = 0; t < workers; ++t) errors[t] = close_rows(expected, split[t], split[t + 1], w, totals.data());
        Matrix matrix = in_memory(m);
        std::vector<double> residuals(static_cast<size_t>(workers), -1.0);
        check_totals_and_close_rows(matrix, workers, split.data(), w, residuals.data());
        const std::vector<double> values(expected.values.get(), expected.values.get() + expected.terms);
        const std::vector<double> extras(expected.row_extra.get(), expected.row_extra.get() + expected.nrows);
        ASSERT_TRUE(same_bits(values, matrix.values.get(), "entry"));
        ASSERT_TRUE(same_bits(extras, matrix.row_extra.get(), "extra term of row"));
        ASSERT_TRUE(same_bits(errors, residuals.data(), "largest error of worker"));
      }
    }
  }
}

TEST(Iteration, RowSummingToZeroIsRefusedBeforeIterating) {
  TestMatrix m;
  m.add_row({{1, -1.0}}, -1.0, 2.0);
  m.add_row({{0, -1.0}}, 1.0, 2.0);  // e = -1 + 1 = 0
  Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  IterationData data;
  build_index_quietly(matrix, index);
  EXPECT_FATAL(run_iteration(matrix, index, 2, data), "row 1: its values and extra term sum to zero");
}

// The rows are checked on every worker; the lowest row that sums to zero is named, wherever the
// workers' ranges begin.
TEST(Iteration, LowestRowSummingToZeroIsNamedForEveryWorkerCount) {
  TestMatrix m = banded_matrix(60, 2, 5, 0.01);
  for (const int32_t zero : {37, 52}) {
    // Quarters sum exactly: -(extra + values) is 0.0 to the last bit.
    const uint64_t first = m.row_ptr[zero], end = m.row_ptr[zero + 1];
    for (uint64_t k = first; k < end; ++k) m.values[k] = -0.25;
    m.extras[zero] = 0.25 * static_cast<double>(end - first);
  }
  for (int32_t workers : {1, 2, 3, 7}) {
    Matrix matrix = in_memory(m);
    ReciprocityIndex index;
    IterationData data;
    build_index_quietly(matrix, index);
    EXPECT_FATAL(run_iteration(matrix, index, workers, data), "row 37: its values and extra term sum to zero")
        << workers << " workers";
  }
}

// Address space of the process in bytes, from /proc/self/status.
uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kilobytes = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kilobytes;
      break;
    }
  }
  return kilobytes * 1024;
}

// A worker that cannot start must not leave the started ones waiting at the barrier.
TEST(Iteration, WorkerThatCannotStartEndsTheRun) {
  const TestMatrix m = banded_matrix(100, 2, 5, 0.01);
  Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  IterationData data;
  build_index_quietly(matrix, index);
  auto run_with_little_room = [&] {
    // Room for a few thread stacks only; later workers fail to start.
    rlimit limit{};
    limit.rlim_cur = address_space_bytes() + (40u << 20);
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_AS, &limit);
    run_iteration(matrix, index, 64, data);
  };
  EXPECT_FATAL(run_with_little_room(), "Could not start worker thread [1-9][0-9]* of 64");
}

}  // namespace
}  // namespace zol2sym::testing
