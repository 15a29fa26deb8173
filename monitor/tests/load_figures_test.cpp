// Load figures and report lines: type plan, pid table, DT/pf/mf, line formats, separators, cuts.
#include "monitor_fixture.h"

namespace jobmonitor {
namespace {

TEST(TypePlan, ClassifiesTheFirstNodesProcessesByListIndex) {
  // Types of list indices 0..9 with procs_per_node 2; A = AS_WORKER, G = GRAPHIC_IO, Z = ZOL2_WORKER.
  const struct {
    int32_t first_count;
    const char* types;
  } cases[] = {{8, "AAAAAAZZZZ"}, {9, "AAAAAAGZZZ"}, {3, "GZZZZZZZZZ"}, {2, "ZZZZZZZZZZ"},
               {0, "ZZZZZZZZZZ"}, {1, "ZZZZZZZZZZ"}};  // 1: diff -1, a GRAPHIC_IO before index 0
  RunSettings settings{1000, 2, 6, 0, 0};
  for (const auto& c : cases) {
    TypePlan plan;
    build_type_plan(c.first_count, settings, plan);
    std::string types;
    for (int32_t i = 0; i < 10; ++i) types += "AGZ"[classify_task(plan, c.first_count, i)];
    EXPECT_EQ(types, c.types) << "first_count " << c.first_count;
    EXPECT_STREQ(plan.labels[0], "  AS_WORKER");
    EXPECT_STREQ(plan.labels[1], " GRAPHIC_IO");
    EXPECT_STREQ(plan.labels[2], "ZOL2_WORKER");
    EXPECT_EQ(plan.expected_cores[0], 1);
    EXPECT_EQ(plan.expected_cores[1], 1);
    EXPECT_EQ(plan.expected_cores[2], 6);
  }
  // Ranks other than 0 have first_count 0: every process is a ZOL2_WORKER, whatever the plan.
  TypePlan plan;
  build_type_plan(9, settings, plan);
  EXPECT_EQ(classify_task(plan, 0, 0), 2);
  EXPECT_EQ(classify_task(plan, 0, 6), 2);
}

TEST(PidTable, KeepsOneSlotPerPidAndNoMoreThanItHas) {
  PidTable table;
  reset_pid_table(table);
  pid_insert(table, 42);
  pid_insert(table, 42);
  EXPECT_EQ(pid_lookup(table, 42), 0);
  EXPECT_EQ(table.pids[1], -1);
  for (int32_t pid = 1000; pid < 1099; ++pid) cpu_growth(table, pid, 10.0, 0.0);  // fills slots 1..99
  EXPECT_EQ(pid_lookup(table, 1098), 99);
  // A 101st PID has no slot: DT 0, and no other slot changes.
  EXPECT_EQ(cpu_growth(table, 5000, 500.0, 60.0), 0.0);
  EXPECT_EQ(pid_lookup(table, 5000), -1);
  EXPECT_EQ(cpu_growth(table, 1000, 25.0, 60.0), 15.0);
}

TEST(PidTable, GrowthIsCpuSecondsSinceThePreviousSample) {
  PidTable table;
  reset_pid_table(table);
  const struct {
    double cpu_seconds, st, dt;
  } steps[] = {
      {694.0, 0.0, 0.0},   // first sample: ST 0, the table takes the value
      {754.0, 60.0, 60.0},
      {760.0, 0.0, 0.0},   // ST 0 again (the node listed nothing before)
      {770.0, 60.0, 10.0},
      {30.0, 60.0, 30.0},  // less than before: a new process under a reused PID, counted from 0
      {45.0, 60.0, 15.0},
  };
  for (const auto& s : steps) EXPECT_EQ(cpu_growth(table, 812, s.cpu_seconds, s.st), s.dt) << s.cpu_seconds;
  // A PID listed for the first time with ST > 0: its whole CPU time.
  EXPECT_EQ(cpu_growth(table, 813, 100.0, 60.0), 100.0);
}

TaskRow make_row(const char* image, int32_t pid, const char* mem, const char* cpu) {
  TaskRow row{};
  std::strcpy(row.image_name, image);
  row.pid = pid;
  std::strcpy(row.mem_text, mem);
  std::strcpy(row.cpu_text, cpu);
  return row;
}

TEST(ReportLines, OneProcessGivesTheMfLineAndADashRun) {
  auto m = test::make_monitor(0, 2);  // rank 0 of 2 active ranks: the '=' run belongs to rank 1
  TaskRow row = make_row("ZOL2.exe", 812, "  1,234,567 K", "0:12:34");
  m->line_count = 1;
  m->st = 0.0;
  add_row_figures(*m, 0, row, 694.0);
  m->st = 60.0;
  m->node_total = 0.0;
  add_row_figures(*m, 0, row, 754.0);
  std::string line =
      "IP:         10.0.0.1 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:    812 Mem:   1,234,567 K CPU Time: 0:12:34 "
      "DT: 60.00 pf:  1.00/6 mf:  1.00/12\n";
  EXPECT_EQ(test::report_text_of(*m), line + std::string(line.size(), '-') + "\n");
  EXPECT_EQ(m->sample_count, 2);
  EXPECT_EQ(m->time_sum, 60.0);
  EXPECT_EQ(m->mf_sum, 1.0);
}

TEST(ReportLines, FirstRowCarriesStAndHostNameAndTheLastLeavesTheEqualsRun) {
  auto m = test::make_monitor(1, 2);  // rank 1 = active_count - 1
  std::strcpy(m->own_ip, "10.0.0.2");
  m->line_count = 2;
  m->st = 0.0;
  add_row_figures(*m, 0, make_row("ZOL2.exe", 7, "        980 K", "0:00:10"), 10.0);
  add_row_figures(*m, 1, make_row("ZOL2", 123456, "     52,000 K", "1:00:00"), 3600.0);
  std::string last =
      "IP:         10.0.0.2 Image Name: ZOL2 Type: ZOL2_WORKER PID: 123456 Mem:      52,000 K CPU Time: 1:00:00 "
      "DT:  0.00 pf:  0.00/6 mf:  0.00/12\n";
  EXPECT_EQ(test::report_text_of(*m),
            "IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:      7 Mem:         980 K CPU Time: "
            "0:00:10 DT:  0.00 pf:  0.00/6 ST:  0.00 HN: node1\n" +
                last);
  EXPECT_EQ(m->separator_length, static_cast<int32_t>(last.size()) + 12);  // cf_width 12 for 6 x 2 x 2

  // Next sample, 90 s later: the '=' rank gets the cluster factor from the report exchange.
  m->st = 90.0;
  m->node_total = 0.0;
  add_row_figures(*m, 0, make_row("ZOL2.exe", 7, "        980 K", "0:01:40"), 100.0);
  add_row_figures(*m, 1, make_row("ZOL2", 123456, "     52,000 K", "1:01:30"), 3690.0);
  EXPECT_EQ(m->node_total, 180.0);
  m->cluster_total = 270.0;
  append_cluster_factor(*m);
  close_report(*m);
  std::string last2 =
      "IP:         10.0.0.2 Image Name: ZOL2 Type: ZOL2_WORKER PID: 123456 Mem:      52,000 K CPU Time: 1:01:30 "
      "DT: 90.00 pf:  1.00/6 mf:  2.00/12";
  std::string expected =
      "IP:         10.0.0.2 Image Name: ZOL2.exe Type: ZOL2_WORKER PID:      7 Mem:         980 K CPU Time: "
      "0:01:40 DT: 90.00 pf:  1.00/6 ST: 90.00 HN: node1\n" +
      last2 + " cf:  3.00/24\n" + std::string(last2.size() + 1 + 12, '=') + "\n";
  EXPECT_EQ(std::string(m->report_buffer), expected);
  EXPECT_EQ(m->report_length, static_cast<int32_t>(expected.size()) + 1);
  EXPECT_EQ(m->cf_sum, 3.0);
}

TEST(ReportLines, ReportIsCutAtAWholeLineAndKeepsItsEnd) {
  auto m = test::make_monitor(0, 1);  // one rank: it also appends the cluster factor
  std::strcpy(m->host_name, std::string(127, 'h').c_str());
  m->line_count = 400;
  m->st = 1.0;
  for (int32_t i = 0; i < m->line_count; ++i) {
    add_row_figures(*m, i, make_row("ZOL2_with_a_long_image_name.exe", 1000 + i, "  1,234,567 K", "0:00:01"), 1.0);
  }
  m->cluster_total = m->node_total;
  append_cluster_factor(*m);
  close_report(*m);
  ASSERT_LE(m->report_length, report_size);
  std::string text(m->report_buffer);
  ASSERT_EQ(text.size() + 1, static_cast<size_t>(m->report_length));
  // Whole lines only, every one ending in its newline; the first line was cut to 255 characters.
  size_t first_end = text.find('\n');
  EXPECT_EQ(first_end, 254u);
  // The kept rows are rows 0..k in order, then the last row with mf and the cluster factor.
  size_t at = 0;
  int32_t expected_pid = 1000;
  int32_t kept = 0;
  while (true) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.find(" mf: ") != std::string::npos) {
      EXPECT_NE(line.find("PID:   1399 "), std::string::npos) << line;
      // Only the first 100 PIDs have a pid_table slot; the others count DT 0.
      EXPECT_NE(line.find(" DT:  0.00 pf:  0.00/6 mf: 100.00/12 cf: 100.00/12"), std::string::npos) << line;
      break;
    }
    char pid_text[32];
    std::snprintf(pid_text, sizeof pid_text, "PID: %6d ", expected_pid++);
    EXPECT_NE(line.find(pid_text), std::string::npos) << line;
    ++kept;
  }
  EXPECT_GT(kept, 100);
  EXPECT_LT(kept, 399);
  std::string separator = text.substr(at);
  EXPECT_EQ(separator.find_first_not_of('='), separator.size() - 1);
  EXPECT_EQ(separator.back(), '\n');
}

