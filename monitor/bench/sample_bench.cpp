// Benchmark of what the series, the summary file and the metrics add to every sample: keeping the
// figures of each listed row, sending them to rank 0, writing the sample's rows of the series,
// adding them to the summary's statistics, and replacing the metrics file. Prints the time per
// sample of each step (median over the runs) and the series' bytes per sample, for a few cluster
// sizes. The sending is timed with the ranks this program was started with (mpiexec -n N), each
// with 8 processes; the writers of rank 0 are timed for the cluster sizes given, with figures
// made up for them.
//
// Usage: mpiexec -n <ranks> jobmonitor_sample_bench [runs]   (default 200 runs per figure)
#include "monitor.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

using jobmonitor::Monitor;
using jobmonitor::NodeFigures;
using jobmonitor::platform::counter_rate;
using jobmonitor::platform::counter_ticks;

constexpr int warm_up_runs = 5;  // runs before timing starts

// Median of runs timings in microseconds (sorts them).
double median_us(double* us, int runs) {
  std::sort(us, us + runs);
  return runs % 2 != 0 ? us[runs / 2] : (us[runs / 2 - 1] + us[runs / 2]) / 2.0;
}

double elapsed_us(uint64_t start) {
  return static_cast<double>(counter_ticks() - start) * 1e6 / static_cast<double>(counter_rate());
}

// Fills the row figures of one node as a sample of a busy solver would: processes rows, ST 60 s.
void make_node_figures(Monitor& m, int processes, int sample) {
  jobmonitor::begin_sample_figures(m);
  for (int k = 0; k < processes; ++k) {
    jobmonitor::TaskRow row{};
    std::snprintf(row.image_name, sizeof row.image_name, "%s", "ZOL2.exe");
    row.pid = 10000 + k;
    std::snprintf(row.mem_text, sizeof row.mem_text, "%s", "  2,345,678 K");
    double cpu = 3600.0 + 360.0 * sample + 7.0 * k;
    double dt = 355.0 + k % 7;
    jobmonitor::note_process_figures(m, k, row, cpu, dt, dt / 60.0137, k < 2 ? 0 : 2);
  }
  NodeFigures& f = m.own_figures;
  f.line_count = processes;
  f.expected_cores = 12;
  f.st = 60.0137;
  f.node_total = 355.0 * processes;
  f.mf = f.node_total / f.st;
}

