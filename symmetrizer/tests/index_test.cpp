// The reciprocity index and the progress bars it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "fixture.h"
#include "reference_index.h"
#include "test_support.h"

namespace zol2sym::testing {
namespace {

// The line a finished bar leaves once mask_times has replaced its time. Labels are padded so that
// the opening "0" stands after 42 characters, with at least two spaces: a label of 28 characters
// gets 14, one of 45 gets 2.
std::string bar(const std::string& label, const std::string& marks) {
  return label + std::string(label.size() < 40 ? 42 - label.size() : 2, ' ') + "0" + marks + " T s\n";
}

// One character per percent, 100 in all. Every tenth is a digit, and the hundredth is "$", so a
// prefix of k characters is what a bar shows at k percent.
const std::string all_marks = ">>>>>>>>>1>>>>>>>>>2>>>>>>>>>3>>>>>>>>>4>>>>>>>>>5>>>>>>>>>6>>>>>>>>>7>>>>>>>>>8>>>>>>>>>9>>>>>>>>>$";

// The 3 x 3 example: rows hold columns (0, 1, 2), (0, 1) and (0, 2).
TEST(ReciprocityIndex, ThreeByThreeExample) {
  TestMatrix m;
  m.add_row({{0, -1}, {1, -2}, {2, -3}}, 0, 1);
  m.add_row({{0, -2}, {1, -1}}, 0, 1);
  m.add_row({{0, -3}, {2, -1}}, 0, 1);
  const Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  ::testing::internal::CaptureStdout();
  build_reciprocity_index(matrix, index);
  const std::string out = mask_times(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(out, bar("Locating row starting pointer", all_marks) + bar("Locating row stopping pointer", all_marks) +
                     bar("Locating reciprocity pointer", all_marks));
  EXPECT_EQ(index.upper_count, 2u);
  // Entries are numbered through the whole matrix: row 0 holds 0 to 2, row 1 holds 3 and 4, row 2
  // holds 5 and 6. upper_end names the last upper entry itself, so row 0 gives 1 and 2, while rows
  // 1 and 2 have no upper entry and show their end pointers 5 and 7 twice. Partner 3 is (1, 0) for
  // (0, 1), and partner 5 is (2, 0) for (0, 2).
  const uint64_t begin[] = {1, 5, 7}, end[] = {2, 5, 7}, offset[] = {0, 2, 2}, partner[] = {3, 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(index.upper_begin[i], begin[i]) << i;
    EXPECT_EQ(index.upper_end[i], end[i]) << i;
    EXPECT_EQ(index.rcp_offset[i], offset[i]) << i;
  }
  EXPECT_EQ(index.rcp_index[0], partner[0]);
  EXPECT_EQ(index.rcp_index[1], partner[1]);
  EXPECT_TRUE(index.input_reciprocal);
}

TEST(ReciprocityIndex, DuplicatedColumnsAndEmptyRowsFindTheirPartners) {
  TestMatrix m;
  m.add_row({{1, -1}, {1, -1}, {3, -2}}, 0, 1);  // (0, 1) stored twice
  m.add_row({{0, -1}}, 0, 1);
  m.add_row({}, -1, 1);                          // no entries at all
  m.add_row({{0, -2.5}}, 0, 1);                  // partner differs: input not reciprocal
  const Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  ::testing::internal::CaptureStdout();
  build_reciprocity_index(matrix, index);
  ::testing::internal::GetCapturedStdout();
  // Both copies of (0, 1) have a slot of their own but share entry 3, the single (1, 0); (0, 3)
  // finds entry 4 beyond the empty row 2. The assertion ends the test on a wrong count, before the
  // slots are read.
  ASSERT_EQ(index.upper_count, 3u);
  EXPECT_EQ(index.rcp_index[0], 3u);
  EXPECT_EQ(index.rcp_index[1], 3u);
  EXPECT_EQ(index.rcp_index[2], 4u);
  EXPECT_EQ(index.rcp_offset[3], 3u);
  EXPECT_EQ(index.upper_begin[2], index.upper_end[2]);
  EXPECT_FALSE(index.input_reciprocal);
}

// The iteration folds its two phases into one pass only when pairs are one-to-one.
TEST(ReciprocityIndex, PairsAreOneToOneOnlyWhenEveryLowerEntryHasExactlyOneUpperPartner) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<int32_t, double>>> rows;
    bool one_to_one;
  };
  // The three false cases break the rule in different ways: two upper entries share one (1, 0), a
  // second (1, 0) is left over, or (2, 0) has no (0, 2) to match. A matrix without entries breaks
  // nothing and so counts as one-to-one.
  const Case cases[] = {
      {"symmetric pattern with diagonal", {{{0, -1}, {1, -2}, {2, -3}}, {{0, -2}, {1, -1}}, {{0, -3}, {2, -1}}}, true},
      {"diagonal entries only", {{{0, -1}}, {{1, -1}}}, true},
      {"no entries", {{}, {}}, true},
      {"upper column stored twice", {{{1, -1}, {1, -1}}, {{0, -2}}}, false},
      {"lower column stored twice", {{{1, -1}}, {{0, -2}, {0, -2}}}, false},
      {"lower entry without partner", {{{1, -1}}, {{0, -2}}, {{0, -3}}}, false},
  };
  for (const Case& c : cases) {
    TestMatrix m;
    for (const auto& row : c.rows) m.add_row(row, -1, 1);
    const Matrix matrix = in_memory(m);
    ReciprocityIndex index;
    build_index_quietly(matrix, index);
    EXPECT_EQ(index.one_to_one, c.one_to_one) << c.name;
  }
}

// A case for the comparison with the plain route: rows of (column, value) entries.
struct PatternCase {
  const char* name;
  std::vector<std::vector<std::pair<int32_t, double>>> rows;
  bool as_many_lower_as_upper = false;  // built to hold as many lower entries as upper ones, without one-to-one pairs
};

// Symmetric pattern of n rows: each row i holds the columns i + d and i - d for every d in
// offsets; with copies > 1 each entry is stored that many times. Values are reciprocal
// unless skew is non-zero.
std::vector<std::vector<std::pair<int32_t, double>>> symmetric_rows(int32_t n, const std::vector<int32_t>& offsets,
                                                                    int copies, double skew) {
  std::vector<std::vector<std::pair<int32_t, double>>> rows(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::vector<int32_t> columns;
    for (int32_t d : offsets) {
      // An offset of 0 gives the diagonal entry once; a positive one gives up to two columns, and
      // those outside the matrix are left out. Offsets 1 and 3 in row 0 thus give columns 1 and 3
      // only.
      if (d == 0) columns.push_back(i);
      if (d > 0 && i + d < n) columns.push_back(i + d);
      if (d > 0 && i - d >= 0) columns.push_back(i - d);
    }
    // Offsets yield columns out of order, such as i + 1, i - 1, i + 3, i - 3, so they are sorted
    // to run upwards within the row as in the hand-written cases. Copies of an entry then lie side
    // by side.
    std::sort(columns.begin(), columns.end());
    for (int32_t c : columns) {
      // The value depends on the sum of row and column alone, so (i, c) and (c, i) get the same
      // number. skew is subtracted above the diagonal only: with 0.25, (1, 2) holds -1.253 and (2,
      // 1) holds -1.003.
      const double value = -1.0 - 0.001 * (std::min(i, c) + std::max(i, c)) - (i < c ? skew : 0.0);
      for (int copy = 0; copy < copies; ++copy) rows[i].push_back({c, value});
    }
  }
  return rows;
}

// Scattered symmetric pattern: pairs (i, c) drawn by a fixed generator, each stored both ways.
std::vector<std::vector<std::pair<int32_t, double>>> scattered_rows(int32_t n, int32_t pairs, uint32_t seed) {
  std::vector<std::vector<int32_t>> columns(static_cast<size_t>(n));
  uint32_t x = seed;
  for (int32_t p = 0; p < pairs; ++p) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same pattern on every platform.
    // The shift drops the low bits, which repeat after short periods in a generator of this kind.
    x = x * 1664525u + 1013904223u;
    const int32_t a = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(n));
    x = x * 1664525u + 1013904223u;
    const int32_t b = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(n));
    columns[a].push_back(b);  // repeats and diagonal entries come as drawn
    if (a != b) columns[b].push_back(a);
  }
  std::vector<std::vector<std::pair<int32_t, double>>> rows(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::sort(columns[i].begin(), columns[i].end());
    // The value comes from the smaller index of the pair, so both directions and all repeats of a
    // pair agree, and the pattern is reciprocal despite its duplicates.
    for (int32_t c : columns[i]) rows[i].push_back({c, -0.5 - 0.01 * (std::min(i, c) % 7)});
  }
  return rows;
}