TEST(Symmetrizer, FollowsOnePhaseOfRisingCpuTime) {
  // Rank 0 lists the symmetrizer in a fake process table of its own.
  std::string root = test::make_scratch_folder("proc");
  setenv("JOBMONITOR_PROC_ROOT", root.c_str(), 1);
  setenv("JOBMONITOR_TEMP_DIR", test::make_scratch_folder("temp").c_str(), 1);
  auto m = test::make_monitor(0, 1);
  m->settings.rad_geom = 1;
  m->column_count = 9;  // left by the solver listing
  const struct {
    long seconds;  // CPU seconds of the symmetrizer; < 0: not running
    double st;
    double delta;
    int32_t rise_count;
    double prev_seconds;
  } steps[] = {
      {-1, 0.0, 0.0, 0, 0.0},      // no symmetrizer yet: nothing changes
      {120, 0.0, 0.0, 0, 120.0},   // first sample: ST 0, the reading is kept
      {120, 60.0, 0.0, 0, 120.0},  // no rise while waiting: stays 0
      {5, 60.0, 0.0, 0, 5.0},      // a new symmetrizer with less CPU time: no negative growth
      {65, 60.0, 60.0, 1, 65.0},
      {-1, 60.0, 0.0, 1, 65.0},    // not listed: state kept, and no share for the next sample
      {85, 60.0, 20.0, 2, 85.0},
      {85, 60.0, 0.0, -1, 85.0},   // no rise after rising: the phase is over
  };
  for (const auto& s : steps) {
    if (s.seconds >= 0) {
      test::put_fake_process(root, 200, "/opt/zol2/ZOL2_SYMMETRIZATION", s.seconds);
      test::put_fake_process(root, 300, "ZOL2_SYMMETRIZATION.exe", 9999);  // a second one is ignored
    } else {
      test::remove_fake_process(root, 200);
      test::remove_fake_process(root, 300);
    }
    m->st = s.st;
    track_symmetrizer(*m);
    EXPECT_EQ(m->sym_delta, s.delta) << s.seconds;
    EXPECT_EQ(m->sym_rise_count, s.rise_count) << s.seconds;
    EXPECT_EQ(m->sym_prev_seconds, s.prev_seconds) << s.seconds;
  }
  unsetenv("JOBMONITOR_PROC_ROOT");
  unsetenv("JOBMONITOR_TEMP_DIR");
}

