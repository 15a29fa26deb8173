// The job's efficiency over hand-made samples: the cluster's and each node's sums over the samples
// that listed the solver, measured an interval and know the precise cores busy; the summary's
// efficiency object and the closing line; the cluster's figure when the node that carries the
// cluster factor is in its first sample.
#include "monitor_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace jobmonitor {
namespace {

using test::make_monitor;

// One node's figures in a hand-made sample.
struct NodeRow {
  int32_t processes;   // listed processes; 0 none
  double st;           // its interval; 0 in its first sample
  double precise;      // its precise cores busy; -1 unknown
  int32_t expected;    // cores expected of it
  bool carrier;        // its report carries the cluster factor
};
using Sample = std::vector<NodeRow>;  // one row per rank

// A rank-0 Monitor of ranks ranks with its per-node figures and statistics allocated.
std::unique_ptr<Monitor> summary_monitor(int32_t ranks) {
  auto m = make_monitor(0, ranks);
  for (int i = 0; i < ranks; ++i) std::snprintf(m->host_table[i], node_name_size, "10.0.0.%d", i + 1);
  m->all_figures = std::make_unique<NodeFigures[]>(ranks);
  m->summary.node_stats = std::make_unique<FigureStats[]>(ranks);
  m->summary.node_waits = std::make_unique<WaitStats[]>(ranks);
  m->listed_counts = std::make_unique<int32_t[]>(ranks);
  m->node_expected = std::make_unique<int32_t[]>(ranks);
  for (int i = 0; i < ranks; ++i) m->summary.node_stats[i] = no_figure_stats;
  m->summary.cluster_stats = no_figure_stats;
  for (auto& s : m->summary.role_stats) s = no_figure_stats;
  return m;
}

// Puts one sample into the gathered figures, as the nodes would send it, and adds it to the
// summary. Each measured node's DT is its cores busy x ST (so mf = precise cores busy); the
// carrier's cluster factor is its running total over its ST.
void add_sample(Monitor& m, const Sample& sample) {
  m.sample_number += 1;
  m.active_count = 0;
  double total = 0.0;
  for (int32_t i = 0; i < m.size; ++i) {
    const NodeRow& r = sample[i];
    NodeFigures& f = m.all_figures[i];
    f = NodeFigures{};
    f.line_count = r.processes;
    f.expected_cores = r.expected;
    f.st = r.processes > 0 ? r.st : 0.0;
    f.node_total = f.st > 0.0 && r.precise > 0.0 ? r.precise * f.st : 0.0;
    f.mf = f.st > 0.0 ? f.node_total / f.st : 0.0;
    f.precise_mf = f.st > 0.0 ? r.precise : -1.0;
    f.read_bytes = f.write_bytes = f.read_delta = f.write_delta = -1;
    m.listed_counts[i] = r.processes;
    m.node_expected[i] = r.expected;
    if (r.processes > 0) m.active_count += 1;
    total += f.node_total;
    if (r.carrier) {
      f.has_cf = 1;
      f.cluster_total = total;
      f.cf = f.st > 0.0 ? total / f.st : 0.0;
    }
  }
  add_sample_to_summary(m);
}

// The efficiency object of s as the summary writes it.
std::string efficiency_object(const FigureStats& s) {
  char text[512] = "";
  FILE* f = fmemopen(text, sizeof text, "w");
  write_efficiency_object(f, s);
  std::fclose(f);
  return text;
}

std::string closing_line(const FigureStats& s) {
  char line[fault_size];
  describe_job_efficiency(s, line);
  return line;
}

const NodeRow idle{0, 0.0, -1.0, 12, false};

TEST(JobEfficiency, SumsOverTheSamplesThatMeasuredTheSolver) {
  const struct {
    const char* name;
    std::vector<Sample> samples;  // two ranks each
    const char* cluster;          // the summary's efficiency object of the cluster
    const char* line;             // the closing line
    const char* node0;            // rank 0's own object
  } cases[] = {
      {"two nodes, uneven intervals, the first sample measures nothing",
       {{{2, 0.0, -1.0, 12, false}, {2, 0.0, -1.0, 12, true}},
        {{2, 2.0, 10.0, 12, false}, {2, 2.0, 11.0, 12, true}},
        {{2, 3.0, 12.0, 12, false}, {2, 3.0, 9.0, 12, true}}},
       "{\"samples\": 2, \"seconds\": 5, \"cores_busy\": 21, \"expected_cores\": 24, \"percent\": 87.5}",
       "jobmonitor: the job kept 21.00 of 24 expected cores busy: 87.5 %\n",
       "{\"samples\": 2, \"seconds\": 5, \"cores_busy\": 11.2, \"expected_cores\": 12, "
       "\"percent\": 93.33333333333333}"},
      // The second node joins late, and its first sample carries the cluster factor: 24 + 20 + 80
      // busy of 48 + 48 + 96 expected core seconds over 10 s, 64.6 %, where the mean of the samples'
      // shares would be (50 + 41.7 + 83.3) / 3 = 58.3 %.
      {"a node that joins later, an interval that weighs more",
       {{{2, 4.0, 6.0, 12, true}, idle},
        {{2, 2.0, 10.0, 12, false}, {2, 0.0, -1.0, 12, true}},
        {{2, 4.0, 10.0, 12, false}, {2, 4.0, 10.0, 12, true}}},
       "{\"samples\": 3, \"seconds\": 10, \"cores_busy\": 12.4, \"expected_cores\": 19.2, "
       "\"percent\": 64.58333333333333}",
       "jobmonitor: the job kept 12.40 of 19.20 expected cores busy: 64.6 %\n",
       "{\"samples\": 3, \"seconds\": 10, \"cores_busy\": 8.4, \"expected_cores\": 12, \"percent\": 70}"},
      {"samples without the solver count for nothing",
       {{idle, idle}, {{2, 0.0, -1.0, 12, true}, idle}, {{2, 1.0, 6.0, 12, true}, idle}, {idle, idle}},
       "{\"samples\": 1, \"seconds\": 1, \"cores_busy\": 6, \"expected_cores\": 12, \"percent\": 50}",
       "jobmonitor: the job kept 6.00 of 12 expected cores busy: 50.0 %\n",
       "{\"samples\": 1, \"seconds\": 1, \"cores_busy\": 6, \"expected_cores\": 12, \"percent\": 50}"},
      {"expected cores that are no whole number",
       {{{2, 1.0, 6.0, 12, true}, idle}, {{2, 3.0, 6.0, 12, false}, {1, 3.0, 3.0, 6, true}}},
       "{\"samples\": 2, \"seconds\": 4, \"cores_busy\": 8.25, \"expected_cores\": 16.5, \"percent\": 50}",
       "jobmonitor: the job kept 8.25 of 16.50 expected cores busy: 50.0 %\n",
       "{\"samples\": 2, \"seconds\": 4, \"cores_busy\": 6, \"expected_cores\": 12, \"percent\": 50}"},
      {"no precise figure: unknown",
       {{{2, 0.0, -1.0, 12, true}, idle}, {{2, 1.0, -1.0, 12, true}, idle}},
       "{\"samples\": 0, \"seconds\": null, \"cores_busy\": null, \"expected_cores\": null, \"percent\": null}",
       "jobmonitor: the job's efficiency is unknown: no sample measured the solver's CPU time\n",
       "{\"samples\": 0, \"seconds\": null, \"cores_busy\": null, \"expected_cores\": null, \"percent\": null}"},
      {"no sample at all: unknown",
       {},
       "{\"samples\": 0, \"seconds\": null, \"cores_busy\": null, \"expected_cores\": null, \"percent\": null}",
       "jobmonitor: the job's efficiency is unknown: no sample measured the solver's CPU time\n",
       "{\"samples\": 0, \"seconds\": null, \"cores_busy\": null, \"expected_cores\": null, \"percent\": null}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = summary_monitor(2);
    for (const Sample& s : c.samples) add_sample(*m, s);
    EXPECT_EQ(efficiency_object(m->summary.cluster_stats), c.cluster);
    EXPECT_EQ(closing_line(m->summary.cluster_stats), c.line);
    EXPECT_EQ(efficiency_object(m->summary.node_stats[0]), c.node0);
  }
}

// The texts' expected cores: a whole number when they are one to two decimals, as the sums of
// real intervals seldom are to the bit (a dry run gave 11.999999999999998), else two decimals.
TEST(JobEfficiency, ExpectedCoresReadAsAWholeNumberWhenTheyAreOne) {
  const struct {
    double expected;  // expected core seconds over 1 s
    const char* line;
  } cases[] = {{12.0, "jobmonitor: the job kept 6.00 of 12 expected cores busy: 50.0 %\n"},
               {std::nextafter(12.0, 0.0), "jobmonitor: the job kept 6.00 of 12 expected cores busy: 50.0 %\n"},
               {std::nextafter(12.0, 13.0), "jobmonitor: the job kept 6.00 of 12 expected cores busy: 50.0 %\n"},
               {11.996, "jobmonitor: the job kept 6.00 of 12 expected cores busy: 50.0 %\n"},
               {11.994, "jobmonitor: the job kept 6.00 of 11.99 expected cores busy: 50.0 %\n"},
               {16.5, "jobmonitor: the job kept 6.00 of 16.50 expected cores busy: 36.4 %\n"},
               {0.0, "jobmonitor: the job kept 6.00 of 0 expected cores busy: unknown\n"}};
  for (const auto& c : cases) {
    FigureStats s = no_figure_stats;
    s.efficiency_samples = 1;
    s.efficiency_seconds = 1.0;
    s.busy_core_seconds = 6.0;
    s.expected_core_seconds = c.expected;
    EXPECT_EQ(closing_line(s), c.line) << c.expected;
  }
}

// The sums are those of the cluster rows of the series, added in sample order: a reader who adds
// up precise_cores_busy x interval_seconds over them gets the same bits.
TEST(JobEfficiency, TheSameBitsAsTheSeriesSummedInOrder) {
  auto m = summary_monitor(1);
  double busy = 0.0, expected = 0.0, seconds = 0.0;
  for (int k = 0; k < 50; ++k) {
    double st = 1.0 + 0.0137 * k;
    double precise = 11.0 - 0.1 * std::sin(k);
    add_sample(*m, {{2, st, precise, 12, true}});
    busy += precise * st;
    expected += 12.0 * st;
    seconds += st;
  }
  EXPECT_EQ(m->summary.cluster_stats.busy_core_seconds, busy);
  EXPECT_EQ(m->summary.cluster_stats.expected_core_seconds, expected);
  EXPECT_EQ(m->summary.cluster_stats.efficiency_seconds, seconds);
  char percent[figure_size];
  format_figure(100.0 * busy / expected, percent);
  EXPECT_NE(efficiency_object(m->summary.cluster_stats).find(std::string("\"percent\": ") + percent + "}"), std::string::npos);
}

// The node that carries the cluster factor is in its first sample (ST 0) while the other node
// measured: the cluster's figure is the measured node's, in the series, the summary and the
// efficiency, not "interval 0, cores busy 0".
TEST(ClusterFigures, ACarrierInItsFirstSampleGivesTheMeasuredNodesSum) {
  auto m = summary_monitor(2);
  add_sample(*m, {{2, 2.0, 5.27, 12, false}, {2, 0.0, -1.0, 12, true}});
  ClusterFigures c = cluster_figures(*m);
  EXPECT_EQ(c.measured, 1);
  EXPECT_EQ(c.from_report, 0);
  EXPECT_EQ(c.st, 2.0);
  EXPECT_EQ(c.cf, 5.27);
  EXPECT_EQ(c.precise_cf, 5.27);
  EXPECT_EQ(m->summary.cluster_stats.samples, 1);
  EXPECT_EQ(m->summary.cluster_stats.busy_sum, 5.27);
  EXPECT_EQ(m->summary.cluster_stats.efficiency_samples, 1);
  // In the first sample of all (nobody measured) the cluster row stays the report's: cf 0.00.
  auto first = summary_monitor(2);
  add_sample(*first, {{2, 0.0, -1.0, 12, false}, {2, 0.0, -1.0, 12, true}});
  ClusterFigures f = cluster_figures(*first);
  EXPECT_EQ(f.from_report, 1);
  EXPECT_EQ(f.measured, 0);
  EXPECT_EQ(f.st, 0.0);
  EXPECT_EQ(first->summary.cluster_stats.samples, 0);
  // A measured carrier keeps the report's own figures.
  auto both = summary_monitor(2);
  add_sample(*both, {{2, 2.0, 5.0, 12, false}, {2, 3.0, 4.0, 12, true}});
  ClusterFigures b = cluster_figures(*both);
  EXPECT_EQ(b.from_report, 1);
  EXPECT_EQ(b.st, 3.0);
  EXPECT_EQ(b.cf, (10.0 + 12.0) / 3.0);
}

}  // namespace
}  // namespace jobmonitor
