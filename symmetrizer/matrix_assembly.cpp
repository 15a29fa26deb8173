// Matrix assembly: two passes over the reciprocity files. The first learns the sizes so that
// every global array is allocated once; the second fills them, moving row records through a
// 16 MiB buffer. Every file is checked against its layout before anything is written.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "symmetrizer.h"

namespace zol2sym {
namespace {

constexpr uint64_t header_bytes = sizeof(int32_t) + sizeof(uint64_t);  // R and P[0]
constexpr uint64_t per_row_bytes = sizeof(uint64_t) + sizeof(double);  // P[k+1] and the extra term

// Reads R and the local row pointers of an open reciprocity file and checks them against the
// file's size; returns the pointers (R + 1 values).
Array<uint64_t> read_row_pointers(std::FILE* file, const char* name, int32_t& rows) {
  const uint64_t size = regular_file_size(name);
  read_exact(file, &rows, sizeof rows, name);
  if (rows < 0) fatal("%s: row count %d is negative\n", name, rows);
  const uint64_t fixed = header_bytes + per_row_bytes * static_cast<uint64_t>(rows);
  if (size < fixed) {
    fatal("%s: file is %llu bytes, too short for its %d rows\n", name, static_cast<unsigned long long>(size), rows);
  }
  auto pointers = allocate_array<uint64_t>(static_cast<uint64_t>(rows) + 1, "row pointers");
  read_exact(file, pointers.get(), sizeof(uint64_t) * (static_cast<uint64_t>(rows) + 1), name);
  if (pointers[0] != 0) fatal("%s: first row pointer is %llu, not 0\n", name, static_cast<unsigned long long>(pointers[0]));
  for (int32_t k = 0; k < rows; ++k) {
    if (pointers[k + 1] < pointers[k]) fatal("%s: row pointers decrease at local row %d\n", name, k);
  }
  const uint64_t entries = pointers[rows];
  const uint64_t body = size - fixed;
  if (body % record_bytes_per_entry != 0 || body / record_bytes_per_entry != entries) {
    fatal("%s: file is %llu bytes, but %d rows with %llu entries need %llu\n", name,
          static_cast<unsigned long long>(size), rows, static_cast<unsigned long long>(entries),
          static_cast<unsigned long long>(fixed + record_bytes_per_entry * entries));
  }
  return pointers;
}

// Names the first fault of the n entries of global row r at position first, and ends the run.
[[noreturn]] void refuse_row(const Matrix& matrix, const char* name, int32_t r, uint64_t first, uint64_t n,
                             int32_t nrows) {
  const int32_t* columns = matrix.col_idx.get() + first;
  const double* values = matrix.values.get() + first;
  for (uint64_t k = 0; k < n; ++k) {
    if (columns[k] < 0 || columns[k] >= nrows) {
      fatal("%s: row %d: column %d is outside 0 to %d\n", name, r, columns[k], nrows - 1);
    }
    if (k > 0 && columns[k] < columns[k - 1]) {
      fatal("%s: row %d: columns are not in ascending order (%d after %d)\n", name, r, columns[k], columns[k - 1]);
    }
    if (!std::isfinite(values[k])) fatal("%s: row %d: value for column %d is not a finite number\n", name, r, columns[k]);
  }
  fatal("%s: row %d is malformed\n", name, r);
}

// Copies a row's n columns and values (whose bytes need not be aligned) to the targets,
// or with copy false only reads them, and returns true when the row is sound: columns within 0 to
// nrows - 1 and not descending, values finite. The loops have no early exit and only accumulate,
// so that the compiler vectorises them.
template <bool copy>
bool pass_row(const char* column_bytes, const char* value_bytes, uint64_t n, int32_t nrows, int32_t* column_target,
              double* value_target) {
  const uint32_t limit = static_cast<uint32_t>(nrows);
  uint32_t bad = 0;
  // Records start at multiples of 4 bytes from the buffer's start: columns are aligned.
  const int32_t* columns = reinterpret_cast<const int32_t*>(column_bytes);
  for (uint64_t q = 0; q < n; ++q) {
    if constexpr (copy) column_target[q] = columns[q];
    bad |= static_cast<uint32_t>(columns[q]) >= limit;
  }
  for (uint64_t q = 1; q < n; ++q) bad |= columns[q] < columns[q - 1];
  uint64_t carries = 0;
  for (uint64_t q = 0; q < n; ++q) {
    uint64_t bits = 0;
    std::memcpy(&bits, value_bytes + sizeof(double) * q, sizeof bits);
    if constexpr (copy) std::memcpy(value_target + q, &bits, sizeof bits);
    carries |= non_finite_carry(bits);
  }
  return (bad | static_cast<uint32_t>(carries >> 63)) == 0;
}

// Reads bytes bytes of the file into target through the buffer, a buffer's size at a time.
void read_in_pieces(std::FILE* file, const char* name, char* buffer, void* target, uint64_t bytes) {
  for (uint64_t done = 0; done < bytes;) {
    const uint64_t piece = bytes - done < chunk_bytes ? bytes - done : chunk_bytes;
    read_exact(file, buffer, piece, name);
    std::memcpy(static_cast<char*>(target) + done, buffer, piece);
    done += piece;
  }
}

// Moves one row whose record reaches the buffer size through the buffer in pieces.
void read_large_row(std::FILE* file, const char* name, char* buffer, int32_t* columns, double* values, uint64_t n) {
  read_in_pieces(file, name, buffer, columns, sizeof(int32_t) * n);
  read_in_pieces(file, name, buffer, values, sizeof(double) * n);
}

// Rows of one file moved from a mapped view of their records, for the guarded copy.
struct ViewRows {
  Matrix* matrix;           // arrays the rows go to
  const uint64_t* P;        // the file's local row pointers
  const char* records;      // the view's first byte: the record of local row a
  int32_t a;                // int32: first local row of the view
  int32_t b;                // int32: local row after the view's last
  int32_t B;                // int32: row (held here) of local row a
  int32_t column_limit;     // int32: columns lie below it
  int32_t bad = -1;         // int32: first local row that is not sound, -1 when all are
  bool started = false;     // bool: the copy began
};

// Copies and checks the view's rows in order, up to the first row that is not sound.
void copy_view_rows(void* context) {
  ViewRows& v = *static_cast<ViewRows*>(context);
  v.started = true;
  Matrix& matrix = *v.matrix;
  uint64_t offset = 0;
  for (int32_t k = v.a; k < v.b; ++k) {
    const uint64_t n = v.P[k + 1] - v.P[k];
    const uint64_t at = matrix.row_ptr[v.B + (k - v.a)];
    const char* record = v.records + offset;
    if (!pass_row<true>(record, record + sizeof(int32_t) * n, n, v.column_limit, matrix.col_idx.get() + at,
                        matrix.values.get() + at)) {
      v.bad = k;
      return;
    }
    offset += record_bytes_per_entry * n;
  }
}

constexpr uint64_t shared_view_bytes = uint64_t{1} << 20;  // views from this size are copied by every worker

// Copies and checks the rows a to b - 1 of a view (records: local row a's record) on up to
// workers threads, each a part of about equal entries, and sets whole to whether every part
// could be read and bad to the first row that is not sound (-1: none). Returns false, with
// nothing decided, when the guard could not be set for a part that comes first in row order.
bool copy_view(Matrix& matrix, const uint64_t* P, const char* records, int32_t a, int32_t b, int32_t B,
               int32_t workers, bool& whole, int32_t& bad) {
  const uint64_t entries = P[b] - P[a];
  if (workers < 1 || record_bytes_per_entry * entries < shared_view_bytes) workers = 1;
  if (workers > b - a) workers = b - a;
  ViewRows parts[max_threads];
  bool read[max_threads] = {};
  int32_t first = a;
  for (int32_t t = 0; t < workers; ++t) {
    int32_t last = b;
    if (t + 1 < workers) {
      const uint64_t share = entries * static_cast<uint64_t>(t + 1) / static_cast<uint64_t>(workers);
      last = first;
      while (last < b && P[last] - P[a] < share) ++last;
    }
    parts[t] = ViewRows{&matrix, P, records + record_bytes_per_entry * (P[first] - P[a]), first, last,
                        B + (first - a), matrix.global_rows};
    first = last;
  }
  auto body = [&](int32_t t) { read[t] = platform::read_guarded(copy_view_rows, &parts[t]); };
  on_workers(workers, body);
  // The parts in row order: the first that could not be read or holds a fault decides, as one
  // copy of the whole view would have stopped there.
  whole = true;
  bad = -1;
  for (int32_t t = 0; t < workers; ++t) {
    if (!read[t]) {
      if (!parts[t].started) return false;
      whole = false;
      return true;
    }
    if (parts[t].bad >= 0) {
      bad = parts[t].bad;
      return true;
    }
  }
  return true;
}

// Moves the rows of the open file from local row a on straight from mapped views of the file into
// the arrays, a window of about chunk_bytes at a time, one copy in all, on up to workers threads.
// Returns the first local row it did not move: rows when all are moved, earlier where the system
// maps nothing. A file cut short under the copy ends the run as a short read does.
int32_t move_mapped_rows(std::FILE* file, const char* name, Matrix& matrix, const uint64_t* P, int32_t rows,
                         uint64_t records_at, int32_t workers, int32_t& B, uint64_t& T) {
  const int32_t g = matrix.first_row;
  int32_t a = 0;
  while (a < rows) {
    int32_t b = a;
    while (b < rows && record_bytes_per_entry * (P[b + 1] - P[a]) <= chunk_bytes) ++b;
    if (b == a) b = a + 1;  // a row whose record alone exceeds the window has one of its own
    const uint64_t bytes = record_bytes_per_entry * (P[b] - P[a]);
    platform::FileView view;
    if (bytes > 0 && !platform::map_file_bytes(file, records_at + record_bytes_per_entry * P[a], bytes, view)) return a;
    bool whole = true;
    int32_t bad = -1;
    const bool decided = bytes == 0 || copy_view(matrix, P, view.bytes, a, b, B, workers, whole, bad);
    platform::unmap_file_bytes(view);
    if (!decided) return a;
    if (!whole) fatal_because(nullptr, "short read from %s: the file ends early or cannot be read\n", name);
    if (bad >= 0) {
      const int32_t r = B + (bad - a);
      refuse_row(matrix, name, g + r, matrix.row_ptr[r], P[bad + 1] - P[bad], matrix.global_rows);
    }
    B += b - a;
    T += P[b] - P[a];
    a = b;
  }
  return rows;
}

// Second pass over file i: places its rows from row B (held here) and entry T on, straight from
// the file's mapped pages on the run's workers where the system maps them, else through the staging buffer (allocated
// at its first use, then kept for later files).
void place_file(const RunParameters& run, Matrix& matrix, int32_t i, Array<char>& staging, int32_t& B, uint64_t& T) {
  char name[name_capacity];
  scratch_file_name(run, "_rcp", i, name);
  std::FILE* file = open_for_read(name);
  int32_t rows = 0;
  auto P = read_row_pointers(file, name, rows);
  const int32_t f = i - matrix.first_file;
  if (rows != matrix.rows_per_file[f] || P[rows] != matrix.entries_per_file[f]) {
    fatal("%s: the file changed while it was being read\n", name);
  }
  for (int32_t k = 0; k <= rows; ++k) matrix.row_ptr[B + k] = P[k] + T;

  // Messages name global rows; every column is checked against the whole matrix's rows.
  const int32_t g = matrix.first_row;
  const int32_t column_limit = matrix.global_rows;
  read_exact(file, matrix.row_extra.get() + B, sizeof(double) * static_cast<uint64_t>(rows), name);
  for (int32_t k = 0; k < rows; ++k) {
    if (!std::isfinite(matrix.row_extra[B + k])) fatal("%s: row %d: extra term is not a finite number\n", name, g + B + k);
  }

  const uint64_t records_at = header_bytes + per_row_bytes * static_cast<uint64_t>(rows);
  const int32_t mapped = move_mapped_rows(file, name, matrix, P.get(), rows, records_at, run.n_threads, B, T);
  if (mapped < rows) {
    if (!staging) staging = allocate_array<char>(chunk_bytes, "chunk_buffer");
    errno = 0;
    if (!platform::seek_file(file, records_at + record_bytes_per_entry * P[mapped])) {
      fatal_because(system_reason(errno), "short read from %s: the file ends early or cannot be read\n", name);
    }
  }
  char* chunk_buffer = staging.get();
  for (int32_t a = mapped; a < rows;) {
    const int32_t b = chunk_end(P.get(), a, rows);
    const uint64_t first = matrix.row_ptr[B];
    if (record_bytes_per_entry * (P[a + 1] - P[a]) >= chunk_bytes) {
      const uint64_t n = P[a + 1] - P[a];
      int32_t* columns = matrix.col_idx.get() + first;
      double* values = matrix.values.get() + first;
      read_large_row(file, name, chunk_buffer, columns, values, n);
      if (!pass_row<false>(reinterpret_cast<const char*>(columns), reinterpret_cast<const char*>(values), n, column_limit,
                           nullptr, nullptr)) {
        refuse_row(matrix, name, g + B, first, n, column_limit);
      }
      ++B;
      T += n;
    } else {
      // Each row is copied out of the buffer and checked in the same loops, while in cache.
      read_exact(file, chunk_buffer, record_bytes_per_entry * (P[b] - P[a]), name);
      uint64_t offset = 0;
      for (int32_t k = a; k < b; ++k) {
        const uint64_t at = matrix.row_ptr[B];
        const uint64_t n = P[k + 1] - P[k];
        const char* record = chunk_buffer + offset;
        if (!pass_row<true>(record, record + sizeof(int32_t) * n, n, column_limit, matrix.col_idx.get() + at,
                            matrix.values.get() + at)) {
          refuse_row(matrix, name, g + B, at, n, column_limit);
        }
        offset += record_bytes_per_entry * n;
        ++B;
        T += n;
      }
    }
    a = b;
  }
  std::fclose(file);
}

constexpr int hint_capacity = 3 * name_capacity;  // bytes of the n_procs hint: two file names and words

// Counts the reciprocity files of the prefix that exist one after the other from file 0, given
// that files 0 to known - 1 do. Stops where a name no longer fits the buffer.
int32_t consecutive_files(const RunParameters& run, int32_t known) {
  int32_t count = known;
  for (; count < INT32_MAX; ++count) {
    char name[name_capacity];
    const int length = std::snprintf(name, sizeof name, "%s_rcp_%d.scratch", run.prefix, count);
    std::error_code error;
    if (length < 0 || length >= name_capacity || !std::filesystem::exists(std::filesystem::path(name), error)) break;
  }
  return count;
}

// The number of a reciprocity file name of the prefix's ("<start><digits>.scratch", the digits as
// "%d" writes them), or -1 for any other name.
int32_t file_number(const std::string& name, const std::string& start) {
  constexpr std::string_view end = ".scratch";
  if (name.size() <= start.size() + end.size() || name.compare(0, start.size(), start) != 0 ||
      !name.ends_with(end)) {
    return -1;
  }
  const std::string digits = name.substr(start.size(), name.size() - start.size() - end.size());
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number <= INT32_MAX ? static_cast<int32_t>(number) : -1;
}

// The lowest number above after among the prefix's reciprocity files, or -1 when there is none.
// One listing of the prefix's folder: looking the names up one by one could take n_procs lookups.
int32_t next_file_after(const RunParameters& run, int32_t after) {
  namespace fs = std::filesystem;
  const fs::path prefix(run.prefix);
  const fs::path folder = prefix.has_parent_path() ? prefix.parent_path() : fs::path(".");
  const std::string start = prefix.filename().string() + "_rcp_";
  int32_t lowest = -1;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const int32_t number = file_number(entry->path().filename().string(), start);
    if (number > after && (lowest < 0 || number < lowest)) lowest = number;
  }
  return lowest;
}

// Writes into hint, and returns, what the prefix holds when its count of reciprocity files
// (files 0 to present - 1 known to exist) is not n_procs, or when a file is missing among them;
// nullptr otherwise. A missing file with a later one beyond it is named: no count of consecutive
// files would then be the right n_procs.
const char* n_procs_hint(const RunParameters& run, int32_t present, char (&hint)[hint_capacity]) {
  const int32_t count = consecutive_files(run, present);
  const int32_t beyond = count < INT32_MAX ? next_file_after(run, count) : -1;
  if (beyond >= 0) {
    std::snprintf(hint, sizeof hint,
                  "n_procs is %d, but the prefix's reciprocity files have a gap: %s_rcp_%d.scratch is missing, and "
                  "%s_rcp_%d.scratch exists",
                  run.n_procs, run.prefix, count, run.prefix, beyond);
    return hint;
  }
  if (count == run.n_procs) return nullptr;
  if (count == 0) {
    std::snprintf(hint, sizeof hint, "n_procs is %d, but the prefix has no reciprocity file (%s_rcp_0.scratch)",
                  run.n_procs, run.prefix);
  } else if (count == 1) {
    std::snprintf(hint, sizeof hint, "n_procs is %d, but the prefix has 1 reciprocity file, %s_rcp_0.scratch",
                  run.n_procs, run.prefix);
  } else {
    std::snprintf(hint, sizeof hint,
                  "n_procs is %d, but the prefix has %d reciprocity files, %s_rcp_0.scratch to %s_rcp_%d.scratch",
                  run.n_procs, count, run.prefix, run.prefix, count - 1);
  }
  return hint;
}

}  // namespace