TEST(Symmetrizer, ShareGoesToTheLastRowsOfRankZero) {
  auto m = test::make_monitor(0, 1);
  m->settings.rad_geom = 1;
  m->sym_delta = 60.0;
  m->sym_rise_count = 1;
  m->line_count = 3;
  EXPECT_EQ(symmetrizer_share(*m, 0), 0.0);
  EXPECT_EQ(symmetrizer_share(*m, 1), 30.0);
  EXPECT_EQ(symmetrizer_share(*m, 2), 30.0);
  // The share raises DT after the pid table has taken the plain CPU seconds.
  m->st = 60.0;
  cpu_growth(m->pid_table, 9, 100.0, 0.0);
  add_row_figures(*m, 0, make_row("ZOL2.exe", 8, "1 K", "0:00:00"), 0.0);
  add_row_figures(*m, 1, make_row("ZOL2.exe", 9, "1 K", "0:02:00"), 120.0);
  EXPECT_EQ(m->node_total, 50.0);
  EXPECT_EQ(m->pid_table.last_cpu_seconds[pid_lookup(m->pid_table, 9)], 120.0);
  // No share on other ranks, without rad_geom, or once the phase is over.
  m->sym_rise_count = -1;
  EXPECT_EQ(symmetrizer_share(*m, 2), 0.0);
  m->sym_rise_count = 1;
  m->settings.rad_geom = 0;
  EXPECT_EQ(symmetrizer_share(*m, 2), 0.0);
  m->settings.rad_geom = 1;
  m->rank = 1;
  EXPECT_EQ(symmetrizer_share(*m, 2), 0.0);
  // procs_per_node 0: no row gets a share (and nothing is divided by 0).
  m->rank = 0;
  m->settings.procs_per_node = 0;
  EXPECT_EQ(symmetrizer_share(*m, 2), 0.0);
}

