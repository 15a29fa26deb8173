// Run summary: samples, time covered, average machine factor per node, average cluster factor.
#include "monitor.h"

#include <mpi.h>

#include <cstdio>

namespace jobmonitor {

// Rank 0's summary lines; every other rank's mf_sum arrives in rank order.
static void print_summary_lines(Monitor& m, int32_t samples) {
  double t = m.time_sum;
  int32_t hours = static_cast<int32_t>(t / 3600);
  t -= hours * 3600.0;
  int32_t minutes = static_cast<int32_t>(t / 60);
  t -= minutes * 60.0;
  int32_t seconds = static_cast<int32_t>(t);
  report_text_unflushed("Number of samples %d, taken over %d hours %d minutes %d seconds\n", samples, hours, minutes,
                        seconds);
  report_text_unflushed("Average machine factor:\n");
  report_text_unflushed("%s : %5.2f\n", m.own_ip, m.mf_sum / samples);
  for (int32_t i = 1; i < m.size; ++i) {
    int32_t count = 0;
    MPI_Recv(&count, 1, MPI_INT, i, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (count == 0) continue;
    double mf_sum = 0.0;
    MPI_Recv(&mf_sum, 1, MPI_DOUBLE, i, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    report_text_unflushed("%s : %5.2f\n", m.host_table[i], mf_sum / samples);
  }
  report_text_unflushed("Average cluster factor: %5.2f\n", m.cf_sum / samples);
}

void print_run_summary(Monitor& m) {
  MPI_Bcast(&m.sample_count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (m.sample_count == 0) return;  // rank 0's node never listed the solver
  double cf_max = 0.0;
  MPI_Allreduce(&m.cf_sum, &cf_max, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  m.cf_sum = cf_max;
  if (m.rank == 0) {
    begin_log_sample();
    print_summary_lines(m, m.sample_count);
    end_log_sample(-1);
    return;
  }
  MPI_Send(&m.sample_count, 1, MPI_INT, 0, 0, MPI_COMM_WORLD);
  if (m.sample_count != 0) MPI_Send(&m.mf_sum, 1, MPI_DOUBLE, 0, 0, MPI_COMM_WORLD);
}

int finish_run(Monitor& m) {
  // The console and the log are complete before MPI_Finalize: after a stop signal at Open MPI's
  // launcher, the launcher ends the ranks a moment later, which may be within MPI_Finalize.
  std::fflush(stdout);
  close_monitor_log();
  int32_t lost = say_lost_log_samples();
  lost |= say_lost_samples(m.series.guard, "series", m.series.path);
  MPI_Finalize();
  set_mpi_started(false);
  m.listed_counts.reset();
  m.send_counts.reset();
  m.seen_active.reset();
  m.kill_flags.reset();
  m.kill_sums.reset();
  m.node_expected.reset();
  m.silent_since.reset();
  m.all_figures.reset();
  m.summary.node_stats.reset();
  if (m.silent_end != 0) return node_silent_status;
  return lost != 0 ? lost_output_status : 0;
}

}  // namespace jobmonitor