int32_t first_missing_file(const RunParameters& run, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) {
    char name[name_capacity];
    scratch_file_name(run, "_rcp", i, name);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(name), error)) return i;
  }
  return end;
}

void count_file(const RunParameters& run, int32_t i, int32_t& rows, uint64_t& entries) {
  char name[name_capacity];
  scratch_file_name(run, "_rcp", i, name);
  std::FILE* file = open_for_read(name);
  auto pointers = read_row_pointers(file, name, rows);
  std::fclose(file);
  entries = pointers[rows];
}

void add_file_rows(const RunParameters& run, int32_t i, int32_t rows, uint64_t& total_rows) {
  total_rows += static_cast<uint64_t>(rows);
  if (total_rows <= INT32_MAX - 1) return;
  char name[name_capacity];
  scratch_file_name(run, "_rcp", i, name);
  fatal("%s: the reciprocity files hold more than %d rows\n", name, INT32_MAX - 1);
}

void check_counted_files(const RunParameters& run, int32_t present, int32_t area_count, uint64_t total_rows) {
  char name[name_capacity];
  char hint[hint_capacity];
  if (present < run.n_procs) {
    scratch_file_name(run, "_rcp", present, name);
    // The lookup found no file: opening it gives the system's reason.
    errno = 0;
    std::FILE* file = std::fopen(name, "rb");
    const int error = file != nullptr ? 0 : errno;
    if (file != nullptr) std::fclose(file);
    fatal_hinted(system_reason(error), n_procs_hint(run, present, hint), "cannot open %s for read\n", name);
  }
  if (static_cast<uint64_t>(area_count) == total_rows) return;
  scratch_file_name(run, "_area", 0, name);
  fatal_hinted(nullptr, n_procs_hint(run, present, hint),
               "%s: area count %d differs from the %llu rows of the reciprocity files\n", name, area_count,
               static_cast<unsigned long long>(total_rows));
}

