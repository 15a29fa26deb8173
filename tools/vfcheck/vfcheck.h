// vfcheck: measures how closed and reciprocal a view-factor set is, and how far it is from a
// reference set such as the exact answer of a generated case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vfcheck {

// One set of scratch files held in memory in compressed-row form.
struct MatrixSet {
  std::string prefix;                  // path prefix of the set
  std::string kind;                    // "rcp" or "sym": which per-process files were read
  int32_t n_procs = 0;                 // int32: files read
  int32_t nrows = 0;                   // int32: global rows
  uint64_t terms = 0;                  // uint64: stored entries
  std::unique_ptr<uint64_t[]> row_ptr;  // uint64[nrows + 1]: first entry of each row
  std::unique_ptr<int32_t[]> col_idx;   // int32[terms]: column of each entry
  std::unique_ptr<double[]> values;     // double[terms]: value of each entry
  std::unique_ptr<double[]> row_extra;  // double[nrows]: extra term of each row
  std::unique_ptr<double[]> row_area;   // double[nrows]: area of each row
};

// Largest and root-mean-square value of an error, with where the largest one is.
struct ErrorSummary {
  double max = 0.0;       // double: largest error
  double rms = 0.0;       // double: root mean square over the counted items
  uint64_t count = 0;     // uint64: items counted
  int32_t worst_row = -1;     // int32: row of the largest error, -1 when none
  int32_t worst_column = -1;  // int32: column of the largest error (pairs), -1 when none
};

// Everything vfcheck reports about a set.
struct Quality {
  uint64_t upper_entries = 0;     // uint64: entries above the diagonal
  uint64_t missing_partners = 0;  // uint64: upper entries whose transposed entry is not stored
  uint64_t positive_values = 0;   // uint64: values > 0 (view factors are stored negated)
  uint64_t non_finite = 0;        // uint64: values, extra terms or areas that are NaN or infinite
  ErrorSummary closure;           // |row_area / e - 1|, e = -(row_extra + sum of values)
  ErrorSummary reciprocity;       // |v_ij - v_ji| / max(|v_ij|, |v_ji|) over upper entries
  bool compared = false;          // bool: a reference set was given
  ErrorSummary against;           // |F_ij - F_ij(reference)|, F_ij = -v_ij / A_i
};

// Reads the area file and the n_procs files of kind under prefix, checking their layout as the
// symmetrizer does; a malformed set prints what is wrong and ends the process with status 1.
void read_set(const std::string& prefix, const std::string& kind, int32_t n_procs, MatrixSet& set);

// Measures closure, reciprocity and signs of a set.
void measure_set(const MatrixSet& set, Quality& quality);

// Measures the view-factor error of set against reference (same rows); fatal when the row counts differ.
void compare_sets(const MatrixSet& set, const MatrixSet& reference, Quality& quality);

// True when every row has a closure error (no non-finite number) and the largest is at most
// limit; otherwise says on standard error that --max-closure is not met, and why.
bool closure_within(const MatrixSet& set, const Quality& quality, double limit);

// True when every upper entry has a stored partner, every pair a reciprocity error (no non-finite
// number) and the largest is at most limit; otherwise says on standard error that
// --max-reciprocity is not met, and why.
bool reciprocity_within(const Quality& quality, double limit);

// How the report is printed.
enum class ReportForm { text, json, table_row };

// Prints the report: human-readable, as one JSON object, or as one row of a comparison table
// (see print_table_heading) labelled label.
void print_report(const MatrixSet& set, const Quality& quality, const MatrixSet* reference, ReportForm form,
                  const char* label);

// Prints the heading of the comparison table that table rows fill.
void print_table_heading();

}  // namespace vfcheck
