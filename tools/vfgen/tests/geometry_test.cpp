// Patch numbering, the openings, where rays land, and the split of rows over files.
#include <gtest/gtest.h>

#include "support.h"

namespace vfgen::testing {
namespace {

// Patch number of (iu, iv) on face f.
int32_t patch_at(const BoxCase& box, const BoxPatches& patches, int32_t f, int32_t iu, int32_t iv) {
  int32_t u = 0, v = 0;
  face_axes(f, u, v);
  return patches.face_first[f] + iu * box.divisions[v] + iv;
}

TEST(Patches, OpeningsRemoveTheirPatchesFromTheRows) {
  BoxCase box = make_box(2.0, 1.0, 3.0, 4, 2, 6);
  // Two openings of face 5 (z = c, axes x with 4 patches and y with 2) that touch at a corner.
  box.opening_count = 2;
  box.openings[0] = Opening{.face = 5, .first = {1, 0}, .end = {3, 1}};
  box.openings[1] = Opening{.face = 5, .first = {3, 1}, .end = {4, 2}};
  const BoxPatches patches = number_patches(box);
  // Faces x: 2 x 6, y: 4 x 6, z: 4 x 2, twice each.
  EXPECT_EQ(patches.patch_count, 2 * (12 + 24 + 8));
  EXPECT_EQ(patches.nrows, patches.patch_count - 3);
  const int32_t expected_first[7] = {0, 12, 24, 48, 72, 80, 88};
  for (int f = 0; f < 7; ++f) EXPECT_EQ(patches.face_first[f], expected_first[f]) << f;
  EXPECT_EQ(patches.row_first[5], 80);
  EXPECT_EQ(patches.row_first[6], 85);
  for (int32_t iu = 0; iu < 4; ++iu) {
    for (int32_t iv = 0; iv < 2; ++iv) {
      const bool open = (iu >= 1 && iu < 3 && iv == 0) || (iu == 3 && iv == 1);
      EXPECT_EQ(patches.row_of_patch[patch_at(box, patches, 5, iu, iv)] < 0, open) << iu << "," << iv;
    }
  }
  for (int32_t r = 0; r < patches.nrows; ++r) EXPECT_EQ(patches.row_of_patch[patches.patch_of_row[r]], r);
  int32_t iu = 0, iv = 0;
  patch_indices(box, patches, patch_at(box, patches, 3, 2, 5), iu, iv);
  EXPECT_EQ(iu, 2);
  EXPECT_EQ(iv, 5);
  EXPECT_DOUBLE_EQ(patch_area(box, patches, patch_at(box, patches, 0, 1, 1)), 0.5 * 0.5);
  EXPECT_DOUBLE_EQ(patch_area(box, patches, patch_at(box, patches, 4, 1, 1)), 0.5 * 0.5);
  EXPECT_DOUBLE_EQ(patch_area(box, patches, patch_at(box, patches, 2, 1, 1)), 0.5 * 0.5);
}

// A box whose edges and divisions all differ, so that swapped axes or faces land elsewhere.
TEST(Rays, LandOnThePatchTheyReach) {
  const BoxCase box = make_box(2.0, 1.0, 1.5, 4, 2, 3);  // patches 0.5 wide along every axis
  const BoxPatches patches = number_patches(box);
  struct Case {
    double origin[3], direction[3];
    int32_t face, iu, iv;
  };
  const Case cases[] = {
      {{0.0, 0.3, 0.7}, {1.0, 0.0, 0.0}, 1, 0, 1},     // straight across x: same y, z
      {{0.0, 0.3, 0.7}, {1.0, 0.5, 0.0}, 3, 2, 1},     // reaches y = 1 at x = 1.4
      {{1.7, 0.2, 1.5}, {0.0, 0.0, -1.0}, 4, 3, 0},    // from the top straight down
      {{1.2, 1.0, 0.4}, {-1.0, -0.1, 0.0}, 0, 1, 0},   // reaches x = 0 at y = 0.88
      {{0.9, 0.0, 0.2}, {0.05, 0.1, 1.0}, 5, 1, 0},    // reaches z = 1.5 at x = 0.965, y = 0.13
      {{2.0, 0.6, 1.1}, {-0.2, -0.05, -1.0}, 4, 3, 1}, // reaches z = 0 at x = 1.78, y = 0.545
  };
  for (const Case& c : cases) {
    const int32_t p = hit_patch(box, patches, c.origin, c.direction);
    EXPECT_EQ(p, patch_at(box, patches, c.face, c.iu, c.iv))
        << "from (" << c.origin[0] << ", " << c.origin[1] << ", " << c.origin[2] << ")";
  }
}

TEST(Split, ContiguousUnevenAndComplete) {
  struct Case {
    int32_t nrows, files;
  };
  for (const Case c : {Case{2400, 4}, Case{10, 16}, Case{1000003, 7}, Case{5, 1}}) {
    std::vector<int32_t> first(static_cast<size_t>(c.files) + 1);
    split_rows(c.nrows, c.files, first.data());
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(first.back(), c.nrows);
    int32_t smallest = c.nrows, largest = 0;
    for (int32_t k = 0; k < c.files; ++k) {
      EXPECT_LE(first[k], first[k + 1]) << k;
      smallest = std::min(smallest, first[k + 1] - first[k]);
      largest = std::max(largest, first[k + 1] - first[k]);
    }
    if (c.files > 1 && c.nrows > 100) {
      EXPECT_LT(smallest, largest);              // as uneven as a solver's partition
      EXPECT_LT(largest, 2 * smallest);          // but not wildly so
    }
  }
}

}  // namespace
}  // namespace vfgen::testing