// rows with the entry (row, column) removed (its first copy).
std::vector<std::vector<std::pair<int32_t, double>>> without(std::vector<std::vector<std::pair<int32_t, double>>> rows,
                                                             int32_t row, int32_t column) {
  // rows is a copy of the caller's, so one pattern can serve several cases. If the row lacks the
  // column, nothing is removed.
  auto& r = rows[static_cast<size_t>(row)];
  for (auto it = r.begin(); it != r.end(); ++it) {
    if (it->first == column) {
      r.erase(it);
      break;
    }
  }
  return rows;
}

// rows with a copy of the entry (row, column) stored after it.
std::vector<std::vector<std::pair<int32_t, double>>> doubled(std::vector<std::vector<std::pair<int32_t, double>>> rows,
                                                             int32_t row, int32_t column, int extra_copies) {
  auto& r = rows[static_cast<size_t>(row)];
  for (size_t e = 0; e < r.size(); ++e) {
    if (r[e].first == column) {
      r.insert(r.begin() + static_cast<std::ptrdiff_t>(e), static_cast<size_t>(extra_copies), r[e]);
      // The copies put in before position e push the original further along, so without this exit
      // the loop would meet the same column again and go on inserting.
      break;
    }
  }
  return rows;
}

// rows with the entry (row, column) added after the row's entries with columns up to column.
std::vector<std::vector<std::pair<int32_t, double>>> with(std::vector<std::vector<std::pair<int32_t, double>>> rows,
                                                          int32_t row, int32_t column) {
  auto& r = rows[static_cast<size_t>(row)];
  auto at = r.begin();
  while (at != r.end() && at->first <= column) ++at;
  r.insert(at, {column, -0.75});
  return rows;
}

