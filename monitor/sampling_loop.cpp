// Sampling loop: one sample per pass, in lock step on every rank, until the solver has ended or a
// stop signal has come.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

#include <cstdio>

namespace jobmonitor {

double sample_interval(uint64_t now, uint64_t prev, uint64_t rate) {
  if (prev == 0) return 0.0;
  return static_cast<double>(now - prev) / static_cast<double>(rate);
}

bool solver_has_ended(const Monitor& m) {
  if (m.active_count != 0) return false;
  // A node without a listing that has run the solver may still run it: its silence is no end. A
  // node that never listed the solver holds nothing open (its failures are said on stderr).
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.listed_counts[i] == failed_listing && m.seen_active[i] == 1) return false;
  }
  for (int32_t i = 0; i < m.size; ++i) {
    if (m.seen_active[i] == 1) return true;
  }
  return false;
}

// Reads the counter right after the listing command and computes ST.
static void read_sample_clock(Monitor& m) {
  uint64_t now = platform::counter_ticks();
  m.st = sample_interval(now, m.prev_counter, m.counter_rate);
  m.saved_counter = now;
  platform::utc_now(m.sample_time);
}

// One sample: update service, listing, counts, figures, totals, reports, symmetrizer.
static void run_sample(Monitor& m) {
  begin_sample_figures(m);
  begin_log_sample();
  if (m.settings.kill_wuauserv != 0) stop_update_service_step(m);
  m.node_total = 0.0;
  char fault[fault_size];
  FILE* listing = run_task_list(m, solver_filter, fault);
  read_sample_clock(m);
  // A rank without a listing is one without processes for the sample, but not a sign that the
  // solver has ended. An empty listing is a failed one: the task list always writes a line.
  m.line_count = listing != nullptr ? count_lines(listing, m.column_count) : -1;
  if (listing != nullptr && m.line_count < 0) std::snprintf(fault, sizeof fault, "%s", "the listing is empty");
  note_listing_fault(m, fault);
  exchange_counts(m);
  bool active = m.line_count >= 1;
  if (!active) {
    m.saved_counter = 0;
    m.st = 0.0;
  }
  if (active) read_task_rows(m, listing);
  if (active || m.rank == 0) exchange_totals(m);
  if (active) {
    append_cluster_factor(m);
    close_report(m);
  }
  if (active || m.rank == 0) transfer_reports(m);
  m.rows.reset();
  if (listing != nullptr) std::fclose(listing);
  if (m.settings.rad_geom != 0 && m.sym_rise_count >= 0 && m.rank == 0 && m.listed_counts[0] != 0) {
    track_symmetrizer(m);
  }
  end_log_sample(m.sample_number);
}

void run_sampling_loop(Monitor& m) {
  m.counter_rate = platform::counter_rate();
  m.prev_counter = 0;
  for (;;) {
    run_sample(m);
    share_sample_figures(m);
    write_series_sample(m);
    add_sample_to_summary(m);
    write_metrics_textfile(m);
    MPI_Barrier(MPI_COMM_WORLD);
    pause_unless_stopped(m.settings.sleep_ms);
    if (solver_has_ended(m)) return;
    if (agree_on_early_end(m)) return;
    if (silent_nodes_end_run(m)) return;
    m.prev_counter = m.saved_counter;
  }
}

}  // namespace jobmonitor
