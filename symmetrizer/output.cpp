// Output: one symmetrized file per reciprocity file, in the reciprocity file's layout, and last
// the completion marker that tells the solver the output is complete.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "symmetrizer.h"

namespace zol2sym {
namespace {

// Writes bytes bytes to file; returns 0, or the errno value of a failed or short write (-1 when
// the system gives none).
int write_all(std::FILE* file, const void* source, uint64_t bytes) {
  if (bytes == 0) return 0;
  errno = 0;
  if (std::fwrite(source, 1, bytes, file) == bytes) return 0;
  return errno != 0 ? errno : -1;
}

// Refuses a file that a write could not complete: fatal, naming the file.
[[noreturn]] void refuse_incomplete(int error, const char* name) {
  fatal_because(system_reason(error > 0 ? error : 0), "cannot write %s: the file is incomplete\n", name);
}

// Writes bytes bytes to file; a failed or short write is fatal, naming the file.
void write_exact(std::FILE* file, const void* source, uint64_t bytes, const char* name) {
  if (const int error = write_all(file, source, bytes)) refuse_incomplete(error, name);
}

// The first of rows [first, last) that holds a number that is not finite, or last when none does;
// rows whose total (when totals are given) is finite are taken as read.
int32_t first_non_finite_row(const Matrix& matrix, int32_t first, int32_t last, const double* totals) {
  for (int32_t i = first; i < last; ++i) {
    if (totals != nullptr && std::isfinite(totals[i])) continue;
    uint64_t bits = 0;
    std::memcpy(&bits, &matrix.row_extra[i], sizeof bits);
    uint64_t carries = non_finite_carry(bits);
    for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) {
      std::memcpy(&bits, &matrix.values[k], sizeof bits);
      carries |= non_finite_carry(bits);
    }
    if (carries >> 63) return i;
  }
  return last;
}

}  // namespace

void check_finite_results(const Matrix& matrix, int32_t n_threads, const double* totals) {
  const int32_t workers = std::clamp(n_threads, 1, max_threads);
  int32_t split[max_threads + 1];
  compute_closure_split(matrix, workers, split);
  int32_t found[max_threads];
  auto check = [&](int32_t t) { found[t] = first_non_finite_row(matrix, split[t], split[t + 1], totals); };
  on_workers(workers, check);
  for (int32_t t = 0; t < workers; ++t) {
    if (found[t] < split[t + 1]) {
      fatal("row %d: the corrected row holds a number that is not finite; nothing is written\n",
            matrix.first_row + found[t]);
    }
  }
}

namespace {

// Places one row's record (its n columns, then its values) at target, whose values need not be
// aligned. Plain loops: for rows of a few dozen entries they beat two calls to memcpy.
void place_record(char* target, const int32_t* columns, const double* values, uint64_t n) {
  for (uint64_t q = 0; q < n; ++q) std::memcpy(target + sizeof(int32_t) * q, columns + q, sizeof(int32_t));
  char* value_target = target + sizeof(int32_t) * n;
  for (uint64_t q = 0; q < n; ++q) std::memcpy(value_target + sizeof(double) * q, values + q, sizeof(double));
}

// Half the staging buffer: one half is written while the next chunk's records are placed in the other.
constexpr uint64_t half_buffer_bytes = chunk_bytes / 2;

// The rows [a, b) of a file whose records go to it in one piece: through half the buffer, or
// straight from the arrays for a single row whose record alone fills half the buffer.
struct Chunk {
  int32_t a;    // int32: first row of the file in the chunk
  int32_t b;    // int32: row after the chunk's last
  bool direct;  // bool: the one row's columns and values are written straight from the arrays
};

// The chunk from row a of a file with row pointers Q and rows rows, or an empty one from rows.
Chunk chunk_from(const uint64_t* Q, int32_t a, int32_t rows) {
  if (a >= rows) return Chunk{rows, rows, false};
  return Chunk{a, chunk_end(Q, a, rows, half_buffer_bytes), record_bytes_per_entry * (Q[a + 1] - Q[a]) >= half_buffer_bytes};
}

// Places the records of chunk c (rows with row pointers Q; columns and values of the file's first
// entry) in half, each row's columns then its values, where the rows before it end.
void place_chunk(char* half, const int32_t* columns, const double* values, const uint64_t* Q, const Chunk& c) {
  for (int32_t k = c.a; k < c.b; ++k) {
    const uint64_t from = Q[k] - Q[c.a];
    place_record(half + record_bytes_per_entry * from, columns + Q[k], values + Q[k], Q[k + 1] - Q[k]);
  }
}

// Writes chunk c from half, or straight from the arrays; returns 0 or the failed write's errno value.
int write_chunk(std::FILE* file, const char* half, const int32_t* columns, const double* values, const uint64_t* Q,
                const Chunk& c) {
  if (c.direct) {
    const uint64_t n = Q[c.a + 1] - Q[c.a];
    if (const int error = write_all(file, columns + Q[c.a], sizeof(int32_t) * n)) return error;
    return write_all(file, values + Q[c.a], sizeof(double) * n);
  }
  return write_all(file, half, record_bytes_per_entry * (Q[c.b] - Q[c.a]));
}

// Writes symmetrized file i, whose rows start at row B (held here) and entry T.
void write_file(const RunParameters& run, const Matrix& matrix, int32_t i, char* chunk_buffer, int32_t& B, uint64_t& T,
                WriteProgress& progress) {
  char name[name_capacity];
  scratch_file_name(run, "_sym", i, name);
  progress.file = i;
  progress.opened = false;
  errno = 0;
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) fatal_because(system_reason(errno), "cannot open %s for write\n", name);
  std::printf("Writing %s...\n", name);
  std::fflush(stdout);
  progress.opened = true;