// The marks a bar over total rows shows when its pass stops at the start of row.
std::string marks_until(int32_t row, int32_t total) {
  // Rounds down as the bar does: row 297 of 300 gives 99 marks and row 600 of 1000 gives 60. As
  // row is below total, the closing "$" is never part of the result. The product is formed in 64
  // bits so that it cannot overflow for large rows.
  return all_marks.substr(0, static_cast<size_t>(static_cast<int64_t>(row) * 100 / total));
}

// The highest column below row among the row's entries.
int32_t highest_lower_column(const std::vector<std::vector<std::pair<int32_t, double>>>& rows, int32_t row) {
  int32_t highest = -1;
  for (const auto& [column, value] : rows[static_cast<size_t>(row)]) {
    // The last match wins, which is the highest only because the columns run upwards. A row
    // without lower entries gives -1.
    if (column < row) highest = column;
  }
  return highest;
}

// The lowest column above row among the row's entries.
int32_t lowest_upper_column(const std::vector<std::vector<std::pair<int32_t, double>>>& rows, int32_t row) {
  for (const auto& [column, value] : rows[static_cast<size_t>(row)]) {
    if (column > row) return column;
  }
  return -1;
}

std::vector<PatternCase> pattern_cases() {
  const auto band = symmetric_rows(300, {0, 1, 2, 5}, 1, 0.0);
  const auto wide = symmetric_rows(1000, {1, 3, 17, 160, 599}, 1, 0.25);
  const auto scattered = scattered_rows(2000, 12000, 7);
  std::vector<PatternCase> cases = {
      {"empty rows between short ones", {{}, {{2, -1}}, {}, {{1, -1}, {4, -2}}, {{3, -2}}, {}}},
      {"rows with only lower or only upper entries", {{{1, -1}, {2, -1}, {3, -1}}, {{0, -1}}, {{0, -1}}, {{0, -1}}}},
      {"diagonal entries only", {{{0, -1}}, {{1, -1}}, {{2, -1}}}},
      {"equal upper columns pair with the first equal lower column",
       {{{1, -1}, {1, -2}, {1, -3}, {2, -1}}, {{0, -2}, {0, -1}, {0, -2}}, {{0, -1}, {0, -1}}}},
      {"lower entries without partner", {{{1, -1}}, {{0, -1}, {1, -3}}, {{0, -1}, {1, -1}}}},
      {"banded", band},
      {"banded, every entry stored twice", symmetric_rows(300, {0, 1, 4}, 2, 0.0)},
      {"banded, one lower column stored three times", doubled(band, 150, 148, 2)},
      {"banded, one upper column stored twice", doubled(band, 40, 45, 1)},
      {"wide, not reciprocal", wide},
      {"scattered with repeats and diagonal entries", scattered},
      {"banded, missing partner in the first row", without(band, 1, 0)},
      {"banded, missing partner in the last rows", without(band, 299, 297)},
      {"wide, missing partner in the middle", without(wide, 617, 600)},
      {"wide, two missing partners", without(without(wide, 900, 301), 500, 499)},
      {"scattered, missing partner late", without(scattered, 1999, highest_lower_column(scattered, 1999))},
      // As many lower entries as upper ones, as with one-to-one pairs, without being so: a merge
      // that takes every lower entry as its row's next partner must see that it is not.
      {"as many lower as upper: a column repeated in a row and in its partner row",
       doubled(doubled(band, 40, 45, 1), 45, 40, 1), true},
      {"as many lower as upper: a missing partner and a lower entry without partner",
       with(without(band, 150, 148), 200, 10), true},
      {"as many lower as upper: a repeated upper column and a lower entry without partner",
       with(doubled(band, 40, 45, 1), 250, 3), true},
      // With blocks of one row, row 2's second slot, which no lower entry takes, holds what row
      // 1's second slot held: the column row 2's entry has there.
      {"as many lower as upper: an untaken slot where the block before held the same column",
       {{{4, -1}, {5, -1}, {6, -1}, {7, -1}}, {{5, -1}, {6, -1}}, {{5, -1}, {6, -1}}, {}, {{0, -1}},
        {{0, -1}, {1, -1}, {2, -1}}, {{0, -1}, {1, -1}}, {{0, -1}, {3, -1}}}, true},
      {"as many lower as upper, scattered: a pair stored twice both ways",
       doubled(doubled(scattered, 1000, lowest_upper_column(scattered, 1000), 1), lowest_upper_column(scattered, 1000),
               1000, 1), true},
  };
  return cases;
}

