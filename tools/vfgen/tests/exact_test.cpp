// The exact exchange areas: known values, closure and reciprocity of closed boxes, agreement with
// an independent quadrature of the kernel, and the openings' extra term.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support.h"

namespace vfgen::testing {
namespace {

constexpr double pi = 3.14159265358979323846;

TEST(Exact, UnitCubeWithOnePatchPerFace) {
  const BoxCase box = make_box(1, 1, 1, 1, 1, 1);
  const BoxPatches patches = number_patches(box);
  const ExactTables tables = build_exact_tables(box);
  for (int32_t p = 0; p < 6; ++p) {
    for (int32_t q = 0; q < 6; ++q) {
      const double f = exchange_area(box, patches, tables, p, q) / patch_area(box, patches, p);
      const double expected = p == q ? 0.0 : p / 2 == q / 2 ? 0.199825 : 0.200044;
      EXPECT_NEAR(f, expected, 5e-7) << "faces " << p << " and " << q;
    }
  }
}

// Every row of a closed box sums to its area, and A_p F_pq = A_q F_qp.
TEST(Exact, ClosedBoxesCloseAndAreReciprocal) {
  struct Case {
    double a, b, c;
    int32_t nx, ny, nz;
  };
  const Case cases[] = {{1, 1, 1, 4, 4, 4}, {2, 1, 0.5, 3, 5, 2}, {0.3, 4, 1, 2, 7, 3}, {10, 10, 0.1, 6, 6, 1}};
  for (const Case& c : cases) {
    const BoxCase box = make_box(c.a, c.b, c.c, c.nx, c.ny, c.nz);
    const BoxPatches patches = number_patches(box);
    const ExactTables tables = build_exact_tables(box);
    double worst_closure = 0.0, worst_reciprocity = 0.0;
    for (int32_t p = 0; p < patches.patch_count; ++p) {
      double sum = 0.0;
      for (int32_t q = 0; q < patches.patch_count; ++q) {
        const double s = exchange_area(box, patches, tables, p, q);
        const double t = exchange_area(box, patches, tables, q, p);
        sum += s;
        if (face_of_patch(patches, p) != face_of_patch(patches, q)) {
          EXPECT_GT(s, 0.0) << p << " " << q;
        }
        worst_reciprocity = std::fmax(worst_reciprocity, std::fabs(s - t) / std::fmax(std::fabs(s), 1e-300));
      }
      worst_closure = std::fmax(worst_closure, std::fabs(sum / patch_area(box, patches, p) - 1.0));
    }
    EXPECT_LT(worst_closure, 1e-9) << c.a << "x" << c.b << "x" << c.c;
    EXPECT_LT(worst_reciprocity, 1e-12) << c.a << "x" << c.b << "x" << c.c;
  }
}

// Gauss-Legendre nodes and weights on [-1, 1].
void gauss_legendre(int n, double* x, double* w) {
  for (int i = 0; i < n; ++i) {
    double z = std::cos(pi * (i + 0.75) / (n + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double step = p1 / dp;
      z -= step;
      if (std::fabs(step) < 1e-16) break;
    }
    x[i] = z;
    w[i] = 2 / ((1 - z * z) * dp * dp);
  }
}

// A patch as a rectangle in space: corner, the two edge vectors, and its inward normal.
struct Rectangle {
  double corner[3], edge_u[3], edge_v[3], normal[3];
};

Rectangle rectangle_of(const BoxCase& box, const BoxPatches& patches, int32_t p) {
  Rectangle r{};
  const int32_t f = face_of_patch(patches, p);
  int32_t u = 0, v = 0, iu = 0, iv = 0;
  face_axes(f, u, v);
  patch_indices(box, patches, p, iu, iv);
  r.corner[f / 2] = f % 2 == 0 ? 0.0 : box.size[f / 2];
  r.corner[u] = iu * box.size[u] / box.divisions[u];
  r.corner[v] = iv * box.size[v] / box.divisions[v];
  r.edge_u[u] = box.size[u] / box.divisions[u];
  r.edge_v[v] = box.size[v] / box.divisions[v];
  r.normal[f / 2] = f % 2 == 0 ? 1.0 : -1.0;
  return r;
}

// Exchange area of two rectangles by an n-point product rule in each of the four dimensions.
double quadrature(const Rectangle& p, const Rectangle& q, int n) {
  double x[32], w[32];
  gauss_legendre(n, x, w);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double a[3];
      for (int e = 0; e < 3; ++e) a[e] = p.corner[e] + p.edge_u[e] * (x[i] + 1) / 2 + p.edge_v[e] * (x[j] + 1) / 2;
      for (int k = 0; k < n; ++k) {
        for (int l = 0; l < n; ++l) {
          double d[3], r2 = 0.0, cp = 0.0, cq = 0.0;
          for (int e = 0; e < 3; ++e) {
            d[e] = q.corner[e] + q.edge_u[e] * (x[k] + 1) / 2 + q.edge_v[e] * (x[l] + 1) / 2 - a[e];
            r2 += d[e] * d[e];
            cp += p.normal[e] * d[e];
            cq -= q.normal[e] * d[e];
          }
          sum += w[i] * w[j] * w[k] * w[l] * cp * cq / (pi * r2 * r2);
        }
      }
    }
  }
  auto length = [](const double* e) { return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]); };
  return sum * length(p.edge_u) * length(p.edge_v) * length(q.edge_u) * length(q.edge_v) / 16;
}

