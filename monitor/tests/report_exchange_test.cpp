// Cluster factor text, stop rule and sample clock.
#include "monitor_fixture.h"

namespace jobmonitor {
namespace {

// A one-row report on rank `rank` with ST st, closed with the cluster factor when it is due.
static std::string closed_report(int32_t rank, int32_t size, int32_t active_count, double st, double cluster_total) {
  auto m = test::make_monitor(rank, size);
  m->active_count = active_count;
  m->line_count = 1;
  m->st = st;
  TaskRow row{};
  std::strcpy(row.image_name, "ZOL2.exe");
  row.pid = 1;
  std::strcpy(row.mem_text, "1 K");
  std::strcpy(row.cpu_text, "0:00:00");
  add_row_figures(*m, 0, row, 0.0);
  m->cluster_total = cluster_total;
  append_cluster_factor(*m);
  close_report(*m);
  EXPECT_EQ(m->report_length, static_cast<int32_t>(std::strlen(m->report_buffer)) + 1);
  return m->report_buffer;
}

TEST(ClusterFactor, IsAppendedByRankActiveCountMinusOneOnly) {
  const std::string line =
      "IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:      1 Mem: 1 K CPU Time: 0:00:00 DT:  0.00 "
      "pf:  0.00/6 mf:  0.00/12";
  const size_t length = line.size() + 1;  // with its newline
  const struct {
    int32_t rank, size, active_count;
    double st, cluster_total;
    std::string tail;
  } cases[] = {
      // three active ranks with totals 10, 20, 30 and ST 60 on rank 2: cf 1.00 of 3 x 6 x 2 cores
      {2, 3, 3, 60.0, 60.0, " cf:  1.00/36\n" + std::string(length + 12, '=') + "\n"},
      // first sample: ST 0 gives cf 0.00
      {0, 1, 1, 0.0, 0.0, " cf:  0.00/12\n" + std::string(length + 12, '=') + "\n"},
      // not rank active_count - 1: a '-' run as long as the line
      {3, 4, 3, 60.0, 60.0, "\n" + std::string(length, '-') + "\n"},
      {0, 4, 3, 60.0, 60.0, "\n" + std::string(length, '-') + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closed_report(c.rank, c.size, c.active_count, c.st, c.cluster_total), line + c.tail)
        << "rank " << c.rank << " active " << c.active_count;
  }
}

TEST(StopRule, EndsOnlyAfterTheSolverWasSeenAndIsGoneFromEveryListingThatSawIt) {
  auto m = test::make_monitor(0, 3);
  m->seen_active = std::make_unique<int32_t[]>(3);
  m->listed_counts = std::make_unique<int32_t[]>(3);
  const struct {
    int32_t seen_on_rank_2;
    int32_t seen_on_rank_1;
    int32_t counts[3];
    bool ended;
  } cases[] = {
      {0, 0, {0, 0, 0}, false},                 // still waiting for the solver
      {1, 0, {0, 0, 2}, false},                 // running on rank 2
      {1, 0, {0, -1, 0}, true},                 // gone; rank 1's listing has no line (-1), rank 0 INFO
      // A node without a listing that was seen running the solver may still run it there; one
      // that never listed it holds nothing open.
      {1, 1, {0, failed_listing, 0}, false},
      {1, 0, {0, failed_listing, 0}, true},
      {1, 0, {failed_listing, 0, 0}, true},
      {0, 1, {0, failed_listing, 0}, false},
  };
  for (const auto& c : cases) {
    m->seen_active[2] = c.seen_on_rank_2;
    m->seen_active[1] = c.seen_on_rank_1;
    m->active_count = 0;
    for (int32_t i = 0; i < 3; ++i) {
      m->listed_counts[i] = c.counts[i];
      m->active_count += c.counts[i] >= 1;
    }
    EXPECT_EQ(solver_has_ended(*m), c.ended) << c.counts[0] << " " << c.counts[1] << " " << c.counts[2];
  }
}

TEST(SampleClock, IntervalIsZeroWithoutAPreviousSample) {
  EXPECT_EQ(sample_interval(5000, 0, 1000), 0.0);
  EXPECT_EQ(sample_interval(65000, 5000, 1000), 60.0);
  EXPECT_EQ(sample_interval(UINT64_C(10000000000000000000), UINT64_C(9999999999000000000), 1000000000), 1.0);
}

}  // namespace
}  // namespace jobmonitor
