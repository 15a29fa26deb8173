// symmetrizer_bench prefix n_procs [work_folder] [--run S] [--copy S] [--peak-kb KB] [--numpy S] [--fresh S]
// symmetrizer_bench --touch BYTES
//
// Times each step of ZOL2_SYMMETRIZATION on a case and sets each against what the machine can do
// in the same run: plain sequential reads and writes of the same bytes, an in-place streaming
// scale, and a gather-update over the case's own partner positions. Medians of repeated runs.
// Prints one table: first the five figures the program is judged by, each beside its reference
// and target, then the floor those references set for the iteration's figure, then further
// figures. The whole-run and memory figures come from bench/run.sh,
// which times the real program against cat (--run, --copy: median seconds, --run without the
// 2 s pause), measures its peak resident memory (--peak-kb) and the NumPy iteration (--numpy:
// seconds per iteration) and the time a new process takes to get as much fresh memory as the
// program's peak (--fresh: seconds, from --touch); without them their rows say "not measured".
// With --touch it only gets BYTES of fresh memory the way the program gets its arrays and prints
// the seconds that took.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reference_index.h"
#include "symmetrizer.h"

using namespace zol2sym;

namespace {

constexpr int repeats = 5;
constexpr int32_t bench_workers = 2;  // the worker count the five figures are measured with

// The targets of the five figures.
constexpr double index_target_ns = 5.0;         // reciprocity index, ns per entry, at most
constexpr double reading_target_ratio = 0.85;   // reading, to a plain read into fresh memory, at least
constexpr double iteration_target_ratio = 1.2;  // one iteration, to a streaming pass over its bytes, at most
constexpr double whole_run_target_ratio = 4.0;  // whole run without the pause, to cat, at most
constexpr double memory_target_ratio = 1.05;    // peak resident memory, to the arrays' bound, at most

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

// What run.sh measured outside this program; negative when not given.
struct OutsideFigures {
  double run_seconds = -1;    // median whole program run, the 2 s pause taken off
  double copy_seconds = -1;   // median cat of the input files into new files
  double peak_kb = -1;        // median peak resident memory of the program, KiB
  double numpy_seconds = -1;  // NumPy iteration, seconds per iteration
  double fresh_seconds = -1;  // median time of a new process to get the program's peak of fresh memory
};

// The medians this program measures, in seconds unless named otherwise.
struct StepFigures {
  double read_plain = 0, read_fresh = 0, read_ours = 0;  // whole reads of the case
  double index_plain = 0, index_workers[3] = {0, 0, 0};  // the plain route, 1 and 2 workers
  double iteration[3] = {0, 0, 0};                       // per iteration, 1 and 2 workers
  int32_t iterations = 0;
  double scale = 0, gather = 0;                          // machine references, one thread
  double stream = 0;                                     // streaming pass over the iteration's bytes, 2 threads
  double chain = 0;                                      // each row's values subtracted in storage order, 2 threads
  double factors = 0;                                    // a factor per row read at every entry's column, 2 threads
  double write_plain = 0, write_ours = 0;
};

// One table cell of text.
struct Cell {
  char text[64];
};

// Formats a cell printf-style.
Cell cell(const char* format, ...) __attribute__((format(printf, 1, 2)));
Cell cell(const char* format, ...) {
  Cell c{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(c.text, sizeof c.text, format, args);
  va_end(args);
  return c;
}

// Prints one row of the table, without trailing blanks; "-" marks a column that does not apply.
void print_row(const char* figure, const Cell& measured, const char* reference_name, const Cell& reference,
               const Cell& ratio, const char* target, const char* verdict) {
  char line[256];
  int length = std::snprintf(line, sizeof line, "%-38s %13s  %-35s %12s %7s  %-14s %s", figure, measured.text,
                             reference_name, reference.text, ratio.text, target, verdict);
  length = std::min<int>(length, static_cast<int>(sizeof line) - 1);
  while (length > 0 && line[length - 1] == ' ') --length;
  std::printf("%.*s\n", length, line);
}

// Returns "met" or "MISSED" for a figure against its target (at_most: figure <= target).
const char* verdict(double figure, double target, bool at_most) {
  return (at_most ? figure <= target : figure >= target) ? "met" : "MISSED";
}

// Reads the options after the positional arguments; false on an unknown or incomplete one.
bool read_options(int argc, char** argv, int first, OutsideFigures& outside) {
  for (int a = first; a < argc; a += 2) {
    if (a + 1 >= argc) return false;
    const double value = std::atof(argv[a + 1]);
    if (std::strcmp(argv[a], "--run") == 0) {
      outside.run_seconds = value;
    } else if (std::strcmp(argv[a], "--copy") == 0) {
      outside.copy_seconds = value;
    } else if (std::strcmp(argv[a], "--peak-kb") == 0) {
      outside.peak_kb = value;
    } else if (std::strcmp(argv[a], "--numpy") == 0) {
      outside.numpy_seconds = value;
    } else if (std::strcmp(argv[a], "--fresh") == 0) {
      outside.fresh_seconds = value;
    } else {
      return false;
    }
  }
  return true;
}

// Times reading: plain sequential reads into a reused buffer and into fresh memory against the
// symmetrizer's reader, alternately.
void time_reading(const RunParameters& run, const std::vector<std::string>& inputs, uint64_t input_bytes,
                  StepFigures& figures) {
  auto buffer = std::make_unique<char[]>(chunk_bytes);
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
  figures.read_plain = median(plain_reads);
  figures.read_fresh = median(fresh_reads);
  figures.read_ours = median(our_reads);
}

// Times the index (all three passes): the plain single-threaded route against the program's
// with 1 and 2 workers, alternately.
void time_index(const Matrix& matrix, StepFigures& figures) {
  std::vector<double> plain_times, worker_times[3];
  for (int r = 0; r < repeats; ++r) {
    const double start = now_seconds();
    const bool paired = zol2sym::testing::reference_index(matrix).failed_row < 0;
    plain_times.push_back(now_seconds() - start);
    if (!paired) std::fprintf(stderr, "symmetrizer_bench: the case has an upper entry without partner\n");
    for (int32_t workers : {1, 2}) {
      ReciprocityIndex scratch;
      worker_times[workers].push_back(silently([&] { build_reciprocity_index(matrix, scratch, workers); }));
    }
  }
  figures.index_plain = median(plain_times);
  for (int32_t workers : {1, 2}) figures.index_workers[workers] = median(worker_times[workers]);
}

// Times whole iteration runs with 1 and 2 workers, every run from the case's input values, and
// keeps the median of each run's mean time per iteration (iteration 1 included). Leaves the
// matrix as the last run left it.
void time_iteration(Matrix& matrix, ReciprocityIndex& index, StepFigures& figures) {
  const auto input_values = std::make_unique<double[]>(matrix.terms);
  const auto input_extras = std::make_unique<double[]>(static_cast<size_t>(matrix.nrows));
  std::memcpy(input_values.get(), matrix.values.get(), 8 * matrix.terms);
  std::memcpy(input_extras.get(), matrix.row_extra.get(), 8 * static_cast<size_t>(matrix.nrows));
  for (int32_t workers : {1, 2}) {
    std::vector<double> samples;
    for (int r = 0; r < repeats; ++r) {
      std::memcpy(matrix.values.get(), input_values.get(), 8 * matrix.terms);
      std::memcpy(matrix.row_extra.get(), input_extras.get(), 8 * static_cast<size_t>(matrix.nrows));
      IterationData data;
      const double seconds = silently([&] { run_iteration(matrix, index, workers, data); });
      figures.iterations = data.last_iteration;
      samples.push_back(seconds / data.last_iteration);
    }
    figures.iteration[workers] = median(samples);
  }
}

// Runs part(t) for t = 0 .. bench_workers - 1 on threads of their own (t = 0 on this one),
// repeats times; returns the median seconds of a run.
template <typename Part>
double median_on_workers(Part& part) {
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const double start = now_seconds();
    std::thread helpers[bench_workers];
    for (int32_t t = 1; t < bench_workers; ++t) helpers[t] = std::thread(part, t);
    part(0);
    for (int32_t t = 1; t < bench_workers; ++t) helpers[t].join();
    times.push_back(now_seconds() - start);
  }
  return median(times);
}

// Times the machine references on one thread: an in-place streaming scale over the values and a
// gather-update over the case's partner positions.
void time_machine(Matrix& matrix, const ReciprocityIndex& index, StepFigures& figures) {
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
  figures.scale = median(scale_times);
  figures.gather = median(gather_times);

  // The bytes a folded iteration streams per entry, on the iteration's workers: its column read
  // (4 bytes) and its value read and written (16); a triad over them.
  const int32_t* col_idx = matrix.col_idx.get();
  auto stream = [&](int32_t t) {
    const uint64_t first = matrix.terms * static_cast<uint64_t>(t) / bench_workers;
    const uint64_t last = matrix.terms * static_cast<uint64_t>(t + 1) / bench_workers;
    for (uint64_t k = first; k < last; ++k) values[k] = 0.9999999 * values[k] + 1e-30 * col_idx[k];
  };
  figures.stream = median_on_workers(stream);

  // The floor of any pass that forms each row's total as the iteration does, one subtraction
  // after the other in storage order (what keeps the bits), on the iteration's workers.
  std::vector<double> totals(static_cast<size_t>(matrix.nrows));
  auto chain = [&](int32_t t) {
    const int32_t first = static_cast<int32_t>(static_cast<int64_t>(matrix.nrows) * t / bench_workers);
    const int32_t last = static_cast<int32_t>(static_cast<int64_t>(matrix.nrows) * (t + 1) / bench_workers);
    for (int32_t i = first; i < last; ++i) {
      double e = 0.0;
      for (uint64_t k = matrix.row_ptr[i]; k < matrix.row_ptr[i + 1]; ++k) e = e - values[k];
      totals[static_cast<size_t>(i)] = e;
    }
  };
  figures.chain = median_on_workers(chain);

  // What every iteration must do besides streaming: each entry meets something of its column's
  // row (its partner's value, or the row's factor), which lies anywhere. Here only the reads of
  // one double per row at every entry's column, summed four at a time, on the iteration's workers.
  const std::vector<double> row_factors(static_cast<size_t>(matrix.global_rows), 1.0000001);
  double sums[bench_workers] = {};
  auto factors = [&](int32_t t) {
    const uint64_t first = matrix.terms * static_cast<uint64_t>(t) / bench_workers;
    const uint64_t last = matrix.terms * static_cast<uint64_t>(t + 1) / bench_workers;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    uint64_t k = first;
    for (; k + 4 <= last; k += 4) {
      s0 += row_factors[static_cast<size_t>(col_idx[k])];
      s1 += row_factors[static_cast<size_t>(col_idx[k + 1])];
      s2 += row_factors[static_cast<size_t>(col_idx[k + 2])];
      s3 += row_factors[static_cast<size_t>(col_idx[k + 3])];
    }
    for (; k < last; ++k) s0 += row_factors[static_cast<size_t>(col_idx[k])];
    sums[t] = s0 + s1 + s2 + s3;
  };
  figures.factors = median_on_workers(factors);
  if (sums[0] < 0) std::printf("impossible\n");  // keeps the sums, and so the reads
}

// Times writing: plain sequential writes of the output's sizes against the symmetrizer's writer,
// in work; removes what both wrote.
void time_writing(const RunParameters& run, Matrix& matrix, const std::string& work,
                  const std::vector<uint64_t>& sizes, StepFigures& figures) {
  auto buffer = std::make_unique<char[]>(chunk_bytes);
  std::memset(buffer.get(), 1, chunk_bytes);
  RunParameters out = run;
  std::snprintf(out.prefix, sizeof out.prefix, "%s/bench_out", work.c_str());
  std::vector<double> plain_writes, our_writes;
  for (int r = 0; r < repeats; ++r) {
    const double start = now_seconds();
    plain_write(work, sizes, buffer.get());
    plain_writes.push_back(now_seconds() - start);
    our_writes.push_back(silently([&] { write_symmetrized_files(out, matrix); }));
  }
  for (size_t i = 0; i < sizes.size(); ++i) std::remove((work + "/plain_" + std::to_string(i)).c_str());
  for (int32_t i = 0; i < run.n_procs; ++i) std::remove((std::string(out.prefix) + "_sym_" + std::to_string(i) + ".scratch").c_str());
  figures.write_plain = median(plain_writes);
  figures.write_ours = median(our_writes);
}

// Returns the bytes the program's arrays need at their peak: 12 per entry, 8 per upper entry,
// 40 per row, and the 16 MiB staging buffer.
double arrays_bound_bytes(const Matrix& matrix, const ReciprocityIndex& index) {
  return 12.0 * static_cast<double>(matrix.terms) + 8.0 * static_cast<double>(index.upper_count) +
         40.0 * matrix.nrows + static_cast<double>(chunk_bytes);
}

// Prints the five figures, each beside its reference and target.
void print_five_figures(const Matrix& matrix, const ReciprocityIndex& index, double input_mb,
                        const StepFigures& f, const OutsideFigures& outside) {
  const double terms = static_cast<double>(matrix.terms);
  const Cell none = cell("-");
  const double index_ns = f.index_workers[2] / terms * 1e9;
  const double plain_index_ns = f.index_plain / terms * 1e9;
  print_row("reciprocity index, 2 workers, 3 passes", cell("%.2f ns/e", index_ns), "plain route, 1 thread",
            cell("%.2f ns/e", plain_index_ns), cell("%.2f", index_ns / plain_index_ns), "value <= 5",
            verdict(index_ns, index_target_ns, true));
  const double read_ratio = f.read_fresh / f.read_ours;
  print_row("reading area + reciprocity files", cell("%.0f MB/s", input_mb / f.read_ours),
            "plain read into fresh memory", cell("%.0f MB/s", input_mb / f.read_fresh), cell("%.2f", read_ratio),
            "ratio >= 0.85", verdict(read_ratio, reading_target_ratio, false));
  const double iteration_ns = f.iteration[2] / terms * 1e9;
  const double stream_ns = f.stream / terms * 1e9;
  print_row("one iteration, 2 workers, mean of run", cell("%.2f ns/e", iteration_ns),
            "streaming pass, 20 B/e, 2 threads", cell("%.2f ns/e", stream_ns), cell("%.2f", iteration_ns / stream_ns),
            "ratio <= 1.2", verdict(iteration_ns / stream_ns, iteration_target_ratio, true));
  if (outside.run_seconds >= 0 && outside.copy_seconds > 0) {
    const double ratio = outside.run_seconds / outside.copy_seconds;
    print_row("whole run minus the 2 s pause", cell("%.3f s", outside.run_seconds),
              "cat of the input files to new files", cell("%.3f s", outside.copy_seconds), cell("%.2f", ratio),
              "ratio <= 4", verdict(ratio, whole_run_target_ratio, true));
  } else {
    print_row("whole run minus the 2 s pause", cell("not measured"), "cat of the input files to new files",
              none, none, "ratio <= 4", "-");
  }
  const double bound_mib = arrays_bound_bytes(matrix, index) / 1048576.0;
  if (outside.peak_kb > 0) {
    const double ratio = outside.peak_kb / 1024.0 / bound_mib;
    print_row("peak resident memory", cell("%.0f MiB", outside.peak_kb / 1024.0), "the arrays' bound",
              cell("%.0f MiB", bound_mib), cell("%.3f", ratio), "ratio <= 1.05",
              verdict(ratio, memory_target_ratio, true));
  } else {
    print_row("peak resident memory", cell("not measured"), "the arrays' bound", cell("%.0f MiB", bound_mib),
              none, "ratio <= 1.05", "-");
  }
}

// The floor that the run's references set for the mean of an iteration, in ns per entry:
// iteration 1 averages each pair at its partner's place, at least the gather-update reference (on
// 2 workers at best twice as fast as on one); every later iteration at least streams its bytes
// and reads each entry's column factor, each of the two no faster than its reference alone.
double iteration_floor_ns(const StepFigures& f, double terms) {
  const double n = f.iterations > 0 ? f.iterations : 1;
  const double later_ns = std::max(f.stream, f.factors) / terms * 1e9;
  return (f.gather / terms * 1e9 / bench_workers + (n - 1) * later_ns) / n;
}

// Prints what this run's references leave within reach of the iteration's target: its mean at
// the floor above.
void print_limits(const StepFigures& f, double terms) {
  const double stream_ns = f.stream / terms * 1e9;
  const double floor_ns = iteration_floor_ns(f, terms);
  const double ratio = floor_ns / stream_ns;
  print_row("one iteration, floor of the run's mean", cell("%.2f ns/e", floor_ns), "streaming pass, 20 B/e, 2 threads",
            cell("%.2f ns/e", stream_ns), cell("%.2f", ratio), "ratio <= 1.2",
            ratio <= iteration_target_ratio ? "within reach" : "beyond reach");
}

// Prints the further figures: other references and worker counts, writing, NumPy.
void print_further_figures(const Matrix& matrix, double input_mb, double output_mb, const StepFigures& f,
                           const OutsideFigures& outside) {
  const double terms = static_cast<double>(matrix.terms);
  const Cell none = cell("-");
  const double plain_index_ns = f.index_plain / terms * 1e9;
  const double index_1_ns = f.index_workers[1] / terms * 1e9;
  if (outside.fresh_seconds > 0 && outside.copy_seconds > 0) {
    // What no run of the program can undercut on this machine: getting its peak of fresh memory.
    print_row("fresh memory of the peak, new process", cell("%.3f s", outside.fresh_seconds),
              "cat of the input files to new files", cell("%.3f s", outside.copy_seconds),
              cell("%.2f", outside.fresh_seconds / outside.copy_seconds), "", "");
  }
  const double scale_ns = f.scale / terms * 1e9;
  const double iteration_2 = f.iteration[2] / terms * 1e9;
  print_row("streaming pass, 20 B/e, 2 threads", cell("%.2f ns/e", f.stream / terms * 1e9),
            "row totals in storage order, 2 threads", cell("%.2f ns/e", f.chain / terms * 1e9),
            cell("%.2f", f.stream / f.chain), "", "");
  print_row("column factor of every entry, 2 threads", cell("%.2f ns/e", f.factors / terms * 1e9),
            "streaming pass, 20 B/e, 2 threads", cell("%.2f ns/e", f.stream / terms * 1e9),
            cell("%.2f", f.factors / f.stream), "", "");
  print_row("one iteration, 2 workers, mean of run", cell("%.2f ns/e", iteration_2), "streaming scale, 1 thread",
            cell("%.2f ns/e", scale_ns), cell("%.2f", iteration_2 / scale_ns), "", "");
  print_row("reading area + reciprocity files", cell("%.0f MB/s", input_mb / f.read_ours), "plain read, buffer used again",
            cell("%.0f MB/s", input_mb / f.read_plain), cell("%.2f", f.read_plain / f.read_ours), "", "");
  print_row("reciprocity index, 1 worker", cell("%.2f ns/e", index_1_ns), "plain route, 1 thread",
            cell("%.2f ns/e", plain_index_ns), cell("%.2f", index_1_ns / plain_index_ns), "", "");
  const double iteration_1_ns = f.iteration[1] / terms * 1e9;
  const double iteration_2_ns = f.iteration[2] / terms * 1e9;
  print_row("one iteration, 1 worker, mean of run", cell("%.2f ns/e", iteration_1_ns), "2 workers (speed-up)",
            cell("%.2f ns/e", iteration_2_ns), cell("%.2f", iteration_1_ns / iteration_2_ns), "", "");
  const double gather_ns = f.gather / terms * 1e9;
  print_row("one iteration, 2 workers, mean of run", cell("%.2f ns/e", iteration_2_ns), "gather-update, 1 thread",
            cell("%.2f ns/e", gather_ns), cell("%.2f", iteration_2_ns / gather_ns), "", "");
  print_row("write symmetrized files", cell("%.0f MB/s", output_mb / f.write_ours), "plain sequential write",
            cell("%.0f MB/s", output_mb / f.write_plain), cell("%.2f", f.write_plain / f.write_ours), "", "");
  if (outside.numpy_seconds > 0) {
    const double numpy_ns = outside.numpy_seconds / terms * 1e9;
    print_row("one iteration, 2 workers, mean of run", cell("%.2f ns/e", iteration_2_ns), "NumPy iteration (speed-up)",
              cell("%.2f ns/e", numpy_ns), cell("%.1f", numpy_ns / iteration_2_ns), "", "");
  } else {
    print_row("one iteration, 2 workers, mean of run", cell("%.2f ns/e", iteration_2_ns), "NumPy iteration (speed-up)",
              cell("not measured"), none, "", "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Fresh memory comes as the program's workers get it.
  platform::set_page_workers(bench_workers);
  if (argc == 3 && std::strcmp(argv[1], "--touch") == 0) {
    const uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
    const double start = now_seconds();
    Array<char> fresh = allocate_array<char>(bytes, "fresh memory");
    for (uint64_t k = 0; k < bytes; k += 4096) fresh[k] = 1;
    std::printf("%.6f\n", now_seconds() - start);
    return fresh[bytes / 2] == 2 ? 1 : 0;
  }
  OutsideFigures outside;
  int first_option = 3;
  if (argc > 3 && std::strncmp(argv[3], "--", 2) != 0) first_option = 4;
  if (argc < 3 || !read_options(argc, argv, first_option, outside)) {
    std::fprintf(stderr, "usage: symmetrizer_bench prefix n_procs [work_folder] [--run S] [--copy S] [--peak-kb KB] "
                         "[--numpy S]\n");
    return 2;
  }
  RunParameters run{};
  std::snprintf(run.prefix, sizeof run.prefix, "%s", argv[1]);
  run.n_procs = std::atoi(argv[2]);
  run.n_threads = bench_workers;
  const std::string work = first_option == 4 ? argv[3] : "/tmp";
  const auto inputs = case_files(run, "_rcp_");
  uint64_t input_bytes = 0;
  std::vector<uint64_t> sizes;
  for (const auto& name : inputs) {
    sizes.push_back(file_size(name));
    input_bytes += sizes.back();
  }

  StepFigures figures;
  time_reading(run, inputs, input_bytes, figures);
  Matrix matrix;
  silently([&] {
    read_area_file(run, matrix);
    assemble_matrix(run, matrix);
  });
  time_index(matrix, figures);
  ReciprocityIndex index;
  silently([&] { build_reciprocity_index(matrix, index, bench_workers); });
  time_iteration(matrix, index, figures);
  time_machine(matrix, index, figures);
  time_writing(run, matrix, work, sizes, figures);

  const double input_mb = static_cast<double>(input_bytes) / 1e6;
  const double output_mb = static_cast<double>(input_bytes - sizes[0]) / 1e6;
  std::printf("case %s: %d rows, %llu entries (%.1f per row), %llu upper, %d iterations; medians of %d runs\n",
              run.prefix, matrix.nrows, static_cast<unsigned long long>(matrix.terms),
              matrix.nrows > 0 ? static_cast<double>(matrix.terms) / matrix.nrows : 0.0,
              static_cast<unsigned long long>(index.upper_count), figures.iterations, repeats);
  print_row("figure", cell("measured"), "reference", cell("reference"), cell("ratio"), "target", "");
  print_five_figures(matrix, index, input_mb, figures, outside);
  std::printf("limits from this run's references\n");
  print_limits(figures, static_cast<double>(matrix.terms));
  std::printf("further figures\n");
  print_further_figures(matrix, input_mb, output_mb, figures, outside);
  return 0;
}