// Times the rank-0 writers for a cluster of nodes x processes; prints one line.
void time_writers(Monitor& m, int nodes, int processes, int runs, const char* folder) {
  char path[600];
  std::snprintf(path, sizeof path, "%s/series_%d_%d.csv", folder, nodes, processes);
  m.size = nodes;
  m.active_count = nodes;
  m.all_figures = std::make_unique<NodeFigures[]>(static_cast<size_t>(nodes));
  m.summary.node_stats = std::make_unique<jobmonitor::FigureStats[]>(static_cast<size_t>(nodes));
  for (int i = 0; i < nodes; ++i) {
    unsigned char third = static_cast<unsigned char>(i / 250), fourth = static_cast<unsigned char>(i % 250 + 1);
    std::snprintf(m.host_table[i], jobmonitor::node_name_size, "10.0.%hhu.%hhu", third, fourth);
  }
  m.series.file = std::fopen(path, "wb");
  if (m.series.file == nullptr) return;
  std::unique_ptr<double[]> note(new double[static_cast<size_t>(runs)]);
  std::unique_ptr<double[]> series(new double[static_cast<size_t>(runs)]);
  std::unique_ptr<double[]> summary(new double[static_cast<size_t>(runs)]);
  std::unique_ptr<double[]> metrics(new double[static_cast<size_t>(runs)]);
  long series_bytes = 0;
  for (int r = -warm_up_runs; r < runs; ++r) {
    uint64_t start = counter_ticks();
    make_node_figures(m, processes, r + warm_up_runs);
    double noted = elapsed_us(start);
    for (int i = 0; i < nodes; ++i) m.all_figures[i] = m.own_figures;
    m.all_figures[nodes - 1].has_cf = 1;
    m.all_figures[nodes - 1].cf = 11.5 * nodes;
    long before = std::ftell(m.series.file);
    start = counter_ticks();
    jobmonitor::write_series_sample(m);
    double written = elapsed_us(start);
    long after = std::ftell(m.series.file);
    start = counter_ticks();
    jobmonitor::add_sample_to_summary(m);
    double added = elapsed_us(start);
    start = counter_ticks();
    jobmonitor::write_metrics_textfile(m);
    double replaced = elapsed_us(start);
    if (r < 0) continue;
    note[r] = noted;
    series[r] = written;
    summary[r] = added;
    metrics[r] = replaced;
    series_bytes += after - before;
  }
  std::fclose(m.series.file);
  m.series.file = nullptr;
  double n = median_us(note.get(), runs), s = median_us(series.get(), runs), a = median_us(summary.get(), runs),
         t = median_us(metrics.get(), runs);
  std::printf("%4d nodes x %3d processes: series %8ld B/sample; per sample (us): row figures %7.1f, series %8.1f, "
              "summary %6.1f, metrics (this node) %7.1f; rank 0 in all %8.1f\n",
              nodes, processes, series_bytes / runs, n, s, a, t, n + s + a + t);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  static Monitor m;
  MPI_Comm_size(MPI_COMM_WORLD, &m.size);
  MPI_Comm_rank(MPI_COMM_WORLD, &m.rank);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  m.settings = jobmonitor::RunSettings{60000, 2, 6, 0, 0};
  jobmonitor::build_type_plan(4, m.settings, m.type_plan);
  std::snprintf(m.own_ip, sizeof m.own_ip, "%s", "10.0.0.1");
  char folder[] = "/tmp/jobmonitor-sample-bench-XXXXXX";
  if (m.rank == 0 && mkdtemp(folder) == nullptr) {
    std::printf("cannot make a scratch folder\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }

  // Every rank's figures to rank 0, with the ranks of this run, every one listing processes.
  int ranks = m.size;
  if (m.rank == 0) m.all_figures = std::make_unique<NodeFigures[]>(static_cast<size_t>(ranks));
  m.listed_counts = std::make_unique<int32_t[]>(static_cast<size_t>(ranks));
  for (int i = 0; i < ranks; ++i) m.listed_counts[i] = 8;
  make_node_figures(m, 8, 0);
  std::unique_ptr<double[]> gather(new double[static_cast<size_t>(runs)]);
  for (int r = -warm_up_runs; r < runs; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    uint64_t start = counter_ticks();
    jobmonitor::share_sample_figures(m);
    double us = elapsed_us(start);
    if (r >= 0) gather[r] = us;
  }
  double local = median_us(gather.get(), runs);
  double slowest = 0.0;
  MPI_Reduce(&local, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  if (m.rank == 0) {
    std::printf("%d runs per figure; the figures of %d ranks (8 processes, %zu B each) to rank 0: %.1f us per "
                "sample (median, slowest rank)\n",
                runs, ranks, offsetof(NodeFigures, processes) + 8 * sizeof(jobmonitor::ProcessFigures), slowest);
    std::snprintf(m.metrics.path, sizeof m.metrics.path, "%s/jobmonitor.prom", folder);
    std::snprintf(m.metrics.aside, sizeof m.metrics.aside, "%s/jobmonitor.prom.0.tmp", folder);
    const int shapes[][2] = {{2, 3}, {8, 8}, {32, 12}, {100, 12}, {100, 100}};
    for (const auto& shape : shapes) time_writers(m, shape[0], shape[1], runs, folder);
    std::filesystem::remove_all(folder);
  }
  MPI_Finalize();
  return 0;
}
