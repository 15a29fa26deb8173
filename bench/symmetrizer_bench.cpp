// symmetrizer_bench prefix n_procs [work_folder]
//
// Times each step of ZOL2_SYMMETRIZATION on a case and sets each against what the machine can do
// in the same run: plain sequential reads and writes of the same bytes, an in-place streaming
// scale, and a gather-update over the case's own partner positions. Medians of repeated runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reference_index.h"
#include "symmetrizer.h"

using namespace zol2sym;

namespace {

constexpr int repeats = 5;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Runs step with standard output silenced (the steps draw progress bars), returns its seconds.
template <typename Step>
double silently(Step step) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const double start = now_seconds();
  step();
  std::fflush(stdout);
  const double seconds = now_seconds() - start;
  dup2(saved, 1);
  close(null);
  close(saved);
  return seconds;
}

std::vector<std::string> case_files(const RunParameters& run, const char* kind) {
  std::vector<std::string> files{std::string(run.prefix) + "_area_0.scratch"};
  for (int32_t i = 0; i < run.n_procs; ++i) files.push_back(std::string(run.prefix) + kind + std::to_string(i) + ".scratch");
  return files;
}

// Reads every file whole with large sequential reads; returns the bytes read.
uint64_t plain_read(const std::vector<std::string>& files, char* buffer) {
  uint64_t total = 0;
  for (const auto& name : files) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return total;
    size_t got = 0;
    while ((got = std::fread(buffer, 1, chunk_bytes, file)) > 0) total += got;
    std::fclose(file);
  }
  return total;
}

// Reads every file whole into one freshly allocated array (first touch included, as any reader
// that keeps the data pays it); returns the bytes read.
uint64_t plain_read_fresh(const std::vector<std::string>& files, uint64_t total_bytes) {
  Array<char> fresh = allocate_array<char>(total_bytes, "plain read");
  uint64_t total = 0;
  for (const auto& name : files) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return total;
    size_t got = 0;
    while ((got = std::fread(fresh.get() + total, 1, std::min<uint64_t>(chunk_bytes, total_bytes - total), file)) > 0) total += got;
    std::fclose(file);
  }
  return total;
}

// Writes bytes bytes to one file per source file size, with large sequential writes.
void plain_write(const std::string& folder, const std::vector<uint64_t>& sizes, const char* buffer) {
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = folder + "/plain_" + std::to_string(i);
    std::FILE* file = std::fopen(name.c_str(), "wb");
    for (uint64_t left = sizes[i]; left > 0;) {
      const uint64_t piece = std::min<uint64_t>(left, chunk_bytes);
      std::fwrite(buffer, 1, piece, file);
      left -= piece;
    }
    std::fclose(file);
  }
}