// Restores the transposing search's block size when a test ends.
struct BlockEntries {
  explicit BlockEntries(uint64_t entries) { set_partner_block_entries(entries); }
  ~BlockEntries() { set_partner_block_entries(8192); }
};

// The program's index against the plain route, on every case, worker count and block size (the
// transposing search with blocks of one row up to one block for the whole matrix, and the search
// in the rows): the same partner for every upper entry, the same flags, and a missing partner
// reported after the same marks.
TEST(ReciprocityIndex, EveryWorkerCountFindsWhatThePlainRouteFinds) {
  for (const PatternCase& c : pattern_cases()) {
    TestMatrix m;
    for (const auto& row : c.rows) m.add_row(row, -1, 1);
    const Matrix matrix = in_memory(m);
    const ReferenceIndex expected = reference_index(matrix);
    if (c.as_many_lower_as_upper) {
      int64_t lower = 0, upper = 0;
      for (size_t i = 0; i < c.rows.size(); ++i) {
        for (const auto& [column, value] : c.rows[i]) {
          lower += column < static_cast<int32_t>(i) ? 1 : 0;
          upper += column > static_cast<int32_t>(i) ? 1 : 0;
        }
      }
      ASSERT_EQ(lower, upper) << c.name;
      ASSERT_FALSE(expected.one_to_one) << c.name;
    }
    for (const uint64_t block : {uint64_t{8192}, uint64_t{1}, uint64_t{5}, uint64_t{64}, uint64_t{0}})
    for (int32_t workers : {1, 2, 5}) {
      BlockEntries block_entries(block);
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers, blocks of " +
                   std::to_string(block) + " upper entries");
      if (expected.failed_row >= 0) {
        const std::string label = "Locating reciprocity pointer";
        EXPECT_FATAL(build_reciprocity_index(matrix, *std::make_unique<ReciprocityIndex>(), workers),
                     "\n" + label + std::string(14, ' ') + "0" + marks_until(expected.failed_row, m.rows()) +
                         "reciprocity error\n$");
        continue;
      }
      ReciprocityIndex index;
      ::testing::internal::CaptureStdout();
      build_reciprocity_index(matrix, index, workers);
      const std::string out = mask_times(::testing::internal::GetCapturedStdout());
      EXPECT_EQ(out, bar("Locating row starting pointer", all_marks) + bar("Locating row stopping pointer", all_marks) +
                         bar("Locating reciprocity pointer", all_marks));
      ASSERT_EQ(index.upper_count, expected.rcp_index.size());
      for (int32_t i = 0; i < m.rows(); ++i) {
        ASSERT_EQ(index.upper_begin[i], expected.upper_begin[i]) << "row " << i;
        ASSERT_EQ(index.upper_end[i], expected.upper_end[i]) << "row " << i;
        ASSERT_EQ(index.rcp_offset[i], expected.rcp_offset[i]) << "row " << i;
      }
      for (uint64_t s = 0; s < index.upper_count; ++s) ASSERT_EQ(index.rcp_index[s], expected.rcp_index[s]) << "slot " << s;
      EXPECT_EQ(index.one_to_one, expected.one_to_one);
      EXPECT_EQ(index.input_reciprocal, expected.input_reciprocal);
    }
  }
}

