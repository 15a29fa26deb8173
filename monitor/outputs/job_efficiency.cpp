// The job's efficiency: one figure, defined once, that the summary file, the metrics and the closing
// line on standard error all give. Over the rows of an item (the cluster, a node) whose sample
// listed the solver, whose interval ST is above 0 and whose precise cores busy are known, in
// sample order:
//   busy core seconds     = sum of precise cores busy x ST
//   expected core seconds = sum of expected cores x ST
//   seconds               = sum of ST
// cores busy = busy / seconds, expected cores = expected / seconds, percent = 100 x busy / expected.
// The sums are made of the very doubles the series writes, in its order, so a reader of the series
// who adds them up the same way gets the same bits.
#include "monitor.h"
#include "report/report.h"

namespace jobmonitor {

void add_efficiency_figure(FigureStats& s, int32_t processes, double st, double precise_busy, double expected) {
  if (processes < 1 || !(st > 0.0) || !(precise_busy >= 0.0)) return;
  s.efficiency_samples += 1;
  s.busy_core_seconds += precise_busy * st;
  s.expected_core_seconds += expected * st;
  s.efficiency_seconds += st;
}

void write_efficiency_object(FILE* out, const FigureStats& s) {
  char seconds[figure_size] = "null", busy[figure_size] = "null", expected[figure_size] = "null";
  char percent[figure_size] = "null";
  if (s.efficiency_samples > 0) {
    format_figure(s.efficiency_seconds, seconds);
    format_figure(s.busy_core_seconds / s.efficiency_seconds, busy);
    format_figure(s.expected_core_seconds / s.efficiency_seconds, expected);
    if (s.expected_core_seconds > 0.0) format_figure(100.0 * s.busy_core_seconds / s.expected_core_seconds, percent);
  }
  std::fprintf(out, "{\"samples\": %d, \"seconds\": %s, \"cores_busy\": %s, \"expected_cores\": %s, \"percent\": %s}",
               s.efficiency_samples, seconds, busy, expected, percent);
}

void describe_job_efficiency(const FigureStats& s, char (&out)[fault_size]) {
  if (s.efficiency_samples == 0) {
    std::snprintf(out, sizeof out, "%s",
                  "jobmonitor: the job's efficiency is unknown: no sample measured the solver's CPU time\n");
    return;
  }
  // Expected cores as the report shows them ("12", not "12.00", for 11.999999999999998).
  char expected[figure_size];
  report::format_cores(s.expected_core_seconds / s.efficiency_seconds, expected, sizeof expected);
  double busy = s.busy_core_seconds / s.efficiency_seconds;
  if (!(s.expected_core_seconds > 0.0)) {
    std::snprintf(out, sizeof out, "jobmonitor: the job kept %.2f of %s expected cores busy: unknown\n", busy,
                  expected);
    return;
  }
  std::snprintf(out, sizeof out, "jobmonitor: the job kept %.2f of %s expected cores busy: %.1f %%\n", busy, expected,
                100.0 * s.busy_core_seconds / s.expected_core_seconds);
}

void say_job_efficiency(const Monitor& m) {
  if (m.rank != 0) return;
  char line[fault_size];
  describe_job_efficiency(m.summary.cluster_stats, line);
  warn("%s", line);
}

}  // namespace jobmonitor