  const int32_t rows = matrix.rows_per_file[i - matrix.first_file];
  write_exact(file, &rows, sizeof rows, name);
  auto Q = allocate_array<uint64_t>(static_cast<uint64_t>(rows) + 1, "row pointers");
  for (int32_t k = 0; k <= rows; ++k) Q[k] = matrix.row_ptr[B + k] - T;
  write_exact(file, Q.get(), sizeof(uint64_t) * (static_cast<uint64_t>(rows) + 1), name);
  write_exact(file, matrix.row_extra.get() + B, sizeof(double) * static_cast<uint64_t>(rows), name);

  // While worker 0 writes one chunk from its half of the buffer, worker 1 places the next in the
  // other half; the writes go to the file in row order, and a failed one ends the run once the
  // placing beside it is done, as no thread may be left using the buffer.
  const int32_t* columns = matrix.col_idx.get() + T;
  const double* values = matrix.values.get() + T;
  char* halves[2] = {chunk_buffer, chunk_buffer + half_buffer_bytes};
  Chunk current = chunk_from(Q.get(), 0, rows);
  if (!current.direct) place_chunk(halves[0], columns, values, Q.get(), current);
  for (int32_t h = 0; current.a < rows; h = 1 - h) {
    const Chunk next = chunk_from(Q.get(), current.b, rows);
    const bool placing = next.a < rows && !next.direct;
    int error = 0;
    auto step = [&](int32_t t) {
      if (t == 0) error = write_chunk(file, halves[h], columns, values, Q.get(), current);
      if (placing && (t == 1 || run.n_threads < 2)) place_chunk(halves[1 - h], columns, values, Q.get(), next);
    };
    on_workers(placing && run.n_threads >= 2 ? 2 : 1, step);
    if (error != 0) refuse_incomplete(error, name);
    current = next;
  }
  T += Q[rows];
  B += rows;
  // The last buffered bytes reach the file only now; some C libraries report a failed flush
  // from fflush but not from fclose.
  errno = 0;
  if (std::fflush(file) != 0 || std::fclose(file) != 0) {
    fatal_because(system_reason(errno), "cannot write %s: closing the file failed, it may be incomplete\n", name);
  }
}

}  // namespace

void write_symmetrized_files(const RunParameters& run, Matrix& matrix, WrittenEntries written, const double* totals) {
  check_finite_results(matrix, run.n_threads, totals);
  // One staging buffer serves every file.
  auto chunk_buffer = allocate_array<char>(chunk_bytes, "chunk_buffer");
  write_checked_files(run, matrix, chunk_buffer.get(), nullptr, written);
}

void write_checked_files(const RunParameters& run, Matrix& matrix, char* chunk_buffer, WriteProgress* progress,
                         WrittenEntries written) {
  WriteProgress own;
  WriteProgress& where = progress != nullptr ? *progress : own;
  int32_t B = 0;
  uint64_t T = 0;
  for (int32_t f = 0; f < matrix.n_procs; ++f) {
    const uint64_t first = T;
    write_file(run, matrix, matrix.first_file + f, chunk_buffer, B, T, where);
    if (written == WrittenEntries::returned) {
      platform::return_pages(matrix.col_idx.get() + first, sizeof(int32_t) * (T - first));
      platform::return_pages(matrix.values.get() + first, sizeof(double) * (T - first));
    }
  }
}

namespace {

// Says on standard error, at the first failed attempt only, what failed and why, and that the marker
// is retried; counts the attempt.
void note_marker_failure(const char* name, bool opening, int error, int32_t& failures) {
  if (failures++ > 0) return;
  const char* reason = system_reason(error);
  if (reason == nullptr) reason = "the system gives no reason";
  if (opening) {
    warn("cannot open the completion marker %s for write: %s; retrying every second until it can be written\n",
         name, reason);
  } else {
    warn("cannot write the completion marker %s: %s; retrying every second until it can be written\n", name,
         reason);
  }
}

}  // namespace

void write_completion_marker(const RunParameters& run) {
  char name[name_capacity];
  scratch_file_name(run, "_sym", -1, name);
  const double value = marker_value;
  int32_t failures = 0;
  for (;;) {
    errno = 0;
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
      note_marker_failure(name, true, errno, failures);
      platform::pause_ms(marker_retry_ms);
      continue;
    }
    errno = 0;
    if (std::fwrite(&value, sizeof value, 1, file) == 1 && std::fflush(file) == 0) {
      errno = 0;
      if (std::fclose(file) == 0) break;
      note_marker_failure(name, false, errno, failures);
      platform::pause_ms(marker_retry_ms);
      continue;
    }
    note_marker_failure(name, false, errno, failures);
    platform::pause_ms(marker_retry_ms);
    std::fclose(file);
  }
  if (failures > 0) {
    inform("the completion marker %s is written, after %d failed attempt%s\n", name, failures,
           failures > 1 ? "s" : "");
  }
}

}  // namespace zol2sym