void place_rows(const RunParameters& run, Matrix& matrix) {
  uint64_t total_rows = 0;
  uint64_t total_entries = 0;
  for (int32_t f = 0; f < matrix.n_procs; ++f) {
    total_rows += static_cast<uint64_t>(matrix.rows_per_file[f]);
    total_entries += matrix.entries_per_file[f];
  }
  // nrows is known before the second pass so that every column can be checked as it arrives.
  matrix.nrows = static_cast<int32_t>(total_rows);
  matrix.row_ptr = allocate_array<uint64_t>(total_rows + 1, "row_ptr");
  matrix.col_idx = allocate_array<int32_t>(total_entries, "col_idx");
  matrix.values = allocate_array<double>(total_entries, "values");
  matrix.row_extra = allocate_array<double>(total_rows, "row_extra");
  matrix.row_ptr[0] = 0;

  // One staging buffer serves every file that cannot be mapped.
  Array<char> chunk_buffer;
  int32_t B = 0;
  uint64_t T = 0;
  for (int32_t f = 0; f < matrix.n_procs; ++f) place_file(run, matrix, matrix.first_file + f, chunk_buffer, B, T);
  matrix.nrows = B;
  matrix.terms = T;
}

void assemble_matrix(const RunParameters& run, Matrix& matrix) {
  // The per-file counts are sized by the files that exist, so that a missing file is refused
  // before anything is sized by n_procs. The files before it are counted first, as always, and a
  // fault of theirs is still the one reported.
  const int32_t present = first_missing_file(run, 0, run.n_procs);
  matrix.n_procs = present;
  matrix.first_file = 0;
  const uint64_t files = static_cast<uint64_t>(present);
  matrix.rows_per_file = allocate_array<int32_t>(files, "rows_per_file", Pages::on_first_use);
  matrix.entries_per_file = allocate_array<uint64_t>(files, "entries_per_file", Pages::on_first_use);
  uint64_t total_rows = 0;
  for (int32_t i = 0; i < present; ++i) {
    count_file(run, i, matrix.rows_per_file[i], matrix.entries_per_file[i]);
    add_file_rows(run, i, matrix.rows_per_file[i], total_rows);
  }
  check_counted_files(run, present, matrix.area_count, total_rows);
  matrix.first_row = 0;
  matrix.global_rows = static_cast<int32_t>(total_rows);
  place_rows(run, matrix);
}

}  // namespace zol2sym
