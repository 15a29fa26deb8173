// Reading the area file and assembling the matrix from the reciprocity files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "fixture.h"
#include "platform.h"
#include "test_support.h"

namespace zol2sym::testing {
namespace {

Matrix assemble(const std::string& prefix, int32_t n_procs, int32_t n_threads = 1) {
  Matrix matrix;
  const RunParameters run = parameters(prefix, n_procs, n_threads);
  read_area_file(run, matrix);
  assemble_matrix(run, matrix);
  return matrix;
}

TEST(ScratchLayout, ThreeRowFileIs132BytesAtTheDocumentedOffsets) {
  const std::string bytes = reciprocity_bytes(three_rows(), 0, 3);
  ASSERT_EQ(bytes.size(), 132u);
  int32_t column = 0;
  std::memcpy(&column, bytes.data() + 84, 4);  // record of row 1 starts at byte 84
  EXPECT_EQ(column, 0);
  uint64_t last_pointer = 0;
  std::memcpy(&last_pointer, bytes.data() + 28, 8);
  EXPECT_EQ(last_pointer, 6u);
  EXPECT_EQ(area_bytes(three_rows()).size(), 28u);
}

TEST(Assembly, JoinsFilesInOrderWithGlobalRowNumbers) {
  const std::string dir = fresh_folder("assembly");
  TestMatrix m = banded_matrix(5, 2, 7, 0.01);
  write_case(dir + "/c", m, {3, 0, 2});  // a file with no rows rides along
  const Matrix matrix = assemble(dir + "/c", 3);
  ASSERT_EQ(matrix.nrows, 5);
  ASSERT_EQ(matrix.terms, m.columns.size());
  for (int32_t r = 0; r <= 5; ++r) EXPECT_EQ(matrix.row_ptr[r], m.row_ptr[r]) << r;
  for (size_t k = 0; k < m.columns.size(); ++k) {
    EXPECT_EQ(matrix.col_idx[k], m.columns[k]);
    EXPECT_EQ(matrix.values[k], m.values[k]);
  }
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(matrix.row_extra[r], m.extras[r]);
  EXPECT_EQ(matrix.rows_per_file[0], 3);
  EXPECT_EQ(matrix.rows_per_file[1], 0);
  EXPECT_EQ(matrix.entries_per_file[2], m.row_ptr[5] - m.row_ptr[3]);
}

// Chunks hold whole rows totalling less than 16 MiB; a bigger row is a chunk of its own.
TEST(Assembly, ChunkBoundaries) {
  struct Case {
    std::vector<uint64_t> row_lengths;
    std::vector<int32_t> chunk_ends;
  };
  const Case cases[] = {
      {{699050, 699050}, {2}},              // 16,777,200 bytes together: one chunk
      {{699051, 699051}, {1, 2}},           // 16,777,224 bytes: two chunks
      {{1398101, 0, 3}, {2, 3}},            // 16,777,212 bytes; the empty row rides along
      {{0, 1398102, 0}, {1, 2, 3}},         // a record of 16,777,224 bytes stands alone
      {{0, 0, 0}, {3}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> pointers{0};
    for (uint64_t n : c.row_lengths) pointers.push_back(pointers.back() + n);
    const int32_t rows = static_cast<int32_t>(c.row_lengths.size());
    std::vector<int32_t> ends;
    for (int32_t a = 0; a < rows; a = chunk_end(pointers.data(), a, rows)) ends.push_back(chunk_end(pointers.data(), a, rows));
    EXPECT_EQ(ends, c.chunk_ends) << "first row length " << c.row_lengths[0];
  }
}

// A row whose record exceeds the 16 MiB buffer moves through it in pieces, both ways.
TEST(Assembly, RowLargerThanTheBufferRoundTripsByteForByte) {
  const std::string dir = fresh_folder("large");
  TestMatrix m;
  std::vector<std::pair<int32_t, double>> entries;
  const int32_t n = 1500000;  // 18,000,000 bytes of record
  for (int32_t k = 0; k < n; ++k) entries.emplace_back(k < n / 2 ? 0 : 1, -1.0 - k * 1e-9);
  m.add_row(entries, -0.5, 1.0);
  m.add_row({{0, -1.0}, {1, -2.0}}, -0.25, 1.0);
  write_case(dir + "/c", m, {2});
  Matrix matrix = assemble(dir + "/c", 1);
  EXPECT_EQ(matrix.terms, static_cast<uint64_t>(n) + 2);
  EXPECT_EQ(matrix.col_idx[n - 1], 1);
  EXPECT_EQ(matrix.values[n - 1], -1.0 - (n - 1) * 1e-9);
  write_symmetrized_files(parameters(dir + "/c", 1), matrix);
  EXPECT_EQ(read_file(dir + "/c_sym_0.scratch"), read_file(dir + "/c_rcp_0.scratch"));
}

// Writing places each chunk of rows in one half of the buffer (8 MiB) while the other half is
// written; a row whose record alone fills a half goes straight from the arrays. Rows on either
// side of a half's size, among small and empty ones, reach the file as read, on 1 and 2 workers.
TEST(Output, ChunksAroundHalfTheBufferRoundTripByteForByte) {
  const std::string dir = fresh_folder("halves");
  constexpr int32_t half_entries = 699050;  // 8,388,600 bytes of record: just under 8 MiB
  const std::vector<int32_t> lengths = {3, half_entries, 0, half_entries + 1, 1, half_entries / 2, half_entries / 2 + 1,
                                        7, 0, half_entries - 10, 5};
  TestMatrix m;
  const int32_t rows = static_cast<int32_t>(lengths.size());
  for (int32_t r = 0; r < rows; ++r) {
    std::vector<std::pair<int32_t, double>> entries;
    for (int32_t k = 0; k < lengths[r]; ++k) {
      entries.emplace_back(static_cast<int32_t>(int64_t{k} * rows / lengths[r]), -1.0 - (r * 7919 + k) * 1e-12);
    }
    m.add_row(entries, -0.5 - r, 1.0);
  }
  write_case(dir + "/c", m, {4, 0, 7});
  Matrix matrix = assemble(dir + "/c", 3);
  for (int32_t workers : {1, 2}) {
    ::testing::internal::CaptureStdout();
    write_symmetrized_files(parameters(dir + "/c", 3, workers), matrix);
    ::testing::internal::GetCapturedStdout();
    for (int32_t i = 0; i < 3; ++i) {
      const std::string file = "_" + std::to_string(i) + ".scratch";
      // Compared whole, not printed: the files hold megabytes.
      EXPECT_TRUE(read_file(dir + "/c_sym" + file) == read_file(dir + "/c_rcp" + file))
          << "file " << i << ", " << workers << " workers";
    }
  }
}

// Rows are moved from mapped windows of about 16 MiB: rows that fill a window, rows of the next,
// empty rows at the edges, and a record that does not start on a page boundary all arrive as
// the file holds them.
TEST(Assembly, RowsAcrossMappedWindowsArriveAsTheFileHoldsThem) {
  const std::string dir = fresh_folder("windows");
  TestMatrix m;
  const int32_t rows = 6;
  const int32_t lengths[rows] = {600000, 0, 800000, 1, 0, 600000};  // 7.2 MB, -, 9.6 MB, ...
  for (int32_t r = 0; r < rows; ++r) {
    std::vector<std::pair<int32_t, double>> entries;
    for (int32_t k = 0; k < lengths[r]; ++k) entries.emplace_back(k * rows / std::max(lengths[r], 1), -1.0 - k * 1e-9 - r);
    m.add_row(entries, -0.5 - r, 1.0);
  }
  write_case(dir + "/c", m, {2, 4});
  Matrix matrix = assemble(dir + "/c", 2);
  uint64_t at = 0;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t k = 0; k < lengths[r]; k += 9973) {
      ASSERT_EQ(matrix.col_idx[at + k], k * rows / std::max(lengths[r], 1)) << "row " << r << " entry " << k;
      ASSERT_EQ(matrix.values[at + k], -1.0 - k * 1e-9 - r) << "row " << r << " entry " << k;
    }
    at += static_cast<uint64_t>(lengths[r]);
  }
  write_symmetrized_files(parameters(dir + "/c", 2), matrix);
  EXPECT_EQ(read_file(dir + "/c_sym_0.scratch"), read_file(dir + "/c_rcp_0.scratch"));
  EXPECT_EQ(read_file(dir + "/c_sym_1.scratch"), read_file(dir + "/c_rcp_1.scratch"));
  std::filesystem::remove_all(dir);
}

// A window of records large enough to be copied by every worker: its rows arrive whole on 1 to 4
// workers, and a faulty row is named as one copy in row order names it, wherever the parts of the
// workers begin (faults near the start, the middle and the end, one in each of two parts).
TEST(Assembly, RowsCopiedByEveryWorkerArriveWholeAndTheFirstFaultIsNamed) {
  const int32_t rows = 30000;  // 10 entries each: 3.6 MB of records, a window of its own
  auto row_entries = [&](int32_t r) {
    std::vector<std::pair<int32_t, double>> entries;
    for (int32_t k = 0; k < 10; ++k) entries.emplace_back((r * 7 + k * 2999) % rows, -1.0 - r * 1e-6 - k * 1e-9);
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  TestMatrix m;
  for (int32_t r = 0; r < rows; ++r) m.add_row(row_entries(r), -0.5, 1.0);
  struct Case {
    const char* what;
    std::vector<int32_t> faulty_rows;  // rows whose first column goes out of range
    int32_t named;                     // the row the message names, -1 for none
  };
  const Case cases[] = {
      {"sound", {}, -1},
      {"near the start", {3}, 3},
      {"in the middle", {rows / 2}, rows / 2},
      {"the last row", {rows - 1}, rows - 1},
      {"one in each half", {rows / 2 + 1, rows / 4}, rows / 4},
      {"first and last", {0, rows - 1}, 0},
  };
  for (const Case& c : cases) {
    TestMatrix broken = m;
    // The row's last (largest) column goes beyond every row: still ascending.
    for (const int32_t r : c.faulty_rows) broken.columns[broken.row_ptr[r + 1] - 1] = rows + 5;
    const std::string dir = fresh_folder("parts");
    write_case(dir + "/c", broken, {rows});
    for (int32_t workers = 1; workers <= 4; ++workers) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(workers) + " workers");
      if (c.named < 0) {
        Matrix matrix = assemble(dir + "/c", 1, workers);
        ASSERT_EQ(matrix.terms, static_cast<uint64_t>(rows) * 10);
        write_symmetrized_files(parameters(dir + "/c", 1), matrix);
        EXPECT_EQ(read_file(dir + "/c_sym_0.scratch"), read_file(dir + "/c_rcp_0.scratch"));
      } else {
        EXPECT_FATAL(assemble(dir + "/c", 1, workers),
                     "c_rcp_0.scratch: row " + std::to_string(c.named) + ": column " + std::to_string(rows + 5) +
                         " is outside 0 to " + std::to_string(rows - 1));
      }
    }
    std::filesystem::remove_all(dir);
  }
}

