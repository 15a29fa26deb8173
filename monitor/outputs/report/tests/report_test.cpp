// Tests of the report's steps against hand-made series and summaries: each note fires in the run
// made for it and in no other, the efficiency is the one defined for every output (the summary's
// digits where it has them), lost samples are counted, unknown figures stay unknown, and the grid
// keeps one idle sample visible however long the run.
#include "report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace jobmonitor::report {
namespace {

// A made-up run: per node and sample a share of the 12 expected cores busy.
struct MadeRun {
  // The two callbacks below count nodes from 0 and samples from 1, while the series names nodes
  // from n01, so a test that picks n == 2 changes node n03.
  int nodes = 4;
  int samples = 31;                      // sample 1 measures nothing (ST 0), as in a real run
  int interval = 60;
  // A share, not a percentage: 0.95 of 12 cores writes 11.4 busy cores per node, 45.6 for the
  // default cluster of four.
  double share = 0.95;                   // every node, every sample, unless changed below
  std::function<double(int node, int sample)> share_of;        // overrides share when set
  std::function<bool(int node, int sample)> solver_runs;       // processes > 0; default always
  // Set this only together with new_columns, because the node row has a cores_waiting field only
  // then.
  std::function<double(int node, int sample)> waiting_of;      // cores_waiting; default empty
  // A lost sample drops all its rows, but the counters are computed from the sample number, so the
  // rows after the gap carry the same values as in a run without one.
  std::set<int> lost;                    // sample numbers left out of the series
  bool new_columns = true;               // cores_waiting, node_memory_kib, I/O counters
  // Raises cpu_delta_seconds alone and leaves the busy cores as they are, so the efficiency taken
  // from precise_cores_busy does not move with it.
  double extra_delta_rank0 = 0.0;        // seconds added to rank 0's DT per sample (the symmetrizer)
};

// The row formats in write_series also spell 12 as a literal for expected_cores, so a change here
// has to be made there too.
constexpr double cores = 12.0;

// Gives an empty folder named after the running test, so it must be called from inside a test. A
// second call in the same test empties the same folder again, so whatever is still needed from the
// first run must already be in memory.
std::string test_folder() {
  std::string folder = testing::TempDir() + "report_test_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : folder) {
    // Parameterised test names may contain slashes, which would turn into subfolders. Only the
    // part after the temporary directory is changed, because the directory's own separators must
    // stay.
    if (c == '/' && &c > folder.data() + testing::TempDir().size()) c = '_';
  }
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Sample 1 lies on the start time itself: with 60 seconds between samples, sample 19 is stamped 18
// minutes later, at 04:28:57, the time that the ended-early case looks for.
std::string stamp(int sample, int interval) {
  int64_t t = parse_utc("2026-12-18T04:10:57Z") + static_cast<int64_t>(sample - 1) * interval;
  char text[name_size];
  format_time(t, text, sizeof text);
  return text;
}

// Writes the series of made into path: per sample one process row and the node row per node, then
// the cluster row, with the columns by name as the monitor writes them.
void write_series(const std::string& path, const MadeRun& made) {
  // A failed ASSERT leaves only this function, which is why it returns void. The caller goes on,
  // and its own checks then fail on the missing series.
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // There are 20 columns, or 24 with new_columns. Each of the three row formats below must yield
  // exactly as many fields, empty ones included, or its values slide under the wrong names.
  std::fprintf(out, "time_utc,sample,level,node,rank,pid,role,image_name,processes,cpu_seconds,cpu_delta_seconds,"
               "interval_seconds,cores_busy,expected_cores,memory_kib,precise_cpu_seconds,precise_cores_busy,"
               "read_bytes,write_bytes,threads%s\n", made.new_columns ? ",cores_waiting,node_memory_kib,monitor_cpu_seconds,monitor_memory_kib" : "");
  for (int s = 1; s <= made.samples; ++s) {
    if (made.lost.count(s) != 0) continue;
    std::string t = stamp(s, made.interval);
    // The first sample has no earlier one to compare with, so its interval is 0 and its measured
    // fields stay empty.
    double st = s == 1 ? 0.0 : made.interval;
    double cluster_busy = 0.0, cluster_expected = 0.0, cluster_delta = 0.0, cluster_waiting = 0.0;
    int active = 0;
    for (int n = 0; n < made.nodes; ++n) {
      bool runs = !made.solver_runs || made.solver_runs(n, s);
      std::string extra = made.new_columns ? ",,67108864,1.5,20000" : "";
      if (!runs) {
        // A node without the solver still gets its row, with 0 processes and its 12 expected cores
        // but no measured figures. The continue keeps it out of the cluster's sums, so the
        // cluster's expected cores shrink when a node stops.
        std::fprintf(out, "%s,%d,node,n%02d,%d,,,,0,,,,,12,,,,,,%s\n", t.c_str(), s, n + 1, n, extra.c_str());
        continue;
      }
      active += 1;
      double share = made.share_of ? made.share_of(n, s) : made.share;
      double busy = share * cores;
      // CPU seconds are cores times interval: 11.4 busy cores over 60 seconds give 684. Rank 0 may
      // get the extra seconds on top, and they also reach the cluster's delta.
      double delta = busy * st + (n == 0 ? made.extra_delta_rank0 : 0.0);
      // The empty defaults stand for unknown values. The I/O default is a single comma because it
      // fills two fields, read_bytes and write_bytes, at once.
      char precise[64] = "", waiting[64] = "", io[64] = ",";
      // Seventeen significant digits bring a double back unchanged from text, so the tests can
      // compare figures read from the series with the ones computed here.
      if (st > 0) std::snprintf(precise, sizeof precise, "%.17g", busy);
      if (made.waiting_of && st > 0) std::snprintf(waiting, sizeof waiting, "%.17g", made.waiting_of(n, s));
      // These are running totals, not amounts per sample: from sample 1 to 31 a node's reads grow
      // by 30 x 1000 bytes, which makes 120.0 kB over four nodes, and its writes by twice that.
      if (made.new_columns) std::snprintf(io, sizeof io, "%d,%d", 1000 * s, 2000 * s);
      std::fprintf(out, "%s,%d,process,n%02d,%d,%d,ZOL2_WORKER,ZOL2.exe,,%d,%.17g,%g,%s,12,%d,%d,%s,%s,3%s\n", t.c_str(), s,
                   n + 1, n, 1000 + n, s * 60, delta, st, precise, 4000000 + n, s * 60, precise, io,
                   made.new_columns ? ",,,," : "");
      // Repeats the figures of the node's single process. Memory is 4000000 KiB plus the node's
      // index, so the last node always holds the peak, and the node's own memory is 67108864 KiB,
      // or 64 GiB.
      std::fprintf(out, "%s,%d,node,n%02d,%d,,,,1,%d,%.17g,%g,%s,12,%d,%d,%s,%s,3%s%s%s\n", t.c_str(), s, n + 1, n, s * 60,
                   delta, st, precise, 4000000 + n, s * 60, precise, io, made.new_columns ? "," : "", waiting,
                   made.new_columns ? ",67108864,1.5,20000" : "");
      cluster_busy += busy;
      cluster_expected += cores;
      cluster_delta += delta;
      if (made.waiting_of && st > 0) cluster_waiting += made.waiting_of(n, s);
    }
    char precise[64] = "";
    if (st > 0 && active > 0) std::snprintf(precise, sizeof precise, "%.17g", cluster_busy);
    // The processes field holds the number of nodes running the solver, since each has one
    // process. With no node active, both the interval and the measured cores say that nothing was
    // measured.
    std::fprintf(out, "%s,%d,cluster,,,,,,%d,0,%.17g,%g,%s,%g,0,0,%s,,,3%s\n", t.c_str(), s, active, cluster_delta,
                 active > 0 ? st : 0.0, precise, cluster_expected, precise, made.new_columns ? ",,,," : "");
  }
  std::fclose(out);
}

void write_text(const std::string& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(text.c_str(), out);
  std::fclose(out);
}

std::string read_text(const std::string& path) {
  std::string text;
  FILE* in = std::fopen(path.c_str(), "rb");
  // A missing file reads as empty text, so the search in the calling test fails with a message
  // instead of the test crashing.
  if (in == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  std::fclose(in);
  return text;
}

// A summary as the monitor writes it, with settings, end and (optionally) the efficiency member.
std::string summary_text(int samples, int rad_geom, const char* efficiency) {
  // The efficiency argument goes into the middle of the object, so it must be empty or a whole
  // member with its trailing comma. The nodes array describes n01 alone, whatever the made run
  // has, and its future_member gives paths such as nodes[0].future_member[1].x, which match no
  // name in take_member and are skipped.
  char text[2048];
  std::snprintf(text, sizeof text,
                "{\n  \"start_utc\": \"2026-12-18T04:10:57Z\",\n  \"end_utc\": \"2026-12-18T04:42:00Z\",\n"
                "  \"samples\": %d,\n  \"solver_samples\": %d,\n  \"ended_by\": \"solver_ended\",\n"
                "  \"slurm_job_id\": \"4711\",\n"
                "  \"settings\": {\"sleep_ms\": 60000, \"procs_per_node\": 1, \"cores_per_proc\": 12, "
                "\"kill_wuauserv\": 0, \"rad_geom\": %d},\n%s"
                "  \"cluster\": {\"samples\": 3, \"mean_cores_busy\": 1.5, \"read_bytes\": null, \"write_bytes\": null},\n"
                "  \"nodes\": [\n    {\"node\": \"n01\", \"rank\": 0, \"samples\": 3, \"future_member\": [1, {\"x\": null}]}\n  ],\n"
                "  \"roles\": []\n}\n",
                samples, samples, rad_geom, efficiency);
  return text;
}

// The text and the page come from the files that write_run_report wrote. The report is built a
// second time from the same input, so that tests can look at figures and note kinds directly.
struct Written {
  std::string text;
  std::string page;
  std::unique_ptr<Report> report;
};

// Writes made's series (and a summary when given) into a fresh folder and the report of it.
Written report_of(const MadeRun& made, const std::string& summary = "") {
  std::string folder = test_folder();
  std::string series = folder + "/zol2_monitor_20261218T041057Z.csv";
  std::string json = folder + "/zol2_monitor_20261218T041057Z.json";
  write_series(series, made);
  if (!summary.empty()) write_text(json, summary);
  Written w;
  // EXPECT is used here because gtest's ASSERT macros need a function returning void. The series
  // and the summary share one stem, and the two report files read below add _report.txt and
  // _report.html to it.
  EXPECT_TRUE(write_run_report(series.c_str(), summary.empty() ? nullptr : json.c_str(), stderr));
  w.text = read_text(folder + "/zol2_monitor_20261218T041057Z_report.txt");
  w.page = read_text(folder + "/zol2_monitor_20261218T041057Z_report.html");
  w.report = new_report();
  Report& r = *w.report;
  if (!summary.empty()) {
    // The steps run in a fixed order: summary, series, figures, then notes. Without a summary the
    // member keeps what new_report gave it.
    EXPECT_TRUE(read_summary(json.c_str(), r.summary, stderr));
  }
  EXPECT_TRUE(read_series(series.c_str(), r, stderr));
  derive_figures(r);
  find_notes(r);
  return w;
}

// A set folds repeated kinds together, so two idle nodes count as one idle_node. Tests built on it
// check which notes appear, not how many.
std::set<NoteKind> kinds(const Report& r) {
  std::set<NoteKind> found;
  for (int32_t i = 0; i < r.note_count; ++i) found.insert(r.notes[i].kind);
  return found;
}

const char* kind_name(NoteKind k) {
  // There is no default branch, so a compiler that checks switches over enums can warn when a new
  // kind has no case.
  switch (k) {
    case NoteKind::too_short: return "too_short";
    case NoteKind::idle_node: return "idle_node";
    case NoteKind::imbalance: return "imbalance";
    case NoteKind::oversubscribed: return "oversubscribed";
    case NoteKind::slow_start: return "slow_start";
    case NoteKind::ended_early: return "ended_early";
    case NoteKind::samples_lost: return "samples_lost";
    case NoteKind::symmetrizer: return "symmetrizer";
  }
  return "?";
}

// The set iterates in the order of the enum, so equal sets give equal text, and a failed
// comparison prints readable names instead of raw values.
std::string names(const std::set<NoteKind>& found) {
  std::string text;
  for (NoteKind k : found) text += std::string(kind_name(k)) + " ";
  return text;
}

// The text with its wrapped lines joined again.
std::string unwrapped(std::string text) {
  // Replaces a line break and two spaces by one space, so a note wrapped at two spaces of indent
  // reads as one sentence. Deeper indents leave extra spaces behind and would not match. Every
  // pass removes a line break, so the loop ends.
  for (size_t at; (at = text.find("\n  ")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

struct NoteCase {
  const char* name;
  std::function<void(MadeRun&)> make;
  std::string summary;                 // empty: no summary file
  // The whole set must match: a note that fires without being listed fails the case just as a
  // missing one does.
  std::set<NoteKind> expected;
  const char* words;                   // a text the report must hold (the note's figure)
};

// The cases sit on both sides of each limit. An idle node at samples 8 to 31 is idle for 24 of 30
// measured samples, or 80 %, and is noted; one idle at samples 27 to 31 is idle for 5 of 30, or 17
// %, and is not. In the same way 95 against 70 % is an imbalance and 95 against 80 % is not.
TEST(ReportNotes, EachNoteFiresInItsRunAndNowhereElse) {
  const std::vector<NoteCase> cases = {
      {"healthy", [](MadeRun&) {}, "", {}, "None: no idle or oversubscribed node"},
      {"idle node: 24 of 30 measured samples at 0.01",
       [](MadeRun& s) { s.share_of = [](int n, int t) { return n == 2 && t > 7 ? 0.01 : 0.95; }; }, "",
       {NoteKind::idle_node}, "Node n03 kept 0.1 of its 12 cores busy for 80 % of the run"},
      {"idle for less than a fifth of the run (a checkpoint)",
       [](MadeRun& s) { s.share_of = [](int n, int t) { return n == 2 && t > 26 ? 0.01 : 0.95; }; }, "", {},
       "None"},
      {"imbalance: 95 % against 70 %",
       [](MadeRun& s) { s.share_of = [](int n, int) { return n == 3 ? 0.70 : 0.95; }; }, "", {NoteKind::imbalance},
       "differ by 25.0 points: n01 kept 95.0 %"},
      {"no imbalance at 15 points",
       [](MadeRun& s) { s.share_of = [](int n, int) { return n == 3 ? 0.80 : 0.95; }; }, "", {}, "None"},
      {"oversubscribed: 130 % of the expected cores",
       [](MadeRun& s) { s.share_of = [](int n, int) { return n == 1 ? 1.30 : 0.95; }; }, "", {NoteKind::oversubscribed},
       "Node n02 kept more than its 12 expected cores busy for 100 % of its measured time"},
      {"waiting for a core: 3 of 12 cores' worth",
       [](MadeRun& s) { s.waiting_of = [](int n, int) { return n == 1 ? 3.0 : 0.2; }; }, "", {NoteKind::oversubscribed},
       "Node n02 its threads waited for a core 3.00 cores' worth on average (cores_waiting)"},
      {"slow start: 6 samples at 20 %",
       [](MadeRun& s) { s.share_of = [](int, int t) { return t <= 7 ? 0.20 : 0.95; }; }, "", {NoteKind::slow_start},
       "The cluster took 7 min 00 s (23 % of the solver's time) to keep half"},
      {"a start of one sample is not slow",
       [](MadeRun& s) { s.share_of = [](int, int t) { return t <= 2 ? 0.20 : 0.95; }; }, "", {}, "None"},
      {"ended early: n04's processes leave at sample 20 of 31",
       [](MadeRun& s) { s.solver_runs = [](int n, int t) { return n != 3 || t < 20; }; }, "", {NoteKind::ended_early},
       "Node n04 listed no solver process after 2026-12-18T04:28:57Z, 12 min 00 s (40 % of the solver's time)"},
      {"samples lost: 10 to 12 missing", [](MadeRun& s) { s.lost = {10, 11, 12}; }, "", {NoteKind::samples_lost},
       "3 of the run's 31 samples are missing from the series (9.7 %)"},
      {"samples lost after the series' last row (the summary counts 35)", [](MadeRun&) {},
       summary_text(35, 0, ""), {NoteKind::samples_lost}, "4 of the run's 35 samples are missing"},
      {"too short: 4 measured samples, an idle node not judged",
       [](MadeRun& s) {
         // Five samples leave four measured ones, 4 minutes in all. Node n03 at 0.01 would count
         // as idle in a longer run, so this case also shows that too_short keeps the other notes
         // away.
         s.samples = 5;
         s.share_of = [](int n, int) { return n == 2 ? 0.01 : 0.95; };
       },
       "", {NoteKind::too_short}, "The run measured the solver in 4 samples (4 min 00 s): too short to judge"},
      {"the symmetrizer: 60 CPU seconds a sample on rank 0 under rad_geom",
       [](MadeRun& s) { s.extra_delta_rank0 = 60.0; }, summary_text(31, 1, ""), {NoteKind::symmetrizer},
       "used 1800 CPU seconds, 2.1 % of the job's CPU time"},
      {"the same seconds without rad_geom are not the symmetrizer's",
       [](MadeRun& s) { s.extra_delta_rank0 = 60.0; }, summary_text(31, 0, ""), {}, "None"},
      {"an older series without the new columns", [](MadeRun& s) { s.new_columns = false; }, "", {}, "None"},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh default run and changes only what it is about. The folder is
    // the same for all cases and is emptied by each report_of.
    MadeRun made;
    c.make(made);
    Written w = report_of(made, c.summary);
    EXPECT_EQ(names(kinds(*w.report)), names(c.expected));
    EXPECT_NE(unwrapped(w.text).find(c.words), std::string::npos) << w.text;
    // The page is searched without unwrapping, so the words must stand there on one line and in
    // the same characters as in the text.
    EXPECT_NE(w.page.find(c.words), std::string::npos);
    // Every line of the text fits in 100 columns, every node is listed.
    size_t start = 0;
    while (start < w.text.size()) {
      size_t end = w.text.find('\n', start);
      // A last line without a line break ends at the end of the text; start then passes the size
      // and the loop stops.
      if (end == std::string::npos) end = w.text.size();
      EXPECT_LE(end - start, 100u) << w.text.substr(start, end - start);
      start = end + 1;
    }
    for (int n = 0; n < made.nodes; ++n) {
      char name[16];
      // Two spaces before the name and one after match a row of the node list, but not a mention
      // such as "Node n03 kept" inside a sentence.
      std::snprintf(name, sizeof name, "  n%02d ", n + 1);
      EXPECT_NE(w.text.find(name), std::string::npos) << name;
    }
  }
}

TEST(ReportEfficiency, IsBusyCoreSecondsOverExpectedCoreSecondsNotAMeanOfRatios) {
  // Two nodes; node 2 runs only in the second half: the cluster's expected cores change. The
  // figure is sum(busy x interval) / sum(expected x interval), as the monitor's closing line.
  MadeRun made;
  made.nodes = 2;
  made.samples = 21;
  made.solver_runs = [](int n, int t) { return n == 0 || t > 11; };
  made.share_of = [](int n, int) { return n == 0 ? 0.5 : 1.0; };
  Written w = report_of(made);
  // Samples 2..21 measure node 1 (20 x 6 cores); samples 13..21 node 2 (9 x 12 cores), with 12
  // its first (ST known: every sample after the first has ST in this series).
  const Efficiency& e = w.report->efficiency;
  ASSERT_TRUE(e.known);
  // Both sums leave out the 60-second interval, which cancels: 240 over 360 is 66.7 %. Averaging
  // the cluster's ratio per sample would give 62.5 % (ten samples at 50 %, ten at 75 %), so the
  // test tells the two definitions apart.
  double busy = 20 * 6.0 + 10 * 12.0, expected = 20 * 12.0 + 10 * 12.0;
  EXPECT_DOUBLE_EQ(e.percent, 100.0 * busy / expected);
  // The averages divide by the 20 measured samples, not by node samples: 240 / 20 is 12 busy and
  // 360 / 20 is 18 expected cores, the figures in the sentence below.
  EXPECT_DOUBLE_EQ(e.cores_busy, busy / 20.0);
  EXPECT_DOUBLE_EQ(e.expected_cores, expected / 20.0);
  char text[256];
  EXPECT_NE(w.text.find(format_efficiency(e, text, sizeof text)), std::string::npos);
  EXPECT_NE(w.text.find("the job kept 12.00 of 18 expected cores busy: 66.7 %"), std::string::npos) << w.text;
}

TEST(ReportEfficiency, TheSummarysFigureIsShownWithItsDigits) {
  MadeRun made;
  Written w = report_of(made, summary_text(31, 0,
      "  \"efficiency\": {\"samples\": 30, \"seconds\": 1800, \"cores_busy\": 10.987654321, "
      "\"expected_cores\": 12, \"percent\": 91.563786008},\n"));
  // The series of this run gives 45.60 of 48 cores, so finding 10.99 of 12 proves that the figure
  // came from the summary.
  EXPECT_NE(w.text.find("the job kept 10.99 of 12 expected cores busy: 91.6 %"), std::string::npos) << w.text;
  EXPECT_NE(w.page.find("the job kept 10.99 of 12 expected cores busy: 91.6 %"), std::string::npos);
  EXPECT_NE(w.text.find("Slurm job 4711"), std::string::npos);
  EXPECT_NE(w.text.find("Ended by    solver_ended"), std::string::npos);
  EXPECT_NE(w.text.find("sleep_ms 60000, procs_per_node 1, cores_per_proc 12, kill_wuauserv 0, rad_geom 0"),
            std::string::npos);
  // A null efficiency (no measured sample) is unknown, and the series' own figure is shown.
  Written unknown = report_of(made, summary_text(31, 0,
      "  \"efficiency\": {\"samples\": 0, \"seconds\": null, \"cores_busy\": null, \"expected_cores\": null, "
      "\"percent\": null},\n"));
  // A null percent leaves the efficiency not known in take_efficiency, so the series decides: four
  // nodes at 11.4 cores make 45.60 of 48.
  EXPECT_NE(unknown.text.find("the job kept 45.60 of 48 expected cores busy: 95.0 %"), std::string::npos) << unknown.text;
}

// Cores read as the monitor's closing line writes them: two decimals without ".00", so that
// expected cores summed over uneven intervals (11.999999999999998) read "12", not "12.00".
TEST(ReportFigures, CoresAreTwoDecimalsWithoutTrailingZeros) {
  struct Case {
    double cores;
    const char* text;
  };
  // The decimals go only when both round to zero: 12.004 becomes "12", while 10.5 keeps its zero
  // as "10.50".
  const Case cases[] = {
      {12.0, "12"}, {11.999999999999998, "12"}, {12.004, "12"}, {10.987, "10.99"}, {10.5, "10.50"}, {0.0, "0"},
  };
  for (const Case& c : cases) {
    char out[32];
    EXPECT_STREQ(format_cores(c.cores, out, sizeof out), c.text) << c.cores;
  }
}

TEST(ReportFigures, UnknownStaysUnknown) {
  MadeRun made;
  made.new_columns = false;  // no I/O, no node memory, no cores_waiting
  Written w = report_of(made);
  EXPECT_NE(w.text.find("I/O      unknown"), std::string::npos) << w.text;
  // An unknown amount must not be shown as zero bytes, which would read like a measurement.
  EXPECT_EQ(w.text.find(" 0 B"), std::string::npos);
  EXPECT_NE(w.text.find("its share unknown (the series has no node memory)"), std::string::npos);
  // With the columns: I/O from the counters' growth, memory as a share of the node's 64 GiB.
  MadeRun known;
  Written k = report_of(known);
  EXPECT_NE(k.text.find("read 120.0 kB, written 240.0 kB"), std::string::npos) << k.text;
  // Node n04 has the largest made-up memory, 4000003 KiB, which is 3.8 GiB.
  EXPECT_NE(k.text.find("peak 3.8 GiB of the 64.0 GiB of node n04"), std::string::npos) << k.text;
}

TEST(ReportEfficiency, ASeriesWithoutTheKernelsCpuTimeHasNoEfficiency) {
  std::string folder = test_folder();
  std::string path = folder + "/zol2_monitor_20261218T041057Z.csv";
  std::string text = "time_utc,sample,level,node,rank,processes,interval_seconds,cores_busy,expected_cores\n";
  for (int s = 1; s <= 20; ++s) {
    // Each piece fills the level, node and rank fields, so the cluster's one ends in two commas
    // for its empty node and rank.
    for (const char* level : {"node,n01,0", "cluster,,"}) {
      text += stamp(s, 60) + "," + std::to_string(s) + "," + level + ",1," + (s == 1 ? "0" : "60") + ",6,12\n";
    }
  }
  write_text(path, text);
  ASSERT_TRUE(write_run_report(path.c_str(), nullptr, stderr));
  std::string report = read_text(folder + "/zol2_monitor_20261218T041057Z_report.txt");
  EXPECT_NE(report.find("Cores    [........................................] unknown\n"
                        "           the job's efficiency is unknown: no sample measured the solver's CPU time\n"),
            std::string::npos) << report;
  // The whole seconds still draw the heat map: half the expected cores.
  std::unique_ptr<Report> r = new_report();
  ASSERT_TRUE(read_series(path.c_str(), *r, stderr));
  // 6 of 12 cores is a share of 0.5. Rows of the grid are max_columns apart even when fewer
  // columns are in use, so the index is node x max_columns + column.
  EXPECT_FLOAT_EQ(r->grid.share[0 * max_columns + 5], 0.5f);
}

TEST(ReportFigures, NodesAreOrderedWorstFirst) {
  MadeRun made;
  made.nodes = 5;
  // Multiplying by 3 modulo 5 shuffles the shares, so neither the order of the series nor its
  // reverse would pass as sorted.
  made.share_of = [](int n, int) { return 0.9 - 0.01 * ((n * 3) % 5); };  // n01 0.90, n02 0.87, n03 0.89, n04 0.86, n05 0.88
  Written w = report_of(made);
  const char* order[] = {"  n04 ", "  n02 ", "  n05 ", "  n03 ", "  n01 "};
  size_t at = w.text.find("Nodes, worst efficiency first");
  for (const char* name : order) {
    // Each search starts where the last name was found, so a name that comes too early is missed
    // and the test fails. If the heading itself is absent, the first search fails as well.
    size_t next = w.text.find(name, at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
}

TEST(ReportGrid, AWeekKeepsOneIdleSampleVisibleInAFixedGrid) {
  MadeRun made;
  made.nodes = 3;
  made.samples = 10080;  // a week at one sample a minute
  made.share_of = [](int n, int t) { return n == 1 && t == 5000 ? 0.0 : 0.95; };
  made.lost = {7000};
  Written w = report_of(made);
  const RunGrid& g = w.report->grid;
  EXPECT_LE(g.columns, max_columns);
  EXPECT_GE(g.columns, max_columns / 2);
  // Samples count from 1 and columns from 0, hence the minus one before dividing by the samples
  // per column.
  int32_t c = (5000 - 1) / g.bucket;
  // The column must show its lowest share: an average with neighbours at 0.95 would lift the one
  // idle sample above 0 and hide it. Node n01 in the same column stays at 0.95.
  EXPECT_FLOAT_EQ(g.share[1 * max_columns + c], 0.0f);
  EXPECT_FLOAT_EQ(g.share[0 * max_columns + c], 0.95f);
  EXPECT_EQ(g.lost[(7000 - 1) / g.bucket], 1);
  EXPECT_EQ(w.report->lost_samples, 1);
  int32_t seen = 0;
  for (int32_t k = 0; k < g.columns; ++k) seen += g.seen[k];
  // All samples but the lost one are counted, including sample 1, which was seen though it
  // measured nothing.
  EXPECT_EQ(seen, 10079);
}

TEST(ReportSeries, ALastRowCutOffIsLeftOutAndQuotedValuesAreRead) {
  std::string folder = test_folder();
  std::string path = folder + "/zol2_monitor_20261218T041057Z.csv";
  write_text(path,
             "time_utc,sample,level,node,rank,image_name,processes,interval_seconds,expected_cores,precise_cores_busy\n"
             "2026-12-18T04:10:57Z,1,node,n01,0,,1,0,12,\n"
             "2026-12-18T04:11:57Z,2,process,n01,0,\"ZOL2, \"\"quoted\"\"\",,60,12,6\n"
             "2026-12-18T04:11:57Z,2,node,n01,0,,1,60,12,6\n"
             "2026-12-18T04:12:57Z,3,node,n01,0,,1,60,12,1");  // cut off: no line end
  std::unique_ptr<Report> r = new_report();
  ASSERT_TRUE(read_series(path.c_str(), *r, stderr));
  // The cut row looks complete, yet its last field could be the beginning of a longer number, so
  // only the missing line end tells that it cannot be used.
  EXPECT_TRUE(r->series.torn_last_row);
  EXPECT_EQ(r->series.last_sample, 2);
  EXPECT_EQ(r->series.rows, 3);
  // 6 cores over 60 seconds are 360 core-seconds. Counting the process row as well would give 720,
  // and counting the cut row would give 420.
  EXPECT_DOUBLE_EQ(r->nodes[0].sums.busy_seconds, 360.0);
  EXPECT_EQ(r->nodes[0].sums.samples, 1);
}

TEST(ReportSummary, MalformedJsonIsRefusedAndUnknownMembersAreSkipped) {
  std::unique_ptr<Report> r = new_report();
  // The texts fail for different reasons: nothing at all, an array at the top, a missing value, an
  // object or a string left open, text after the end, and nesting deeper than max_depth.
  const char* bad[] = {"", "[]", "{\"samples\": }", "{\"samples\": 3", "{\"a\": \"open}", "{} x",
                       "{\"a\":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // A refused text may already have stored members: the unclosed object sets samples to 3 before
    // the walk fails. After false the summary's content must not be relied on.
    EXPECT_FALSE(parse_summary(text, static_cast<int64_t>(std::strlen(text)), r->summary));
  }
  std::string good = summary_text(31, 1, "");
  ASSERT_TRUE(parse_summary(good.c_str(), static_cast<int64_t>(good.size()), r->summary));
  EXPECT_EQ(r->summary.samples, 31);
  EXPECT_EQ(r->summary.rad_geom, 1);
  EXPECT_EQ(r->summary.read_bytes, -1);  // null
  // This text has no efficiency member at all, so known keeps its initial false; the summary with
  // a null percent is covered by the efficiency test above.
  EXPECT_FALSE(r->summary.efficiency.known);
  EXPECT_STREQ(r->summary.slurm_job_id, "4711");
  // The names lie in one flat array with name_size bytes per node, so node i starts at i *
  // name_size.
  EXPECT_STREQ(&r->summary.node_names[0], "n01");
}

TEST(ReportFiles, AFolderStandsForItsNewestRun) {
  std::string folder = test_folder();
  MadeRun made;
  // The suffix must be compared as a number: in plain text order _10 would come before _2, and the
  // run without a suffix is the oldest of its second.
  for (const char* name : {"zol2_monitor_20261218T041057Z", "zol2_monitor_20261218T041057Z_2",
                           "zol2_monitor_20261218T041057Z_10", "zol2_monitor_20261217T235959Z"}) {
    write_series(folder + "/" + name + ".csv", made);
  }
  write_text(folder + "/zol2_monitor_20261218T041057Z_10.json", summary_text(31, 0, ""));
  char series[path_size], summary[path_size];
  ASSERT_TRUE(find_run(folder.c_str(), series, summary, stderr));
  EXPECT_EQ(std::string(series), folder + "/zol2_monitor_20261218T041057Z_10.csv");
  EXPECT_EQ(std::string(summary), folder + "/zol2_monitor_20261218T041057Z_10.json");
  std::string json = folder + "/zol2_monitor_20261218T041057Z_10.json";
  // A summary's path leads back to the series beside it, so either file of a run can be given.
  ASSERT_TRUE(find_run(json.c_str(), series, summary, stderr));
  EXPECT_EQ(std::string(series), folder + "/zol2_monitor_20261218T041057Z_10.csv");
  std::string other = folder + "/zol2_monitor_20261218T041057Z_2.csv";
  ASSERT_TRUE(find_run(other.c_str(), series, summary, stderr));
  EXPECT_STREQ(summary, "");  // no summary beside it
  std::string none = folder + "/zol2_monitor_20990101T000000Z.json";
  // Naming a file whose run has no series is an error, unlike a series without a summary, which is
  // accepted above.
  EXPECT_FALSE(find_run(none.c_str(), series, summary, stderr));
  // The monitor's call with a summary that was never written: the report of the series alone.
  std::string only = folder + "/zol2_monitor_20261217T235959Z.csv";
  std::string unwritten = folder + "/zol2_monitor_20261217T235959Z.json";
  ASSERT_TRUE(write_run_report(only.c_str(), unwritten.c_str(), stderr));
  EXPECT_NE(read_text(folder + "/zol2_monitor_20261217T235959Z_report.txt").find("Settings    unknown (no summary file)"),
            std::string::npos);
  // A summary that is there but not whole is refused, and no report is written.
  write_text(folder + "/zol2_monitor_20261218T041057Z_2.json", "{\"samples\": 31,");
  std::string torn = folder + "/zol2_monitor_20261218T041057Z_2.csv";
  std::string torn_summary = folder + "/zol2_monitor_20261218T041057Z_2.json";
  // An absent summary is tolerated but a broken one is not, and the refusal must come before the
  // text report is created.
  EXPECT_FALSE(write_run_report(torn.c_str(), torn_summary.c_str(), stderr));
  EXPECT_FALSE(std::filesystem::exists(folder + "/zol2_monitor_20261218T041057Z_2_report.txt"));
}

}  // namespace
}  // namespace jobmonitor::report