// The closed report (NUL included) of rank `rank` among `size` active ranks with `rows` idle
// processes (ST 0, so every figure has one width) on a node whose host name has `host_length`
// characters; the first line grows by one byte per character.
std::string idle_report(int32_t rank, int32_t size, int32_t rows, int32_t host_length, const std::string& image) {
  auto m = test::make_monitor(rank, size);
  std::strcpy(m->host_name, std::string(static_cast<size_t>(host_length), 'h').c_str());
  m->line_count = rows;
  m->st = 0.0;
  for (int32_t i = 0; i < rows; ++i) {
    add_row_figures(*m, i, make_row(image.c_str(), 1000 + i, "     10,000 K", "0:00:00"), 0.0);
  }
  m->cluster_total = m->node_total;
  append_cluster_factor(*m);
  close_report(*m);
  return std::string(m->report_buffer, static_cast<size_t>(m->report_length));
}

// Number of process lines of a report.
int32_t count_rows(const std::string& report) {
  int32_t rows = 0;
  for (size_t at = report.find("PID: "); at != std::string::npos; at = report.find("PID: ", at + 1)) ++rows;
  return rows;
}

// A report is cut only when it does not fit: one that fills the buffer to its last byte keeps
// every line, and one a byte longer loses exactly one whole line, the one before the last.
TEST(ReportLines, ReportThatFitsIsNeverCut) {
  for (const int32_t size : {1, 2}) {  // rank 0 appends the cluster factor alone, or a '-' run
    SCOPED_TRACE("ranks " + std::to_string(size));
    // Lengths from reports that fit easily: every middle line has the same length. An image name
    // is chosen that leaves a remainder the host name can fill.
    std::string image = "ZOL2.exe";
    size_t three = 0;
    size_t middle = 0;
    int32_t rows = 0;
    int32_t host_length = 0;
    for (; image.size() < 31; image += "x") {
      const std::string small = idle_report(0, size, 3, 1, image);
      three = small.size();
      middle = idle_report(0, size, 4, 1, image).size() - three;
      rows = static_cast<int32_t>((report_size - three) / middle) + 3;
      host_length = 1 + static_cast<int32_t>(report_size - three - static_cast<size_t>(rows - 3) * middle);
      if (small.find('\n') + host_length < line_size - 1) break;  // the first line stays whole
    }
    ASSERT_LT(image.size(), 31u);
    const std::string exact = idle_report(0, size, rows, host_length, image);
    ASSERT_EQ(exact.size(), static_cast<size_t>(report_size));
    EXPECT_EQ(count_rows(exact), rows) << "a report that fits was cut";
    const std::string over = idle_report(0, size, rows, host_length + 1, image);
    EXPECT_EQ(over.size(), static_cast<size_t>(report_size) + 1 - middle);
    EXPECT_EQ(count_rows(over), rows - 1);
    EXPECT_EQ(over.find("PID:   " + std::to_string(1000 + rows - 2)), std::string::npos);
    EXPECT_NE(over.find("PID:   " + std::to_string(1000 + rows - 3)), std::string::npos);
    EXPECT_NE(over.find("PID:   " + std::to_string(1000 + rows - 1) + " "), std::string::npos);  // the last line
    EXPECT_EQ(over.back(), '\0');
    EXPECT_EQ(over[over.size() - 2], '\n');
  }
}

}  // namespace
}  // namespace jobmonitor