#if !defined(_WIN32)
// What read_guarded reads of a mapped view once its file is cut short.
struct CutView {
  const char* bytes;
  uint64_t at;    // offset of the byte read
  char seen = 0;  // the byte read
};

void read_one_byte(void* context) {
  CutView& v = *static_cast<CutView*>(context);
  v.seen = *static_cast<const volatile char*>(v.bytes + v.at);
}

// A file shortened under a mapped view: reading what it still holds works, reading what it lost
// returns false instead of ending the process, and the process goes on.
TEST(Platform, ReadOfAViewWhoseFileWasCutShortReturnsFalse) {
  const std::string dir = fresh_folder("cut");
  const std::string name = dir + "/f";
  {
    std::FILE* out = std::fopen(name.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string bytes(3 * 4096, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  std::FILE* file = std::fopen(name.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  platform::FileView view;
  ASSERT_TRUE(platform::map_file_bytes(file, 100, 3 * 4096 - 100, view));
  std::filesystem::resize_file(name, 4096);
  CutView kept{view.bytes, 10};
  EXPECT_TRUE(platform::read_guarded(read_one_byte, &kept));
  EXPECT_EQ(kept.seen, 'x');
  for (int round = 0; round < 2; ++round) {
    CutView lost{view.bytes, 3 * 4096 - 101};
    EXPECT_FALSE(platform::read_guarded(read_one_byte, &lost)) << "round " << round;
  }
  // Two threads at once, each under its own guard: the one that reads a lost byte gets false, the
  // other reads its byte, and neither takes the other's fault.
  for (int round = 0; round < 20; ++round) {
    CutView lost{view.bytes, 3 * 4096 - 101};
    CutView kept_too{view.bytes, 20};
    bool lost_read = true;
    bool kept_read = false;
    std::thread other([&] { lost_read = platform::read_guarded(read_one_byte, &lost); });
    kept_read = platform::read_guarded(read_one_byte, &kept_too);
    other.join();
    EXPECT_FALSE(lost_read) << "round " << round;
    EXPECT_TRUE(kept_read) << "round " << round;
    EXPECT_EQ(kept_too.seen, 'x');
  }
  platform::unmap_file_bytes(view);
  EXPECT_EQ(view.bytes, nullptr);
  std::fclose(file);
  std::filesystem::remove_all(dir);
}
#endif

// Every broken invariant is refused with a message naming the file before anything is written.
// Handing back the pages of a range returns only pages that lie whole inside it: every byte outside
// the range, on the pages it only touches too, keeps its value, whatever the range's alignment.
TEST(Platform, ReturnedPagesLeaveEveryByteOutsideTheRange) {
  constexpr uint64_t page = 4096;
  constexpr uint64_t bytes = 8 << 20;  // large enough for the array's own mapping and huge pages
  struct Case {
    uint64_t offset;
    uint64_t length;
  };
  const Case cases[] = {
      {0, bytes},                       // the whole array
      {1, page},                        // one page's length, on no page boundary: no whole page
      {page - 1, 2 * page + 2},         // two whole pages and a byte on each side
      {3 * page, 5 * page},             // page-aligned both ends
      {12345, 3 * (2u << 20) + 777},    // across huge-page boundaries
      {bytes - page - 1, page + 1},     // up to the array's end
      {100, 0},                         // empty
  };
  for (const Case& c : cases) {
    auto array = allocate_array<unsigned char>(bytes, "array");
    for (uint64_t k = 0; k < bytes; ++k) array[k] = static_cast<unsigned char>(k % 251 + 1);
    platform::return_pages(array.get() + c.offset, c.length);
    uint64_t changed_outside = 0;
    for (uint64_t k = 0; k < bytes; ++k) {
      const bool inside = k >= c.offset && k < c.offset + c.length;
      if (!inside && array[k] != static_cast<unsigned char>(k % 251 + 1)) ++changed_outside;
    }
    EXPECT_EQ(changed_outside, 0u) << "offset " << c.offset << ", length " << c.length;
  }
}

TEST(AssemblyRefuses, InputThatBreaksTheLayout) {
  using Edit = std::function<void(std::string& area, std::string& rcp)>;
  auto put_u64 = [](std::string& s, size_t at, uint64_t v) { std::memcpy(s.data() + at, &v, 8); };
  auto put_i32 = [](std::string& s, size_t at, int32_t v) { std::memcpy(s.data() + at, &v, 4); };
  auto put_f64 = [](std::string& s, size_t at, double v) { std::memcpy(s.data() + at, &v, 8); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Edit edit;
    const char* message;
  };
  // Offsets in the 132-byte file: pointers 4-35, extras 36-59, row 0 columns 60-67, values 68-83.
  const Case cases[] = {
      {"short file", [](std::string&, std::string& r) { r.resize(131); }, "c_rcp_0.scratch: file is 131 bytes"},
      {"trailing bytes", [](std::string&, std::string& r) { r += "xyz"; }, "c_rcp_0.scratch: file is 135 bytes"},
      {"header only", [](std::string&, std::string& r) { r.resize(2); }, "short read from .*c_rcp_0.scratch"},
      {"negative row count", [&](std::string&, std::string& r) { put_i32(r, 0, -1); }, "row count -1 is negative"},
      {"first pointer", [&](std::string&, std::string& r) { put_u64(r, 4, 1); }, "first row pointer is 1, not 0"},
      {"pointers decrease", [&](std::string&, std::string& r) { put_u64(r, 12, 5); }, "row pointers decrease at local row 1"},
      {"column too large", [&](std::string&, std::string& r) { put_i32(r, 64, 3); }, "row 0: column 3 is outside 0 to 2"},
      {"negative column", [&](std::string&, std::string& r) { put_i32(r, 88, -1); }, "row 1: column -1 is outside"},
      {"descending columns", [&](std::string&, std::string& r) { put_i32(r, 60, 2); put_i32(r, 64, 1); },
       "row 0: columns are not in ascending order"},
      {"NaN value", [&](std::string&, std::string& r) { put_f64(r, 124, nan); }, "row 2: value for column 1 is not a finite"},
      {"infinite extra", [&](std::string&, std::string& r) { put_f64(r, 44, -inf); }, "row 1: extra term is not a finite"},
      {"NaN area", [&](std::string& a, std::string&) { put_f64(a, 12, nan); }, "c_area_0.scratch: area of row 1 is not"},
      {"area count", [&](std::string& a, std::string&) { a.resize(20); put_i32(a, 0, 2); },
       "c_area_0.scratch: area count 2 differs from the 3 rows"},
      {"area file size", [&](std::string& a, std::string&) { a += "1234"; }, "c_area_0.scratch: file is 32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_folder("refuse");
    std::string area = area_bytes(three_rows());
    std::string rcp = reciprocity_bytes(three_rows(), 0, 3);
    c.edit(area, rcp);
    write_file(dir + "/c_area_0.scratch", area);
    write_file(dir + "/c_rcp_0.scratch", rcp);
    EXPECT_FATAL(assemble(dir + "/c", 1), c.message);
  }
}

TEST(AssemblyRefuses, MissingOrNonRegularFiles) {
  const std::string dir = fresh_folder("missing");
  write_case(dir + "/c", three_rows(), {3});
  EXPECT_FATAL(assemble(dir + "/c", 2), "cannot open .*/c_rcp_1.scratch for read");
  EXPECT_FATAL(assemble(dir + "/none", 1), "cannot open .*/none_area_0.scratch for read");
  std::filesystem::remove(dir + "/c_rcp_0.scratch");
  std::filesystem::create_directory(dir + "/c_rcp_0.scratch");
  EXPECT_FATAL(assemble(dir + "/c", 1), "c_rcp_0.scratch is not a regular file");
}

}  // namespace
}  // namespace zol2sym::testing

namespace zol2sym::testing {
namespace {

TEST(Allocation, FailureIsFatalAndNamesTheArray) {
  EXPECT_FATAL(allocate_array<double>(uint64_t{1} << 60, "values"), "cannot allocate [0-9]+ bytes for values");
}

}  // namespace
}  // namespace zol2sym::testing