// Distance of the nearest points of two rectangles, sampled at their corners and edge midpoints
// (enough to tell pairs that touch from pairs with a gap).
bool touching(const Rectangle& p, const Rectangle& q) {
  for (int e = 0; e < 3; ++e) {
    const double p_lo = p.corner[e], p_hi = p.corner[e] + p.edge_u[e] + p.edge_v[e];
    const double q_lo = q.corner[e], q_hi = q.corner[e] + q.edge_u[e] + q.edge_v[e];
    if (p_hi < q_lo - 1e-12 || q_hi < p_lo - 1e-12) return false;
  }
  return true;
}

// Every pair of a box with unequal edges and divisions, offset in every way the superposition
// covers, against the kernel integrated numerically; pairs that touch are singular for the
// quadrature and are covered by the closure test instead.
TEST(Exact, OffsetPairsAgreeWithQuadrature) {
  const BoxCase box = make_box(2.0, 1.0, 1.5, 4, 2, 3);
  const BoxPatches patches = number_patches(box);
  const ExactTables tables = build_exact_tables(box);
  int compared = 0;
  double worst = 0.0;
  for (int32_t p = 0; p < patches.patch_count; ++p) {
    for (int32_t q = p + 1; q < patches.patch_count; ++q) {
      const Rectangle rp = rectangle_of(box, patches, p), rq = rectangle_of(box, patches, q);
      if (face_of_patch(patches, p) == face_of_patch(patches, q) || touching(rp, rq)) continue;
      const double exact = exchange_area(box, patches, tables, p, q);
      const double numeric = quadrature(rp, rq, 12);
      worst = std::fmax(worst, std::fabs(exact / numeric - 1.0));
      ++compared;
    }
  }
  EXPECT_GT(compared, 800);
  EXPECT_LT(worst, 1e-7);
}

// Well separated pairs, where a high-order rule is accurate to far below 1e-10.
TEST(Exact, SeparatedPairsAgreeWithQuadratureTo1e10) {
  const BoxCase box = make_box(1.0, 1.0, 1.0, 5, 5, 5);
  const BoxPatches patches = number_patches(box);
  const ExactTables tables = build_exact_tables(box);
  const int32_t pairs[][2] = {{0, 25 + 24},             // x = 0 corner patch with the far corner of x = 1
                              {12, 25 + 12},           // centres of x = 0 and x = 1
                              {4, 50 + 20},            // x = 0 with y = 0, both far from their common edge
                              {3 * 25 + 24, 5 * 25 + 2}};  // y = 1 with z = 1, apart along the edge
  for (const auto& pair : pairs) {
    const Rectangle rp = rectangle_of(box, patches, pair[0]), rq = rectangle_of(box, patches, pair[1]);
    ASSERT_FALSE(touching(rp, rq));
    const double exact = exchange_area(box, patches, tables, pair[0], pair[1]);
    EXPECT_NEAR(exact / quadrature(rp, rq, 24) - 1.0, 0.0, 1e-10) << pair[0] << " " << pair[1];
  }
}

// With openings, the exact extra term is the view through all of them and still closes every row;
// only rows on a face that holds every open patch see none of them.
TEST(Exact, OpeningTermClosesTheRows) {
  struct Case {
    std::vector<Opening> openings;
    int32_t open_patches;
    int32_t blind_face;  // face whose rows see no opening, -1 for none
  };
  const Opening side{.face = 3, .first = {1, 0}, .end = {3, 2}};  // y = b, axes x and z
  const Opening back{.face = 0, .first = {0, 0}, .end = {2, 1}};  // x = 0, axes y and z
  const Case cases[] = {{{side}, 4, 3}, {{side, back}, 6, -1}};
  for (const Case& c : cases) {
    BoxCase box = make_box(1.0, 2.0, 1.0, 3, 4, 3);
    box.opening_count = static_cast<int32_t>(c.openings.size());
    for (int32_t k = 0; k < box.opening_count; ++k) box.openings[k] = c.openings[k];
    const BoxPatches patches = number_patches(box);
    ASSERT_EQ(patches.nrows, patches.patch_count - c.open_patches);
    const ExactTables tables = build_exact_tables(box);
    const RowSource source{.kind = SetKind::exact, .nrows = patches.nrows, .max_row_length = patches.nrows,
                          .box = &box, .patches = &patches, .counts = nullptr, .tables = &tables, .random = nullptr};
    std::vector<int32_t> columns(static_cast<size_t>(patches.nrows));
    std::vector<double> values(static_cast<size_t>(patches.nrows));
    for (int32_t i = 0; i < patches.nrows; ++i) {
      double area = 0.0;
      const int32_t n = row_entries(source, i, columns.data(), values.data(), area);
      ASSERT_EQ(static_cast<uint64_t>(n), row_length(source, i));
      const double extra = row_extra(source, i);
      double e = -extra;
      for (int32_t k = 0; k < n; ++k) e -= values[k];
      EXPECT_NEAR(e / area, 1.0, 1e-9) << c.open_patches << " open patches, row " << i;
      EXPECT_LE(extra, 0.0);
      EXPECT_EQ(extra == 0.0, face_of_patch(patches, patches.patch_of_row[i]) == c.blind_face)
          << c.open_patches << " open patches, row " << i;
    }
  }
}

}  // namespace
}  // namespace vfgen::testing
