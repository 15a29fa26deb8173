// Writing a set: the area file and the reciprocity files, rows split over the files as a solver's
// partition would leave them. Every file is streamed in three passes over its rows (pointers,
// extra terms, row records); the areas are streamed into the area file with the row records.
#include <cstring>
#include <filesystem>
#include <string>

#include "vfgen.h"

namespace vfgen {
namespace {

constexpr size_t output_buffer_bytes = 1 << 22;  // stdio buffer of every file written

// A file being written.
struct OutputFile {
  std::FILE* file;                 // open for binary writing
  char name[name_capacity];        // char[4096]: its name, for messages
  std::unique_ptr<char[]> buffer;  // char[output_buffer_bytes]: its stdio buffer
};

// Creates (or truncates) the file named prefix + suffix.
void open_output(OutputFile& out, const char* prefix, const char* suffix) {
  std::snprintf(out.name, sizeof out.name, "%s%s", prefix, suffix);
  out.file = std::fopen(out.name, "wb");
  if (out.file == nullptr) fatal("vfgen: cannot create %s\n", out.name);
  out.buffer = allocate_array<char>(output_buffer_bytes, "output buffer");
  std::setvbuf(out.file, out.buffer.get(), _IOFBF, output_buffer_bytes);
}

// Appends bytes to the file; a short write is fatal.
void put(OutputFile& out, const void* data, size_t bytes) {
  if (bytes != 0 && std::fwrite(data, 1, bytes, out.file) != bytes) fatal("vfgen: cannot write %s\n", out.name);
}

// Closes the file; a failure to flush is fatal.
void close_output(OutputFile& out) {
  if (std::fclose(out.file) != 0) fatal("vfgen: cannot write %s\n", out.name);
  out.file = nullptr;
  out.buffer.reset();
}

// Ray-cast row i: entries where either direction was hit (a zero stands for the direction never hit).
int32_t ray_cast_row(const RowSource& source, int32_t i, int32_t* columns, double* values) {
  const RayCounts& counts = *source.counts;
  const uint64_t n = static_cast<uint64_t>(counts.nrows);
  const int32_t p = source.patches->patch_of_row[i];
  const double area = patch_area(*source.box, *source.patches, p);
  const uint32_t* own = counts.hits.get() + static_cast<uint64_t>(i) * n;
  int32_t k = 0;
  for (int32_t j = 0; j < counts.nrows; ++j) {
    if (own[j] == 0 && counts.hits[static_cast<uint64_t>(j) * n + static_cast<uint64_t>(i)] == 0) continue;
    if (columns != nullptr) {
      columns[k] = j;
      values[k] = own[j] == 0 ? 0.0 : -area * (static_cast<double>(own[j]) / source.box->rays);
    }
    ++k;
  }
  return k;
}

// Face of row i.
int32_t face_of_row(const BoxPatches& patches, int32_t i) {
  int32_t f = 0;
  while (f < 5 && i >= patches.row_first[f + 1]) ++f;
  return f;
}

// Exact row i: every row on another face.
int32_t exact_row(const RowSource& source, int32_t i, int32_t* columns, double* values) {
  const BoxPatches& patches = *source.patches;
  const int32_t f = face_of_row(patches, i);
  const int32_t p = patches.patch_of_row[i];
  int32_t k = 0;
  for (int32_t j = 0; j < patches.nrows; ++j) {
    if (j == patches.row_first[f]) j = patches.row_first[f + 1];
    if (j >= patches.nrows) break;
    columns[k] = j;
    values[k] = -exchange_area(*source.box, patches, *source.tables, p, patches.patch_of_row[j]);
    ++k;
  }
  return k;
}

}  // namespace

void require_output_folder(const char* prefix) {
  const char* slash = std::strrchr(prefix, '/');
  if (slash == nullptr) return;  // the working folder
  const std::string folder(prefix, slash == prefix ? 1 : static_cast<size_t>(slash - prefix));  // "/c": "/"
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  fatal("vfgen: cannot create %s_area_0.scratch\nvfgen: folder %s does not exist; vfgen creates no folders\n", prefix,
        folder.c_str());
}

void split_rows(int32_t nrows, int32_t files, int32_t* first_row) {
  int64_t total = 0;
  for (int32_t k = 0; k < files; ++k) total += 8 + (5 * k) % 7;
  int64_t so_far = 0;
  first_row[0] = 0;
  for (int32_t k = 0; k < files; ++k) {
    so_far += 8 + (5 * k) % 7;
    first_row[k + 1] = static_cast<int32_t>(static_cast<int64_t>(nrows) * so_far / total);
  }
}

uint64_t row_length(const RowSource& source, int32_t i) {
  switch (source.kind) {
    case SetKind::ray_cast:
      return static_cast<uint64_t>(ray_cast_row(source, i, nullptr, nullptr));
    case SetKind::exact: {
      const BoxPatches& patches = *source.patches;
      const int32_t f = face_of_row(patches, i);
      return static_cast<uint64_t>(patches.nrows - (patches.row_first[f + 1] - patches.row_first[f]));
    }
    case SetKind::random:
      return static_cast<uint64_t>(random_row_length(*source.random, i));
  }
  return 0;
}

double row_extra(const RowSource& source, int32_t i) {
  switch (source.kind) {
    case SetKind::ray_cast: {
      const uint32_t open = source.counts->open_hits[i];
      const double area = patch_area(*source.box, *source.patches, source.patches->patch_of_row[i]);
      return open == 0 ? 0.0 : -area * (static_cast<double>(open) / source.box->rays);
    }
    case SetKind::exact: {
      // The view towards every open patch, face by face; faces without one are skipped.
      const BoxCase& box = *source.box;
      const BoxPatches& patches = *source.patches;
      const int32_t p = patches.patch_of_row[i];
      double sum = 0.0;
      for (int32_t f = 0; f < 6; ++f) {
        const int32_t open = patches.face_first[f + 1] - patches.face_first[f] -
                             (patches.row_first[f + 1] - patches.row_first[f]);
        if (open == 0) continue;
        for (int32_t q = patches.face_first[f]; q < patches.face_first[f + 1]; ++q) {
          if (patches.row_of_patch[q] < 0) sum += exchange_area(box, patches, *source.tables, p, q);
        }
      }
      return sum == 0.0 ? 0.0 : -sum;
    }
    case SetKind::random:
      return random_row_extra(*source.random, i);
  }
  return 0.0;
}

int32_t row_entries(const RowSource& source, int32_t i, int32_t* columns, double* values, double& area) {
  switch (source.kind) {
    case SetKind::ray_cast:
      area = patch_area(*source.box, *source.patches, source.patches->patch_of_row[i]);
      return ray_cast_row(source, i, columns, values);
    case SetKind::exact:
      area = patch_area(*source.box, *source.patches, source.patches->patch_of_row[i]);
      return exact_row(source, i, columns, values);
    case SetKind::random:
      return random_row(*source.random, i, columns, values, area);
  }
  return 0;
}

// Writes reciprocity file f of a set, rows first to end - 1, in three passes over its rows, and
// appends the rows' areas to the area file; returns the entries written.
static uint64_t write_reciprocity_file(const RowSource& source, const char* prefix, int32_t f, int32_t first,
                                       int32_t end, OutputFile& area_file, int32_t* columns, double* values,
                                       Progress& progress, uint64_t& work_done) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_rcp_%d.scratch", f);
  OutputFile out{};
  open_output(out, prefix, suffix);
  const int32_t rows = end - first;
  put(out, &rows, sizeof rows);
  uint64_t pointer = 0;
  put(out, &pointer, sizeof pointer);
  for (int32_t i = first; i < end; ++i) {
    pointer += row_length(source, i);
    put(out, &pointer, sizeof pointer);
    work_done += 1;
    if ((i & 1023) == 0) progress_report(progress, work_done);
  }
  for (int32_t i = first; i < end; ++i) {
    const double extra = row_extra(source, i);
    put(out, &extra, sizeof extra);
  }
  uint64_t placed = 0;
  for (int32_t i = first; i < end; ++i) {
    double area = 0.0;
    const int32_t n = row_entries(source, i, columns, values, area);
    put(out, columns, sizeof(int32_t) * static_cast<size_t>(n));
    put(out, values, sizeof(double) * static_cast<size_t>(n));
    put(area_file, &area, sizeof area);
    placed += static_cast<uint64_t>(n);
    work_done += 3;
    if ((i & 255) == 0) progress_report(progress, work_done);
  }
  if (placed != pointer) {
    fatal("vfgen: %s: rows changed between passes (%llu entries, %llu pointed)\n", out.name,
          static_cast<unsigned long long>(placed), static_cast<unsigned long long>(pointer));
  }
  close_output(out);
  return placed;
}

uint64_t write_case_files(const RowSource& source, const char* prefix, int32_t files) {
  auto first_row = allocate_array<int32_t>(static_cast<uint64_t>(files) + 1, "file rows");
  split_rows(source.nrows, files, first_row.get());
  auto columns = allocate_array<int32_t>(static_cast<uint64_t>(source.max_row_length), "row columns");
  auto values = allocate_array<double>(static_cast<uint64_t>(source.max_row_length), "row values");
  Progress progress;
  char label[name_capacity + 16];
  std::snprintf(label, sizeof label, "writing %s", prefix);
  // A row's record takes about three times as long as its length: progress counts 1 + 3 per row.
  progress_start(progress, label, 4 * static_cast<uint64_t>(source.nrows));
  uint64_t work_done = 0;

  OutputFile area_file{};
  open_output(area_file, prefix, "_area_0.scratch");
  put(area_file, &source.nrows, sizeof source.nrows);
  uint64_t entries = 0;
  for (int32_t f = 0; f < files; ++f) {
    entries += write_reciprocity_file(source, prefix, f, first_row[f], first_row[f + 1], area_file, columns.get(),
                                      values.get(), progress, work_done);
  }
  close_output(area_file);
  return entries;
}

}  // namespace vfgen
