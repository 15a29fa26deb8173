// The reciprocity index and the progress bars it draws.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fixture.h"
#include "test_support.h"

namespace zol2sym::testing {
namespace {

std::string bar(const std::string& label, const std::string& marks) {
  return label + std::string(label.size() < 40 ? 42 - label.size() : 2, ' ') + "0" + marks + " T s\n";
}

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

TEST(ReciprocityIndex, MissingPartnerEndsTheRunAfterTheOpenBar) {
  TestMatrix m;
  m.add_row({{0, -1}, {1, -2}, {2, -3}}, 0, 1);
  m.add_row({{1, -1}}, 0, 1);  // (1, 0) removed
  m.add_row({{0, -3}, {2, -1}}, 0, 1);
  const Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  EXPECT_FATAL(build_reciprocity_index(matrix, index), "Locating reciprocity pointer              0reciprocity error\n$");
}

TEST(ReciprocityIndex, EmptyMatrixDrawsThreeWholeBars) {
  TestMatrix m;
  const Matrix matrix = in_memory(m);
  ReciprocityIndex index;
  ::testing::internal::CaptureStdout();
  build_reciprocity_index(matrix, index);
  const std::string out = ::testing::internal::GetCapturedStdout();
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
  show_progress(0, 0, label.c_str());
  pieces.push_back(mask_times(::testing::internal::GetCapturedStdout()));
  return pieces;
}

TEST(Progress, MarksAppearAsTheLoopReachesThem) {
  const std::string label = "Locating reciprocity pointer";
  const std::string opening = label + std::string(14, ' ') + "0";
  EXPECT_EQ(bar_pieces(1, label), (std::vector<std::string>{opening, all_marks + " T s\n"}));
  EXPECT_EQ(bar_pieces(3, label), (std::vector<std::string>{opening, all_marks.substr(0, 33), all_marks.substr(33, 33),
                                                           all_marks.substr(66) + " T s\n"}));
  const auto thousand = bar_pieces(1000, label);
  std::string joined;
  int printing_calls = 0;
  for (const auto& piece : thousand) {
    joined += piece;
    printing_calls += piece.empty() ? 0 : 1;
  }
  EXPECT_EQ(joined, opening + all_marks + " T s\n");
  EXPECT_EQ(printing_calls, 101);  // the opening, one call per percent 1..99, the closing
  EXPECT_EQ(thousand[10], ">");   // step 10 reaches 1 %
  EXPECT_EQ(thousand[100], "1");  // step 100 reaches 10 %

  const std::string long_label(45, 'x');
  EXPECT_EQ(bar_pieces(2, long_label)[0], long_label + "  0");
}

}  // namespace
}  // namespace zol2sym::testing