uint64_t file_size(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return 0;
  std::fseek(file, 0, SEEK_END);
  const uint64_t size = static_cast<uint64_t>(std::ftell(file));
  std::fclose(file);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: symmetrizer_bench prefix n_procs [work_folder]\n");
    return 2;
  }
  RunParameters run{};
  std::snprintf(run.prefix, sizeof run.prefix, "%s", argv[1]);
  run.n_procs = std::atoi(argv[2]);
  const std::string work = argc > 3 ? argv[3] : "/tmp";
  const auto inputs = case_files(run, "_rcp_");
  uint64_t input_bytes = 0;
  std::vector<uint64_t> sizes;
  for (const auto& name : inputs) {
    sizes.push_back(file_size(name));
    input_bytes += sizes.back();
  }
  auto buffer = std::make_unique<char[]>(chunk_bytes);
  std::memset(buffer.get(), 1, chunk_bytes);

  // Reading: plain sequential reads against the symmetrizer's reader, alternately.
  std::vector<double> plain_reads, fresh_reads, our_reads;
  for (int r = 0; r < repeats; ++r) {
    double start = now_seconds();
    plain_read(inputs, buffer.get());
    plain_reads.push_back(now_seconds() - start);
    start = now_seconds();
    plain_read_fresh(inputs, input_bytes);
    fresh_reads.push_back(now_seconds() - start);
    Matrix scratch;
    our_reads.push_back(silently([&] {
      read_area_file(run, scratch);
      assemble_matrix(run, scratch);
    }));
  }
  Matrix matrix;
  silently([&] {
    read_area_file(run, matrix);
    assemble_matrix(run, matrix);
  });
  const double terms = static_cast<double>(matrix.terms);

  // Index: the plain single-threaded route against the program's, 1 and 2 workers, alternately.
  std::vector<double> plain_index_times, index_times[3];
  for (int r = 0; r < repeats; ++r) {
    double start = now_seconds();
    const bool paired = zol2sym::testing::reference_index(matrix).failed_row < 0;
    plain_index_times.push_back(now_seconds() - start);
    if (!paired) std::fprintf(stderr, "symmetrizer_bench: the case has an upper entry without partner\n");
    for (int32_t workers : {1, 2}) {
      ReciprocityIndex scratch;
      index_times[workers].push_back(silently([&] { build_reciprocity_index(matrix, scratch, workers); }));
    }
  }
  ReciprocityIndex index;
  silently([&] { build_reciprocity_index(matrix, index, 2); });

  // Iteration with 1 and 2 workers, from the same input values every time.
  const auto input_values = std::make_unique<double[]>(matrix.terms);
  const auto input_extras = std::make_unique<double[]>(static_cast<size_t>(matrix.nrows));
  std::memcpy(input_values.get(), matrix.values.get(), 8 * matrix.terms);
  std::memcpy(input_extras.get(), matrix.row_extra.get(), 8 * static_cast<size_t>(matrix.nrows));
  double per_iteration[3] = {0, 0, 0};
  int32_t iterations = 0;
  for (int32_t workers : {1, 2}) {
    std::vector<double> samples;
    for (int r = 0; r < 3; ++r) {
      std::memcpy(matrix.values.get(), input_values.get(), 8 * matrix.terms);
      std::memcpy(matrix.row_extra.get(), input_extras.get(), 8 * static_cast<size_t>(matrix.nrows));
      IterationData data;
      const double seconds = silently([&] { run_iteration(matrix, index, workers, data); });
      iterations = data.last_iteration;
      samples.push_back(seconds / data.last_iteration);
    }
    per_iteration[workers] = median(samples);
  }

  // The machine: an in-place streaming scale over the values, and a gather-update over the
  // case's partner positions (one thread each, as references).
  std::vector<double> scale_times, gather_times;
  double* values = matrix.values.get();
  for (int r = 0; r < repeats; ++r) {
    double start = now_seconds();
    for (uint64_t k = 0; k < matrix.terms; ++k) values[k] = 1.0000001 * values[k];
    scale_times.push_back(now_seconds() - start);
    start = now_seconds();
    for (int32_t j = 0; j < matrix.nrows; ++j) {
      const uint64_t first = index.upper_begin[j];
      const uint64_t* partners = index.rcp_index.get() + index.rcp_offset[j];
      for (uint64_t k = first; k < first + (index.rcp_offset[j + 1] - index.rcp_offset[j]); ++k) {
        const uint64_t p = partners[k - first];
        const double a = (values[p] + values[k]) * 0.5;
        values[k] = a;
        values[p] = a;
      }
    }
    gather_times.push_back(now_seconds() - start);
  }

  // Writing: plain sequential writes against the symmetrizer's writer.
  RunParameters out = run;
  std::snprintf(out.prefix, sizeof out.prefix, "%s/bench_out", work.c_str());
  std::vector<double> plain_writes, our_writes;
  for (int r = 0; r < repeats; ++r) {
    double start = now_seconds();
    plain_write(work, sizes, buffer.get());
    plain_writes.push_back(now_seconds() - start);
    our_writes.push_back(silently([&] { write_symmetrized_files(out, matrix); }));
  }
  for (size_t i = 0; i < sizes.size(); ++i) std::remove((work + "/plain_" + std::to_string(i)).c_str());
  for (int32_t i = 0; i < run.n_procs; ++i) std::remove((std::string(out.prefix) + "_sym_" + std::to_string(i) + ".scratch").c_str());

  const double mb = static_cast<double>(input_bytes) / 1e6;
  const double output_mb = static_cast<double>(input_bytes - sizes[0]) / 1e6;
  const double read_plain = mb / median(plain_reads), read_ours = mb / median(our_reads);
  const double read_fresh = mb / median(fresh_reads);
  const double write_plain = output_mb / median(plain_writes), write_ours = output_mb / median(our_writes);
  const double scale_ns = median(scale_times) / terms * 1e9;
  const double gather_ns = median(gather_times) / terms * 1e9;
  std::printf("case %s: %d rows, %.0f entries, %llu upper, %d iterations\n", run.prefix, matrix.nrows, terms,
              static_cast<unsigned long long>(index.upper_count), iterations);
  std::printf("%-34s %12s %12s\n", "step", "figure", "ratio");
  std::printf("%-34s %9.0f MB/s %11.2f  (to plain read %.0f MB/s)\n", "read area + reciprocity files", read_ours,
              read_ours / read_plain, read_plain);
  std::printf("%-34s %9s %16.2f  (to plain read into fresh memory %.0f MB/s)\n", "", "", read_ours / read_fresh,
              read_fresh);
  const double plain_index_ns = median(plain_index_times) / terms * 1e9;
  std::printf("%-34s %9.2f ns/e\n", "reciprocity index, plain route", plain_index_ns);
  for (int32_t workers : {1, 2}) {
    const double ns = median(index_times[workers]) / terms * 1e9;
    std::printf("%-34s %9.2f ns/e %11.2f  (to the plain route)\n",
                workers == 1 ? "reciprocity index, 1 worker" : "reciprocity index, 2 workers", ns, ns / plain_index_ns);
  }
  std::printf("%-34s %9.2f ns/e\n", "iteration, 1 worker", per_iteration[1] / terms * 1e9);
  std::printf("%-34s %9.2f ns/e %11.2f  (speed-up over 1 worker)\n", "iteration, 2 workers",
              per_iteration[2] / terms * 1e9, per_iteration[1] / per_iteration[2]);
  std::printf("%-34s %9.2f ns/e %11.2f  (iteration, 2 workers / streaming scale; %.1f GB/s)\n",
              "machine: streaming scale, 1 thread", scale_ns, per_iteration[2] / terms * 1e9 / scale_ns,
              16.0 / scale_ns);
  std::printf("%-34s %9.2f ns/e %11.2f  (iteration, 2 workers / gather-update)\n", "machine: gather-update, 1 thread",
              gather_ns, per_iteration[2] / terms * 1e9 / gather_ns);
  std::printf("%-34s %9.0f MB/s %11.2f  (to plain write %.0f MB/s)\n", "write symmetrized files", write_ours,
              write_ours / write_plain, write_plain);
  return 0;
}
