// Closure, reciprocity and sign measures of a set, and its view-factor error against a reference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vfcheck.h"

namespace vfcheck {
namespace {

// Adds one error to a summary; the largest one remembers where it was.
void add_error(ErrorSummary& summary, double error, int32_t row, int32_t column) {
  summary.rms += error * error;  // sum of squares until finish()
  ++summary.count;
  if (error > summary.max || summary.worst_row < 0) {
    summary.max = error;
    summary.worst_row = row;
    summary.worst_column = column;
  }
}

void finish(ErrorSummary& summary) {
  summary.rms = summary.count > 0 ? std::sqrt(summary.rms / static_cast<double>(summary.count)) : 0.0;
}

// Relative difference of two partners; 0 when both are 0.
double relative_difference(double a, double b) {
  const double scale = std::fmax(std::fabs(a), std::fabs(b));
  return scale > 0.0 ? std::fabs(a - b) / scale : 0.0;
}

// Sum of the values of row r stored with column c, from position k on; advances k past them.
double take_column(const MatrixSet& set, int32_t r, uint64_t& k, int32_t c) {
  double sum = 0.0;
  while (k < set.row_ptr[r + 1] && set.col_idx[k] == c) sum += set.values[k++];
  return sum;
}

}  // namespace

void measure_set(const MatrixSet& set, Quality& quality) {
  quality = Quality{};
  for (int32_t i = 0; i < set.nrows; ++i) {
    bool finite = std::isfinite(set.row_extra[i]) && std::isfinite(set.row_area[i]);
    quality.non_finite += !std::isfinite(set.row_extra[i]) + !std::isfinite(set.row_area[i]);
    double e = -set.row_extra[i];
    for (uint64_t k = set.row_ptr[i]; k < set.row_ptr[i + 1]; ++k) {
      const double v = set.values[k];
      e = e - v;
      if (!std::isfinite(v)) {
        ++quality.non_finite;
        finite = false;
      }
      if (v > 0.0) ++quality.positive_values;
      const int32_t j = set.col_idx[k];
      if (j <= i) continue;
      ++quality.upper_entries;
      const int32_t* first = set.col_idx.get() + set.row_ptr[j];
      const int32_t* last = set.col_idx.get() + set.row_ptr[j + 1];
      const int32_t* partner = std::lower_bound(first, last, i);
      if (partner == last || *partner != i) {
        ++quality.missing_partners;
        continue;
      }
      const double w = set.values[static_cast<uint64_t>(partner - set.col_idx.get())];
      if (std::isfinite(v) && std::isfinite(w)) add_error(quality.reciprocity, relative_difference(v, w), i, j);
    }
    if (finite) add_error(quality.closure, std::fabs(set.row_area[i] / e - 1.0), i, -1);
  }
  finish(quality.closure);
  finish(quality.reciprocity);
}

void compare_sets(const MatrixSet& set, const MatrixSet& reference, Quality& quality) {
  if (set.nrows != reference.nrows) {
    std::fprintf(stderr, "vfcheck: the reference set has %d rows, the set %d\n", reference.nrows, set.nrows);
    std::exit(1);
  }
  quality.compared = true;
  quality.against = ErrorSummary{};
  for (int32_t i = 0; i < set.nrows; ++i) {
    uint64_t a = set.row_ptr[i];
    uint64_t b = reference.row_ptr[i];
    while (a < set.row_ptr[i + 1] || b < reference.row_ptr[i + 1]) {
      const int32_t ca = a < set.row_ptr[i + 1] ? set.col_idx[a] : INT32_MAX;
      const int32_t cb = b < reference.row_ptr[i + 1] ? reference.col_idx[b] : INT32_MAX;
      const int32_t c = std::min(ca, cb);
      const double f = -take_column(set, i, a, c) / set.row_area[i];
      const double g = -take_column(reference, i, b, c) / reference.row_area[i];
      if (std::isfinite(f) && std::isfinite(g)) add_error(quality.against, std::fabs(f - g), i, c);
    }
  }
  finish(quality.against);
}

bool closure_within(const MatrixSet& set, const Quality& quality, double limit) {
  // A NaN error (0 / 0) may hide behind a smaller max, never behind the sum of squares.
  bool met = true;
  const double worst = std::isnan(quality.closure.rms) ? quality.closure.rms : quality.closure.max;
  if (!(worst <= limit)) {
    std::fprintf(stderr, "vfcheck: closure error %.3e exceeds --max-closure %g\n", worst, limit);
    met = false;
  }
  const uint64_t unmeasured = static_cast<uint64_t>(set.nrows) - quality.closure.count;
  if (unmeasured > 0) {
    std::fprintf(stderr, "vfcheck: --max-closure %g not met: rows holding non-finite numbers: %llu\n", limit,
                 static_cast<unsigned long long>(unmeasured));
    met = false;
  }
  return met;
}

bool reciprocity_within(const Quality& quality, double limit) {
  bool met = true;
  if (!(quality.reciprocity.max <= limit)) {
    std::fprintf(stderr, "vfcheck: reciprocity error %.3e exceeds --max-reciprocity %g\n", quality.reciprocity.max,
                 limit);
    met = false;
  }
  if (quality.missing_partners > 0) {
    std::fprintf(stderr, "vfcheck: --max-reciprocity %g not met: entries without a stored partner: %llu\n", limit,
                 static_cast<unsigned long long>(quality.missing_partners));
    met = false;
  }
  const uint64_t unmeasured = quality.upper_entries - quality.missing_partners - quality.reciprocity.count;
  if (unmeasured > 0) {
    std::fprintf(stderr, "vfcheck: --max-reciprocity %g not met: pairs holding non-finite numbers: %llu\n", limit,
                 static_cast<unsigned long long>(unmeasured));
    met = false;
  }
  return met;
}

}  // namespace vfcheck