// The whole run's files by the transposing index and by the search in the rows, from one file and
// from many (empty files among them), on 1 to 3 workers: the same bytes. The matrices pair one to
// one, repeat columns, and leave lower entries without partner.
TEST(ReciprocityIndex, BothRoutesWriteTheSameFilesFromOneFileOrMany) {
  const auto band = symmetric_rows(400, {0, 1, 2, 7, 31}, 1, 0.2);
  const std::vector<std::pair<const char*, std::vector<std::vector<std::pair<int32_t, double>>>>> matrices = {
      {"one to one", band},
      {"repeated columns", doubled(doubled(band, 200, 193, 2), 17, 48, 1)},
      {"lower entries without partner", scattered_rows(400, 2400, 11)},
  };
  const std::vector<std::vector<int32_t>> splits = {{400}, {0, 13, 50, 1, 0, 100, 36, 200}};
  const std::string dir = fresh_folder("routes");
  for (const auto& [name, rows] : matrices) {
    TestMatrix m;
    for (size_t r = 0; r < rows.size(); ++r) m.add_row(rows[r], -0.5 - 0.001 * static_cast<double>(r), 2.0);
    for (const auto& split : splits) {
      const std::string prefix = dir + "/c";
      write_case(prefix, m, split);
      const int32_t files = static_cast<int32_t>(split.size());
      std::vector<std::string> expected;
      for (const uint64_t block : {uint64_t{0}, uint64_t{8192}, uint64_t{1}, uint64_t{3}})
      for (int32_t workers : {1, 2, 3}) {
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(files) + " files, blocks of " + std::to_string(block) +
                     ", " + std::to_string(workers) + " workers");
        BlockEntries block_entries(block);
        Matrix matrix;
        const RunParameters run = parameters(prefix, files, workers);
        ReciprocityIndex index;
        IterationData data;
        ::testing::internal::CaptureStdout();
        read_area_file(run, matrix);
        assemble_matrix(run, matrix);
        build_reciprocity_index(matrix, index, workers);
        ASSERT_EQ(run_iteration(matrix, index, workers, data), 0);
        // The program hands back each file's pages once it is written: the files after it must
        // not lose a byte to that, wherever the files' entries begin and end.
        write_symmetrized_files(run, matrix, workers == 2 ? WrittenEntries::returned : WrittenEntries::kept);
        ::testing::internal::GetCapturedStdout();
        std::vector<std::string> got;
        for (int32_t i = 0; i < files; ++i) got.push_back(read_file(prefix + "_sym_" + std::to_string(i) + ".scratch"));
        if (expected.empty()) {
          expected = got;
          ASSERT_GT(data.last_iteration, 2);
        } else {
          ASSERT_EQ(got, expected);
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// The cases above break the index where they mean to: each flag and failure is met at least once.
TEST(ReciprocityIndex, ComparisonCasesCoverEveryOutcome) {
  // early counts failures in the first tenth of the rows and late those in the last tenth, in
  // whole numbers: row 297 of 300 is late because 2970 exceeds 2700.
  int failures = 0, one_to_one = 0, many = 0, reciprocal = 0, differing = 0, early = 0, late = 0;
  for (const PatternCase& c : pattern_cases()) {
    TestMatrix m;
    for (const auto& row : c.rows) m.add_row(row, -1, 1);
    const Matrix matrix = in_memory(m);
    const ReferenceIndex r = reference_index(matrix);
    if (r.failed_row >= 0) {
      ++failures;
      early += r.failed_row * 10 < m.rows() ? 1 : 0;
      late += r.failed_row * 10 > 9 * m.rows() ? 1 : 0;
      continue;
    }
    (r.one_to_one ? one_to_one : many) += 1;
    (r.input_reciprocal ? reciprocal : differing) += 1;
  }
  // These are lower bounds, so new cases can be added freely, but removing or changing one may
  // leave an outcome untested.
  EXPECT_GE(failures, 4);
  EXPECT_GE(early, 1);
  EXPECT_GE(late, 2);
  EXPECT_GE(one_to_one, 2);
  EXPECT_GE(many, 4);
  EXPECT_GE(reciprocal, 2);
  EXPECT_GE(differing, 2);
}

TEST(ReciprocityIndex, MissingPartnerEndsTheRunAfterTheOpenBar) {
  TestMatrix m;
  m.add_row({{0, -1}, {1, -2}, {2, -3}}, 0, 1);
  m.add_row({{1, -1}}, 0, 1);  // (1, 0) removed
  m.add_row({{0, -3}, {2, -1}}, 0, 1);
  const Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  // The stranded entry is (0, 1) in row 0, so the message follows the opening "0" with no mark
  // between.
  EXPECT_FATAL(build_reciprocity_index(matrix, index), "Locating reciprocity pointer              0reciprocity error\n$");
}

TEST(ReciprocityIndex, EmptyMatrixDrawsThreeWholeBars) {
  TestMatrix m;
  const Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  ::testing::internal::CaptureStdout();
  build_reciprocity_index(matrix, index);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The times are not masked here: a bar over no rows has to report exactly zero. It still draws
  // all its marks, from the closing call alone.
  EXPECT_EQ(out, "Locating row starting pointer             0" + all_marks + " 0.000000 s\n" +
                     "Locating row stopping pointer             0" + all_marks + " 0.000000 s\n" +
                     "Locating reciprocity pointer              0" + all_marks + " 0.000000 s\n");
  EXPECT_EQ(index.upper_count, 0u);
}

// The bytes a bar prints as its loop runs: one string per call.
std::vector<std::string> bar_pieces(int32_t total, const std::string& label) {
  std::vector<std::string> pieces;
  for (int32_t step = 0; step < total; ++step) {
    ::testing::internal::CaptureStdout();
    show_progress(step, total, label.c_str());
    pieces.push_back(::testing::internal::GetCapturedStdout());
  }
  ::testing::internal::CaptureStdout();
  // A step of 0 with a total of 0 is the call that closes a bar, so the result holds total + 1
  // pieces. It is the only piece masked, as the time is printed at the end.
  show_progress(0, 0, label.c_str());
  pieces.push_back(mask_times(::testing::internal::GetCapturedStdout()));
  return pieces;
}

TEST(Progress, MarksAppearAsTheLoopReachesThem) {
  const std::string label = "Locating reciprocity pointer";
  const std::string opening = label + std::string(14, ' ') + "0";
  // With one step nothing is drawn until the bar closes, and the closing call fills in all 100
  // marks. With three, steps 1 and 2 reach 33 and 66 percent and draw 33 marks each, which leaves
  // 34 for the close.
  EXPECT_EQ(bar_pieces(1, label), (std::vector<std::string>{opening, all_marks + " T s\n"}));
  EXPECT_EQ(bar_pieces(3, label), (std::vector<std::string>{opening, all_marks.substr(0, 33), all_marks.substr(33, 33),
                                                           all_marks.substr(66) + " T s\n"}));
  const auto thousand = bar_pieces(1000, label);
  std::string joined;
  int printing_calls = 0;
  // Calls that reach no new percent must print nothing at all; with 1000 steps only every tenth
  // one draws a mark.
  for (const auto& piece : thousand) {
    joined += piece;
    printing_calls += piece.empty() ? 0 : 1;
  }
  EXPECT_EQ(joined, opening + all_marks + " T s\n");
  EXPECT_EQ(printing_calls, 101);  // the opening, one call per percent 1..99, the closing
  EXPECT_EQ(thousand[10], ">");   // step 10 reaches 1 %
  EXPECT_EQ(thousand[100], "1");  // step 100 reaches 10 %

  // A label too long for the padding keeps two spaces before the "0", so it is neither cut nor run
  // together with the bar.
  const std::string long_label(45, 'x');
  EXPECT_EQ(bar_pieces(2, long_label)[0], long_label + "  0");
}

}  // namespace
}  // namespace zol2sym::testing
