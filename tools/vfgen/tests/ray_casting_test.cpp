// Monte Carlo view factors: unbiased against the exact answer with the right spread, lost rays
// and the openings, and independence from the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support.h"

namespace vfgen::testing {
namespace {

// z-scores of every ray-cast view factor against the exact one, with its binomial spread.
TEST(RayCasting, EstimatesScatterAroundTheExactViewFactors) {
  BoxCase box = make_box(2.0, 1.0, 0.5, 2, 2, 1, 40000);
  box.threads = 2;
  const BoxPatches patches = number_patches(box);
  const RayCounts counts = cast_rays(box, patches);
  const ExactTables tables = build_exact_tables(box);
  const int32_t n = patches.nrows;
  double sum_z2 = 0.0, worst_z = 0.0;
  int32_t pairs = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t row_hits = 0;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t p = patches.patch_of_row[i], q = patches.patch_of_row[j];
      const double f = exchange_area(box, patches, tables, p, q) / patch_area(box, patches, p);
      const uint32_t hits = counts.hits[static_cast<uint64_t>(i) * n + j];
      row_hits += hits;
      if (f == 0.0) {
        EXPECT_EQ(hits, 0u) << "a patch sees its own face: " << i << " " << j;
        continue;
      }
      const double z = (hits / double(box.rays) - f) / std::sqrt(f * (1 - f) / box.rays);
      sum_z2 += z * z;
      worst_z = std::fmax(worst_z, std::fabs(z));
      ++pairs;
    }
    EXPECT_EQ(row_hits, static_cast<uint64_t>(box.rays)) << "every ray of a closed box hits a patch";
    EXPECT_EQ(counts.open_hits[i], 0u);
  }
  EXPECT_LT(worst_z, 5.0);
  // Multinomial counts: the mean square z-score is near 1 - F, so a little below 1.
  EXPECT_GT(sum_z2 / pairs, 0.6);
  EXPECT_LT(sum_z2 / pairs, 1.3);
}

// Rays leave through the openings at the exact rate, lost rays vanish, and losing rays leaves the
// other rays where they were.
TEST(RayCasting, OpeningsAndLostRays) {
  BoxCase box = make_box(1.0, 1.0, 1.0, 2, 2, 2, 20000);
  box.opening_count = 2;
  box.openings[0] = Opening{.face = 5, .first = {0, 0}, .end = {2, 2}};  // the whole top face
  box.openings[1] = Opening{.face = 0, .first = {1, 0}, .end = {2, 1}};  // one patch of x = 0
  const BoxPatches patches = number_patches(box);
  const ExactTables tables = build_exact_tables(box);
  const RayCounts kept = cast_rays(box, patches);
  box.lost = 0.1;
  const RayCounts lossy = cast_rays(box, patches);
  const int32_t n = patches.nrows;
  ASSERT_EQ(n, 19);
  uint64_t lost_rays = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = patches.patch_of_row[i];
    double f_open = 0.0;
    for (int32_t q = 0; q < patches.patch_count; ++q) {
      if (patches.row_of_patch[q] >= 0) continue;
      f_open += exchange_area(box, patches, tables, p, q) / patch_area(box, patches, p);
    }
    const double z = (kept.open_hits[i] / double(box.rays) - f_open) / std::sqrt(f_open * (1 - f_open) / box.rays);
    EXPECT_LT(std::fabs(z), 5.0) << "row " << i;
    uint64_t hits = kept.open_hits[i], lossy_hits = lossy.open_hits[i];
    EXPECT_LE(lossy.open_hits[i], kept.open_hits[i]);
    for (int32_t j = 0; j < n; ++j) {
      const uint64_t at = static_cast<uint64_t>(i) * n + j;
      EXPECT_LE(lossy.hits[at], kept.hits[at]);
      hits += kept.hits[at];
      lossy_hits += lossy.hits[at];
    }
    EXPECT_EQ(hits, static_cast<uint64_t>(box.rays));
    lost_rays += hits - lossy_hits;
  }
  const double expected = 0.1 * n * box.rays;
  EXPECT_NEAR(static_cast<double>(lost_rays), expected, 5 * std::sqrt(expected * 0.9));
}

TEST(RayCasting, CountsDependOnTheSeedAloneNotOnThreads) {
  BoxCase box = make_box(1.0, 2.0, 1.5, 3, 2, 4, 500);
  const BoxPatches patches = number_patches(box);
  const uint64_t cells = static_cast<uint64_t>(patches.nrows) * patches.nrows;
  const RayCounts one = cast_rays(box, patches);
  box.threads = 3;
  const RayCounts three = cast_rays(box, patches);
  EXPECT_EQ(std::memcmp(one.hits.get(), three.hits.get(), cells * sizeof(uint32_t)), 0);
  box.seed = 2;
  const RayCounts other = cast_rays(box, patches);
  EXPECT_NE(std::memcmp(one.hits.get(), other.hits.get(), cells * sizeof(uint32_t)), 0);
}

}  // namespace
}  // namespace vfgen::testing
