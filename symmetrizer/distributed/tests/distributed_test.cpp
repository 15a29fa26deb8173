// Whole runs of ZOL2_SYMMETRIZATION_MPI under mpiexec against ZOL2_SYMMETRIZATION on the same files:
// the same symmetrized files, marker and console text for every rank count and worker count, and
// the same refusals, every rank ending and no marker written.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

using namespace zol2sym::testing;


namespace {

const ProgramCommand single_program{"", SINGLE_BINARY};
const std::string marker_bytes("\x00\x00\x00\x00\x00\x00\x59\x40", 8);
constexpr const char* hang_limit = "300";  // seconds before a run counts as hung

// Open MPI runs as root (as CI does) only when both of its variables say so.
const bool launcher_settings = [] {
  setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
  setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  return true;
}();

// True when this test process may run on every processor of the comma-separated list ("0,2"):
// the machine has them and its cgroup allows them, so a rank can be given them whatever binding
// its launcher gave it.
bool processors_available(const std::string& list) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const int processor = std::stoi(list.substr(from, comma - from));
    if (processor >= CPU_SETSIZE || !CPU_ISSET(processor, &allowed)) return false;
    from = comma + 1;
  }
  return true;
}

// The words that start program on ranks ranks with args: mpiexec under a time limit.
std::vector<std::string> mpiexec_words(int ranks, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{hang_limit, MPIEXEC_PROGRAM};
  if (MPIEXEC_IS_OPEN_MPI) words.push_back("--oversubscribe");
  words.insert(words.end(), {"-n", std::to_string(ranks), program});
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Runs the distributed program on ranks ranks; a run that outlives the limit ends with status 124.
RunResult run_distributed(int ranks, const std::vector<std::string>& args) {
  return run_program_apart({"/usr/bin/timeout", "--kill-after=10"}, mpiexec_words(ranks, DISTRIBUTED_BINARY, args));
}

// The words that start, on the given rank only, the program with the preloaded faults settings
// ("ZOL2SYM_FAULT_...=..."); the other ranks start as usual. Open MPI and MPICH both take one
// program per rank, separated by ":".
std::vector<std::string> faulty_rank_words(int ranks, int faulty, const std::vector<std::string>& settings,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> words{"/usr/bin/timeout", "--kill-after=10", hang_limit, MPIEXEC_PROGRAM};
  if (MPIEXEC_IS_OPEN_MPI) words.push_back("--oversubscribe");
  for (int r = 0; r < ranks; ++r) {
    if (r > 0) words.push_back(":");
    words.insert(words.end(), {"-n", "1"});
    if (r == faulty) {
      words.insert(words.end(), {"/usr/bin/env", std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY});
      words.insert(words.end(), settings.begin(), settings.end());
    }
    words.push_back(DISTRIBUTED_BINARY);
    words.insert(words.end(), args.begin(), args.end());
  }
  return words;
}

// Runs the distributed program with the preloaded faults on rank faulty alone.
RunResult run_distributed_with_fault(int ranks, int faulty, const std::vector<std::string>& settings,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> words = faulty_rank_words(ranks, faulty, settings, args);
  return run_program_apart({words[0], words[1]}, std::vector<std::string>(words.begin() + 2, words.end()));
}

// Runs the single-process program with the preloaded faults.
RunResult run_single_with_fault(const std::vector<std::string>& settings, const std::vector<std::string>& args) {
  std::vector<std::string> words = settings;
  words.push_back(SINGLE_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  return run_program_apart({"/usr/bin/env", std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY}, words);
}

std::string sym_name(const std::string& prefix, int i) { return prefix + "_sym_" + std::to_string(i) + ".scratch"; }

// What one run left: its console text (times masked) and its output files.
struct Outputs {
  int status = 0;
  std::string console;
  std::vector<std::string> files;  // symmetrized files, "-" for a missing one
  bool marker = false;
  std::string marker_content;
};

// Collects a run's outputs under prefix and removes its files, so the next run starts clean.
Outputs collect(const RunResult& result, const std::string& prefix, int n_procs) {
  Outputs o;
  o.status = result.status;
  o.console = mask_times(result.out);
  for (int i = 0; i < n_procs; ++i) {
    const std::string name = sym_name(prefix, i);
    o.files.push_back(file_exists(name) && !std::filesystem::is_symlink(name) ? read_file(name) : "-");
    if (!std::filesystem::is_symlink(name)) std::filesystem::remove(name);
  }
  o.marker = file_exists(prefix + "_sym.scratch");
  if (o.marker) o.marker_content = read_file(prefix + "_sym.scratch");
  std::filesystem::remove(prefix + "_sym.scratch");
  return o;
}

// A structurally symmetric matrix of n rows with about per_row random neighbours per row,
// view-factor-like values and extra terms, perturbed by 2 %. With repeats, some rows hold one
// upper column twice and some one lower column twice, so that pairs are not one-to-one.
TestMatrix random_matrix(int32_t n, int32_t per_row, uint32_t seed, bool repeats) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int32_t> row_of(0, n - 1);
  std::vector<std::vector<std::pair<int32_t, double>>> rows(static_cast<size_t>(n));
  std::set<std::pair<int32_t, int32_t>> taken;
  for (int64_t e = 0; e < static_cast<int64_t>(n) * per_row / 2; ++e) {
    const int32_t i = row_of(random);
    const int32_t j = row_of(random);
    if (i == j || !taken.insert({std::min(i, j), std::max(i, j)}).second) continue;
    const double v = -(0.01 + unit(random));
    rows[i].emplace_back(j, v * (1.0 + 0.02 * (2.0 * unit(random) - 1.0)));
    rows[j].emplace_back(i, v * (1.0 + 0.02 * (2.0 * unit(random) - 1.0)));
  }
  TestMatrix m;
  for (int32_t i = 0; i < n; ++i) {
    auto& row = rows[i];
    std::sort(row.begin(), row.end());
    if (repeats && i % 7 == 3 && !row.empty()) row.insert(row.end() - 1, row.back());   // last column twice
    if (repeats && i % 11 == 5 && !row.empty()) row.insert(row.begin(), row.front());   // first column twice
    double sum = 0.0;
    for (const auto& entry : row) sum += entry.second;
    const double extra = (0.1 + 0.2 * unit(random)) * sum - 0.01;
    m.add_row(row, extra, (-extra - sum) * (1.0 + 0.02 * (2.0 * unit(random) - 1.0)));
  }
  return m;
}

// Row 0 sees every other row: its record alone is larger than the 16 MiB staging buffer.
TestMatrix star_matrix() {
  const int32_t n = 1398103;  // row 0 holds 1,398,102 entries, 16,777,224 bytes of record
  TestMatrix m;
  std::vector<std::pair<int32_t, double>> hub;
  hub.reserve(static_cast<size_t>(n));
  for (int32_t j = 1; j < n; ++j) hub.emplace_back(j, -1.0 / n * (1.0 + 1e-3 * (j % 5)));
  m.add_row(hub, -0.1, 1.2);
  for (int32_t j = 1; j < n; ++j) m.add_row({{0, -1.0 / n * (1.0 + 2e-3 * (j % 3))}}, -0.5, 0.5 + 1.0 / n);
  return m;
}

// Two rows whose areas no reciprocal pair can close: the run goes to the iteration cap.
TestMatrix unclosable() {
  TestMatrix m;
  m.add_row({{1, -1.0}}, 0.0, 1.0);
  m.add_row({{0, -1.0}}, 0.0, 2.0);
  return m;
}

struct Scenario {
  const char* name;
  std::function<TestMatrix()> build;
  std::vector<int32_t> split;  // rows per reciprocity file
  std::vector<int> ranks;      // rank counts to run
};

// Test names and messages show a scenario by its name.
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class SameAsOneProcess : public ::testing::TestWithParam<Scenario> {};

// Every rank count and worker count gives the single-process program's files, marker and console
// text (times masked).
TEST_P(SameAsOneProcess, FilesMarkerAndConsoleText) {
  const Scenario& s = GetParam();
  const std::string dir = fresh_folder("distributed");
  const std::string prefix = dir + "/run1";
  write_case(prefix, s.build(), s.split);
  const int n_procs = static_cast<int>(s.split.size());
  for (const char* workers : {"1", "2"}) {
    const std::vector<std::string> args{prefix, std::to_string(n_procs), workers, "0"};
    const RunResult single = run_program_apart(single_program, args);
    const Outputs expected = collect(single, prefix, n_procs);
    ASSERT_EQ(expected.status, 0) << single.out;
    ASSERT_EQ(expected.marker_content, marker_bytes);
    for (int ranks : s.ranks) {
      SCOPED_TRACE(std::to_string(ranks) + " ranks, " + workers + " workers");
      const RunResult run = run_distributed(ranks, args);
      const Outputs got = collect(run, prefix, n_procs);
      ASSERT_EQ(got.status, 0) << run.out << run.err;
      EXPECT_EQ(got.console, expected.console);
      for (int i = 0; i < n_procs; ++i) EXPECT_TRUE(got.files[i] == expected.files[i]) << "file " << i << " differs";
      EXPECT_EQ(got.marker_content, marker_bytes);
      // The warning of a run that did not converge goes to standard error once, as in one process.
      EXPECT_NE(run.err.find(single.err), std::string::npos) << run.err;
    }
  }
  std::filesystem::remove_all(dir);
}

const std::vector<int> all_counts{1, 2, 3, 4};

INSTANTIATE_TEST_SUITE_P(
    Cases, SameAsOneProcess,
    ::testing::Values(
        Scenario{"banded", [] { return banded_matrix(60, 3, 5, 0.05); }, {10, 25, 0, 5, 20}, all_counts},
        Scenario{"random", [] { return random_matrix(90, 12, 3, false); }, {30, 7, 21, 32}, all_counts},
        // Three files: four ranks leave one without a file.
        Scenario{"repeated_columns", [] { return random_matrix(70, 10, 4, true); }, {20, 31, 19}, all_counts},
        Scenario{"more_ranks_than_files", [] { return banded_matrix(30, 2, 6, 0.05); }, {30}, {2, 4}},
        Scenario{"row_beyond_the_buffer", star_matrix, {1, 700000, 698102}, all_counts},
        Scenario{"iteration_cap", unclosable, {1, 1}, all_counts}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A refusal on any rank: the same status and console text as one process, no marker, and every
// rank ends (a hang would end the run at the time limit, status 124).
TEST(Refusals, EveryRankEndsWithTheSingleProcessMessage) {
  struct Case {
    const char* what;
    int ranks;
    std::function<void(const std::string& prefix)> spoil;  // breaks the case's files
  };
  const Case cases[] = {
      {"a malformed file held by the last rank", 4,
       [](const std::string& prefix) {
         // Cut file 3's last record short: its size no longer matches its counts.
         const std::string name = prefix + "_rcp_3.scratch";
         std::filesystem::resize_file(name, std::filesystem::file_size(name) - 4);
       }},
      {"a missing file", 3, [](const std::string& prefix) { std::filesystem::remove(prefix + "_rcp_2.scratch"); }},
      {"a missing partner on another rank", 3,
       [](const std::string& prefix) {
         // Row 0 holds columns 1, 2 and 3 (a band of 3); its third becomes 55, a row held by the
         // last rank that holds no column 0. File 0 holds 15 rows: its records start at 12 + 16 * 15.
         const std::string name = prefix + "_rcp_0.scratch";
         std::string bytes = read_file(name);
         const int32_t column = 55;
         std::memcpy(bytes.data() + 12 + 16 * 15 + 4 * 2, &column, 4);
         write_file(name, bytes);
       }},
      {"an output file on a full device", 4,
       [](const std::string& prefix) { std::filesystem::create_symlink("/dev/full", prefix + "_sym_2.scratch"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_folder("refusal");
    const std::string prefix = dir + "/run1";
    write_case(prefix, banded_matrix(60, 3, 7, 0.05), {15, 15, 15, 15});
    c.spoil(prefix);
    const std::vector<std::string> args{prefix, "4", "2", "0"};
    const RunResult single = run_program_apart(single_program, args);
    const Outputs expected = collect(single, prefix, 4);
    ASSERT_EQ(expected.status, 1) << single.out;
    const RunResult run = run_distributed(c.ranks, args);
    const Outputs got = collect(run, prefix, 4);
    EXPECT_NE(got.status, 124) << "a rank hung";
    EXPECT_EQ(got.status, 1) << run.out << run.err;
    // mpiexec may add its own report of the ranks' status after the program's text.
    EXPECT_EQ(got.console.substr(0, expected.console.size()), expected.console) << run.err;
    EXPECT_FALSE(got.marker);
    std::filesystem::remove_all(dir);
  }
}

// The text without its "Writing" lines.
std::string without_writing_lines(const std::string& text) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    if (text.compare(at, 8, "Writing ") != 0) kept += text.substr(at, end - at);
    at = end;
  }
  return kept;
}

// Symmetrized files that cannot be opened are found before any rank writes: the lowest gives one
// process's message (without the "Writing" lines of the files that process writes before it), and
// no rank writes. A file below it may stand empty, created by the check; none above it is touched.
// A dangling link whose folder exists is no fault: both programs create its target.
TEST(Refusals, OutputThatCannotBeOpenedStopsEveryRankBeforeAnyWrites) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const std::string& prefix)> spoil;
    int failing;  // index of the file that cannot be opened, -1 when none
  };
  const auto sym = [](const std::string& prefix, int i) { return sym_name(prefix, i); };
  const Case cases[] = {
      {"a folder at file 2's name", [&](const std::string& p) { fs::create_directory(sym(p, 2)); }, 2},
      {"file 1 a link into a missing folder",
       [&](const std::string& p) { fs::create_symlink(p + "_missing/x", sym(p, 1)); }, 1},
      // Root may write anywhere, but not below a file.
      {"file 0 a link to a path below a file",
       [&](const std::string& p) { fs::create_symlink(p + "_area_0.scratch/x", sym(p, 0)); }, 0},
      {"folders at files 3 and 1, on two ranks",
       [&](const std::string& p) {
         fs::create_directory(sym(p, 3));
         fs::create_directory(sym(p, 1));
       },
       1},
      {"file 3 a dangling link into an existing folder",
       [&](const std::string& p) { fs::create_symlink(p + "_target_3", sym(p, 3)); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_folder("unopenable");
    const std::string prefix = dir + "/run1";
    // Every run starts from the spoiled case afresh, in the same folder.
    const auto prepare = [&] {
      fs::remove_all(dir);
      fs::create_directory(dir);
      write_case(prefix, banded_matrix(60, 3, 7, 0.05), {15, 15, 15, 15});
      c.spoil(prefix);
    };
    const std::vector<std::string> args{prefix, "4", "2", "0"};
    prepare();
    const RunResult single = run_program_apart(single_program, args);
    const Outputs expected = collect(single, prefix, 4);
    const std::string target = file_exists(prefix + "_target_3") ? read_file(prefix + "_target_3") : "-";
    ASSERT_EQ(expected.status, c.failing >= 0 ? 1 : 0) << single.out;
    for (int ranks : {1, 4}) {
      SCOPED_TRACE(std::to_string(ranks) + " ranks");
      prepare();
      const RunResult run = run_distributed(ranks, args);
      EXPECT_EQ(run.status, expected.status) << run.out << run.err;
      if (c.failing < 0) {
        EXPECT_EQ(mask_times(run.out), expected.console);
        EXPECT_EQ(read_file(prefix + "_target_3"), target);
        EXPECT_TRUE(file_exists(prefix + "_sym.scratch"));
        continue;
      }
      EXPECT_EQ(mask_times(run.out).substr(0, expected.console.size()), without_writing_lines(expected.console)) << run.err;
      for (int i = 0; i < 4; ++i) {
        const std::string name = sym(prefix, i);
        if (i == c.failing || fs::is_directory(name) || !fs::exists(name)) continue;
        if (i < c.failing) {
          EXPECT_EQ(fs::file_size(name), 0u) << "file " << i << " written";
        } else {
          ADD_FAILURE() << "file " << i << " touched";
        }
      }
      EXPECT_FALSE(file_exists(prefix + "_sym.scratch"));
    }
    fs::remove_all(dir);
  }
}

// Two faults among the symmetrized files. The distributed program checks that every file can be
// opened before any rank writes, so a file that cannot be opened is named wherever it lies; one
// process meets the faults in file order and names a failed write in a file before it. After a
// failed write, the files that the check created stand empty, the writing rank's later ones too.
TEST(Refusals, TwoOutputFaultsFollowTheCheckBeforeAnyWrites) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const std::string& prefix)> spoil;
    std::string single_last;       // how one process's last line starts; %p: the prefix
    std::string distributed_last;  // how the distributed program's last line starts, when it differs
    std::vector<int> empty;        // files that stand empty after the distributed run
  };
  const Case cases[] = {
      {"a folder at file 3's name, file 1 on a full device",
       [](const std::string& p) {
         fs::create_directory(sym_name(p, 3));
         fs::create_symlink("/dev/full", sym_name(p, 1));
       },
       "cannot write %p_sym_1.scratch: ", "cannot open %p_sym_3.scratch for write\n", {0, 2}},
      {"file 0 on a full device", [](const std::string& p) { fs::create_symlink("/dev/full", sym_name(p, 0)); },
       "cannot write %p_sym_0.scratch: ", "", {1}},
  };
  const std::string dir = fresh_folder("two_faults");
  const std::string prefix = dir + "/run1";
  const auto with_prefix = [&](std::string text) { return text.empty() ? text : text.replace(text.find("%p"), 2, prefix); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto prepare = [&] {
      fs::remove_all(dir);
      fs::create_directory(dir);
      write_case(prefix, banded_matrix(60, 3, 7, 0.05), {15, 15, 15, 15});
      c.spoil(prefix);
    };
    const std::vector<std::string> args{prefix, "4", "2", "0"};
    prepare();
    const RunResult single = run_program_apart(single_program, args);
    ASSERT_EQ(single.status, 1) << single.out;
    const std::string single_console = mask_times(single.out);
    const size_t last_line = single_console.rfind('\n', single_console.size() - 2) + 1;
    ASSERT_EQ(single_console.compare(last_line, with_prefix(c.single_last).size(), with_prefix(c.single_last)), 0)
        << single_console;
    // Without a failed open the consoles agree; with one, the distributed program prints no
    // "Writing" line and names the file it could not open.
    const std::string expected =
        c.distributed_last.empty()
            ? single_console
            : without_writing_lines(single_console.substr(0, last_line)) + with_prefix(c.distributed_last);
    prepare();
    const RunResult run = run_distributed(2, args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(mask_times(run.out).substr(0, expected.size()), expected) << run.err;
    for (int i : c.empty) {
      EXPECT_TRUE(fs::is_regular_file(sym_name(prefix, i)) && fs::file_size(sym_name(prefix, i)) == 0)
          << "file " << i << " does not stand empty";
    }
    EXPECT_FALSE(file_exists(prefix + "_sym.scratch"));
  }
  fs::remove_all(dir);
}

// Runs the distributed program on two ranks, rank 0 working in folder first and rank 1 in folder
// second, both with the relative prefix run1 and the given numbers.
RunResult run_in_two_folders(const std::string& first, const std::string& second, const std::vector<std::string>& numbers) {
  std::vector<std::string> words{hang_limit, MPIEXEC_PROGRAM};
  if (MPIEXEC_IS_OPEN_MPI) words.push_back("--oversubscribe");
  for (const std::string& folder : {first, second}) {
    if (folder == second) words.push_back(":");
    words.insert(words.end(), {"-n", "1", "-wdir", folder, DISTRIBUTED_BINARY, "run1"});
    words.insert(words.end(), numbers.begin(), numbers.end());
  }
  return run_program_apart({"/usr/bin/timeout", "--kill-after=10"}, words);
}

// Rank 1 sees a folder of its own where rank 0 sees the prefix's (a node-local folder, one not
// mounted on every node). A copy of the inputs is found at the start, before anything is written.
// A folder whose inputs are links to rank 0's passes that check, and rank 1 writes its files there:
// before the marker, rank 0 finds them missing in its folder, or finds an earlier run's files of
// the same size and bytes. Every case: status 1, no marker in either folder, the cause on standard
// error; standard output is one process's (times masked) up to where the run ends.
TEST(SharedFolder, RankWritingIntoAnotherFolderLeavesNoMarker) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    bool links;                      // rank 1's folder links to rank 0's inputs, else holds copies
    bool earlier_files;              // rank 0's folder holds an earlier run's symmetrized files
    std::vector<std::string> said;   // on standard error, in this order
  };
  const std::string not_shared =
      "ZOL2_SYMMETRIZATION_MPI: the prefix must name a folder that every rank shares";
  const Case cases[] = {
      {"a copy", false, false,
       {"ZOL2_SYMMETRIZATION_MPI: rank 1 sees another run1_area_0.scratch than rank 0 (",
        not_shared + ", and rank 1's is another (a node-local folder, or one not mounted on every node); nothing is "
                     "written\n"}},
      {"links to the inputs", true, false,
       {"ZOL2_SYMMETRIZATION_MPI: rank 0 cannot open run1_sym_2.scratch, which rank 1 wrote (",
        "): No such file or directory\n",
        not_shared + ": rank 1 wrote into another (a node-local folder, or one not mounted on every node); no "
                     "completion marker is written\n"}},
      {"links, and an earlier run's files", true, true,
       {"ZOL2_SYMMETRIZATION_MPI: rank 0 sees run1_sym_2.scratch as ", ", but rank 1 wrote it as ",
        not_shared + ": rank 1 wrote into another"}},
  };
  const std::string dir = fresh_folder("shared");
  const std::string first = dir + "/rank0";
  const std::string second = dir + "/rank1";
  const std::vector<std::string> numbers{"4", "2", "0"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(first);
    fs::create_directory(second);
    write_case(first + "/run1", banded_matrix(60, 3, 7, 0.05), {15, 15, 15, 15});
    // One process's run in a copy, by the same relative prefix: its console and files.
    fs::copy(first, dir + "/single");
    const RunResult single = run_program_apart({"/usr/bin/env", "-C"}, {dir + "/single", SINGLE_BINARY, "run1", "4", "2", "0"});
    ASSERT_EQ(single.status, 0) << single.out << single.err;
    for (const auto& entry : fs::directory_iterator(first)) {
      const fs::path target = second + "/" + entry.path().filename().string();
      if (c.links) {
        fs::create_hard_link(entry.path(), target);
      } else {
        fs::copy_file(entry.path(), target);
      }
    }
    std::vector<std::string> earlier;
    for (int i = 0; i < 4 && c.earlier_files; ++i) {
      earlier.push_back(read_file(dir + "/single/" + fs::path(sym_name("run1", i)).string()));
      write_file(first + "/" + sym_name("run1", i), earlier.back());
    }
    const RunResult run = run_in_two_folders(first, second, numbers);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_FALSE(file_exists(first + "/run1_sym.scratch"));
    EXPECT_FALSE(file_exists(second + "/run1_sym.scratch"));
    size_t at = 0;
    for (const std::string& words : c.said) {
      at = run.err.find(words, at);
      ASSERT_NE(at, std::string::npos) << words << "\nin:\n" << run.err;
    }
    const std::string console = mask_times(run.out);
    if (c.links) {
      // Every file was written, rank 1's where rank 0 cannot see them; the earlier files stay.
      EXPECT_EQ(console.substr(0, mask_times(single.out).size()), mask_times(single.out)) << run.err;
      EXPECT_TRUE(file_exists(second + "/" + sym_name("run1", 2)));
      for (int i = 0; i < 4 && c.earlier_files; ++i) EXPECT_EQ(read_file(first + "/" + sym_name("run1", i)), earlier[i]);
    } else {
      EXPECT_EQ(console.find("nrows"), std::string::npos) << "read before the check: " << console;
      for (const std::string& folder : {first, second}) {
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(file_exists(folder + "/" + sym_name("run1", i))) << folder << " " << i;
      }
    }
  }
  fs::remove_all(dir);
}

// A matrix whose numbers stop being finite on the last rank only: its closure error, not a number,
// is the largest of all ranks, reported as one process reports it, and the refusal follows at once.
TEST(Refusals, ErrorThatIsNotANumberOnOneRankEndsEveryRankAsInOneProcess) {
  const std::string dir = fresh_folder("nan");
  const std::string prefix = dir + "/run1";
  // Two more rows that see only each other, of areas 1 and -1: iteration 1 averages their pair to
  // zero, so their factor is infinite in iteration 2 and not a number from iteration 3 on.
  TestMatrix m = banded_matrix(40, 3, 9, 0.02);
  m.add_row({{41, -1.0}}, 0.0, 1.0);
  m.add_row({{40, -1.0}}, 0.0, -1.0);
  write_case(prefix, m, {20, 20, 2});
  for (const char* workers : {"1", "2"}) {
    const std::vector<std::string> args{prefix, "3", workers, "0"};
    const RunResult single = run_program_apart(single_program, args);
    const Outputs expected = collect(single, prefix, 3);
    ASSERT_EQ(expected.status, 1) << single.out;
    ASSERT_NE(expected.console.find("iter    3 symmetry factor nan\n"), std::string::npos) << expected.console;
    for (int ranks : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(ranks) + " ranks, " + workers + " workers");
      const RunResult run = run_distributed(ranks, args);
      const Outputs got = collect(run, prefix, 3);
      EXPECT_EQ(got.status, 1) << run.out << run.err;
      EXPECT_EQ(got.console.substr(0, expected.console.size()), expected.console) << run.err;
      EXPECT_EQ(got.files, std::vector<std::string>(3, "-"));
      EXPECT_FALSE(got.marker);
    }
  }
  std::filesystem::remove_all(dir);
}

// Faults that only a preloaded library can make: the program's worker threads cannot start, or
// the staging buffer of the writing cannot be had (the run's first 16 MiB buffer: the reading
// moves the records from mapped views of the files and needs none). Each ends every rank with the single-process program's console text and status
// before any rank writes: no "Writing" line, no file, no marker.
TEST(Refusals, ThreadsAndMemoryThatCannotBeHadAsInOneProcess) {
// Sanitizer runtimes replace the allocator and wrap every thread: the preloaded faults cannot work.
#if defined(ZOL2SYM_TEST_SANITIZED)
  GTEST_SKIP() << "the preloaded faults cannot work beside a sanitizer's runtime";
#endif
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    int ranks;
    int faulty;
    const char* message;  // the single-process program's last line
  };
  const std::string buffer_fault = "ZOL2SYM_FAULT_ALLOCATION=" + std::to_string(zol2sym::chunk_bytes) + ":1";
  const Case cases[] = {
      {"the first worker of the last rank", {"ZOL2SYM_FAULT_THREADS=0"}, 3, 2, "Could not start worker thread 0 of 2\n"},
      {"the first worker of rank 0", {"ZOL2SYM_FAULT_THREADS=0"}, 2, 0, "Could not start worker thread 0 of 2\n"},
      {"the writing buffer of the last rank", {buffer_fault}, 3, 2, "cannot allocate 16777216 bytes for chunk_buffer\n"},
      {"the writing buffer of rank 0", {buffer_fault}, 2, 0, "cannot allocate 16777216 bytes for chunk_buffer\n"},
  };
  const std::string dir = fresh_folder("faults");
  const std::string prefix = dir + "/run1";
  write_case(prefix, banded_matrix(60, 3, 7, 0.05), {15, 15, 15, 15});
  const std::vector<std::string> args{prefix, "4", "2", "0"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult single = run_single_with_fault(c.settings, args);
    const Outputs expected = collect(single, prefix, 4);
    ASSERT_EQ(expected.status, 1) << single.out << single.err;
    ASSERT_TRUE(expected.console.ends_with(c.message)) << expected.console;
    const RunResult run = run_distributed_with_fault(c.ranks, c.faulty, c.settings, args);
    const Outputs got = collect(run, prefix, 4);
    EXPECT_EQ(got.status, 1) << run.out << run.err;
    EXPECT_EQ(got.console.substr(0, expected.console.size()), expected.console) << run.err;
    EXPECT_EQ(got.files, std::vector<std::string>(4, "-"));
    EXPECT_FALSE(got.marker);
  }
  std::filesystem::remove_all(dir);
}

// Starts the distributed program on ranks ranks in the background, each rank noting its process
// id in dir/pid_<rank> before it becomes the program (exec keeps the id); returns the launcher's.
pid_t start_noting_pids(const std::string& dir, int ranks, const std::vector<std::string>& args) {
  const std::string script = "echo $$ > " + dir + "/pid_${PMI_RANK:-$OMPI_COMM_WORLD_RANK}; exec \"$0\" \"$@\"";
  std::vector<std::string> program_args{"-c", script, DISTRIBUTED_BINARY};
  program_args.insert(program_args.end(), args.begin(), args.end());
  std::vector<std::string> words = mpiexec_words(ranks, "/bin/sh", program_args);
  words.insert(words.begin(), {"/usr/bin/timeout", "--kill-after=10"});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t launcher = fork();
  if (launcher == 0) {
    freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return launcher;
}

// Waits up to 30 s for the file at path to appear; true when it did.
bool appears(const std::string& path) {
  for (int tries = 0; tries < 300 && !file_exists(path); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return file_exists(path);
}

// Processor time (user and system) that process pid has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name, which may hold spaces, start after its last ')'.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int k = 3; fields >> field; ++k) {
    if (k == 14) utime = std::stol(field);
    if (k == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// While rank 0 retries a marker that cannot be written, the ranks that wait for it sleep instead
// of spinning: over 3 s of waiting each uses far less than a processor (a spinning rank uses all
// of one, or half on this 2-core machine). Once the marker can be written, every rank ends with 0.
TEST(Output, RanksWaitingForTheMarkerLeaveTheProcessorsAlone) {
  const std::string dir = fresh_folder("waiting");
  const std::string prefix = dir + "/run1";
  write_case(prefix, banded_matrix(40, 3, 8, 0.05), {10, 10, 10, 10});
  // A folder at the marker's name: it cannot be opened for writing until the folder goes.
  std::filesystem::create_directory(prefix + "_sym.scratch");
  const pid_t launcher = start_noting_pids(dir, 3, {prefix, "4", "1", "0"});
  ASSERT_TRUE(appears(dir + "/pid_1") && appears(dir + "/pid_2"));
  // The last symmetrized file appears once every rank has passed its open check; rank 0's retries
  // begin once all are written and closed.
  ASSERT_TRUE(appears(sym_name(prefix, 3)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long tick_rate = sysconf(_SC_CLK_TCK);
  for (const char* other : {"/pid_1", "/pid_2"}) {
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir + other)));
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double seconds = static_cast<double>(cpu_ticks(pid) - before) / static_cast<double>(tick_rate);
    EXPECT_LT(seconds, 0.3) << "rank " << other << " used the processor while it waited";
  }
  std::filesystem::remove(prefix + "_sym.scratch");
  int status = 0;
  waitpid(launcher, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(prefix + "_sym.scratch"), marker_bytes);
  std::filesystem::remove_all(dir);
}

// One rank killed during the start-up pause: the launcher ends the others, and no marker appears.
TEST(Refusals, KilledRankEndsTheRunWithoutMarker) {
  const std::string dir = fresh_folder("killed");
  const std::string prefix = dir + "/run1";
  write_case(prefix, banded_matrix(40, 3, 8, 0.05), {10, 10, 10, 10});
  const pid_t launcher = start_noting_pids(dir, 3, {prefix, "4", "1", "0"});
  const std::string pid_file = dir + "/pid_1";
  ASSERT_TRUE(appears(pid_file));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const pid_t rank1 = static_cast<pid_t>(std::stol(read_file(pid_file)));
  ASSERT_EQ(kill(rank1, SIGKILL), 0);
  int status = 0;
  waitpid(launcher, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(WEXITSTATUS(status), 124) << "the other ranks hung";
  EXPECT_FALSE(file_exists(prefix + "_sym.scratch"));
  // The launcher may return while the other ranks are still on their way out: give them 10 s.
  for (const char* other : {"/pid_0", "/pid_2"}) {
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir + other)));
    bool gone = false;
    for (int tries = 0; tries < 100 && !gone; ++tries) {
      gone = kill(pid, 0) != 0 || read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z ") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone) << "rank " << other << " still runs";
  }
  std::filesystem::remove_all(dir);
}

// A launcher that does not speak this build's MPI starts every task alone, as rank 0 of 1: the
// program, started here without a launcher but with a launcher's task count in its environment,
// refuses on standard error with the cause and the fix before it prints or writes anything. One
// task, or no count at all, runs as usual.
TEST(Launcher, LoneTaskOfManyIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> settings;
    bool refused;
  };
  const Case cases[] = {
      {{"PMI_SIZE=2"}, true},
      {{"OMPI_COMM_WORLD_SIZE=3"}, true},
      {{"SLURM_STEP_NUM_TASKS=2"}, true},
      {{"PMI_SIZE=1", "SLURM_STEP_NUM_TASKS=4"}, false},  // the first count that is set decides
      {{}, false},
  };
  const std::string dir = fresh_folder("lone");
  const std::string prefix = dir + "/run1";
  write_case(prefix, banded_matrix(30, 3, 4, 0.05), {10, 20});
  const std::string plugin = MPIEXEC_IS_OPEN_MPI ? "srun --mpi=pmix" : "srun --mpi=pmi2";
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& setting : c.settings) shown += setting + " ";
    SCOPED_TRACE(shown);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 std::vector<std::string>{prefix, "2", "1", "0"}}) {
      // The test's own launcher counts, if it runs under one, are not the case's.
      std::vector<std::string> words{"/usr/bin/env", "-u", "PMI_SIZE", "-u", "OMPI_COMM_WORLD_SIZE",
                                     "-u", "SLURM_STEP_NUM_TASKS"};
      words.insert(words.end(), c.settings.begin(), c.settings.end());
      words.push_back(DISTRIBUTED_BINARY);
      words.insert(words.end(), args.begin(), args.end());
      const RunResult run = run_program_apart({"/usr/bin/timeout", "120"}, words);
      const Outputs got = collect(run, prefix, 2);
      if (c.refused) {
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("launcher started " + c.settings[0].substr(c.settings[0].find('=') + 1) + " tasks (" +
                               c.settings[0] + ")"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(plugin), std::string::npos) << run.err;
        EXPECT_EQ(got.files, std::vector<std::string>(2, "-"));
        EXPECT_FALSE(got.marker);
      } else {
        EXPECT_EQ(got.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        if (args.size() > 1) {
          EXPECT_EQ(got.marker_content, marker_bytes);
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// Ranks on one node take disjoint shares of its processors, in their order on the node, each as
// one process takes its own; rank 0 shows what it sets, as one process does. The node's NUMA
// layout is simulated: a private mount namespace shows a folder of node0 (and node1) at
// /sys/devices/system/node. A share beyond the processors this test may use cannot be set, and
// its rank keeps its affinity and says so on standard error; which shares fit depends on the
// machine, so each case names the processors a share asks for, and expects them set where this
// process may use them all (a launcher's binding of the rank does not stand in the way).
TEST(Affinity, RanksOnOneNodeTakeDisjointShares) {
  if (std::system("unshare -m true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
  struct Case {
    const char* what;
    int numa_nodes;
    const char* hyper_threading;
    const char* threads;
    std::vector<std::string> share;  // the processors each rank's share asks for (a list as /proc shows it)
    std::string mask;                // rank 0's mask line
  };
  const std::string one = std::string(31, '0') + "1";
  const Case cases[] = {
      {"two ranks, one worker each", 2, "0", "1", {"0", "1"}, one},
      {"three ranks, one worker each", 2, "0", "1", {"0", "1", "2"}, one},
      {"two ranks with hyper-threading", 2, "1", "1", {"0", "2"}, one},
      {"two ranks on a machine of one NUMA node", 1, "0", "1", {"0", "1"}, one},
  };
  const std::string dir = fresh_folder("numa");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string layout = dir + "/" + std::to_string(c.numa_nodes);
    for (int n = 0; n < c.numa_nodes; ++n) std::filesystem::create_directories(layout + "/node" + std::to_string(n));
    std::vector<std::string> words{"/bin/sh", "-c", "mount --bind " + layout + " /sys/devices/system/node && exec \"$@\"",
                                   "sh"};
    const std::vector<std::string> launch =
        mpiexec_words(static_cast<int>(c.share.size()), RANK_AFFINITY_PROBE, {c.hyper_threading, c.threads});
    words.push_back("/usr/bin/timeout");
    words.insert(words.end(), launch.begin(), launch.end());
    const RunResult run = run_program_apart({"/usr/bin/unshare", "-m"}, words);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(":  mask " + c.mask + "\n"), std::string::npos) << run.out;
    for (size_t r = 0; r < c.share.size(); ++r) {
      const std::string label = "rank " + std::to_string(r) + ": before ";
      const size_t at = run.out.find(label);
      ASSERT_NE(at, std::string::npos) << run.out;
      const std::string line = run.out.substr(at + label.size(), run.out.find('\n', at) - at - label.size());
      const std::string before = line.substr(0, line.find(" after "));
      const std::string after = line.substr(line.find(" after ") + 7);
      // One NUMA node: nothing is applied. Else the share is set where the rank may use all of it.
      const bool applied = c.numa_nodes > 1 && processors_available(c.share[r]);
      EXPECT_EQ(after, applied ? c.share[r] : before) << "rank " << r;
      const std::string warning = "rank " + std::to_string(r) + ", number " + std::to_string(r) + " on its node";
      EXPECT_EQ(run.err.find(warning) != std::string::npos, !applied && c.numa_nodes > 1) << run.err;
    }
  }
  std::filesystem::remove_all(dir);
}

// Workers that must share processors are warned of once, by rank 0, as one process warns of a mask
// beyond its machine's processors: more ranks times workers on a node than it has processors, and
// ranks that the launcher bound to fewer processors than their workers, with the launch that gives
// them their processors. On this machine of one NUMA node the masks are shown and not applied.
TEST(Affinity, WorkersThatShareProcessorsAreWarnedOf) {
  const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (processors < 2) GTEST_SKIP() << "one processor: nothing to share out";
  if (file_exists("/sys/devices/system/node/node1")) GTEST_SKIP() << "several NUMA nodes: the masks are applied";
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  struct Case {
    const char* what;
    int ranks;
    int threads;
    bool bound;                      // the launcher binds each rank to a core
    std::vector<std::string> said;   // on standard error, in this order; empty: nothing there
  };
  const std::string fix = MPIEXEC_IS_OPEN_MPI
                              ? "Open MPI's mpiexec binds each rank to one core when it starts 2 ranks or fewer: start "
                                "it with --bind-to none, or with --map-by ppr:1:node:PE=2 for one rank per node on 2 "
                                "processors; under Slurm, give srun --cpus-per-task=2\n"
                              : "MPICH's mpiexec binds ranks when asked to (-bind-to): start it with -bind-to none, or "
                                "with -bind-to core:2 for 2 cores per rank; under Slurm, give srun --cpus-per-task=2\n";
  const std::string p = std::to_string(processors);
  const Case cases[] = {
      {"one rank more than processors, 1 worker each", processors + 1, 1, false,
       {"ZOL2_SYMMETRIZATION_MPI: warning: the " + std::to_string(processors + 1) + " ranks on node " + host +
        " (the first is rank 0) run 1 worker each on shares of the node's processors that reach processor " + p +
        ", which the node does not have (it has 0-" + std::to_string(processors - 1) +
        "): their workers share processors; start fewer ranks per node, or give fewer threads\n"}},
      {"as many ranks as processors", processors, 1, false, {}},
      {"one rank, a worker per processor", 1, processors, false, {}},
      {"two ranks bound to a core each, 2 workers", 2, 2, true,
       {"ZOL2_SYMMETRIZATION_MPI: warning: rank 0 on node " + std::string(host) + " may run on processor ",
        " only, fewer than its 2 workers: the launcher started it so (so do 1 other rank), and the mask shown is "
        "applied only on machines with more than one NUMA node; " + fix}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words{hang_limit, MPIEXEC_PROGRAM};
    if (MPIEXEC_IS_OPEN_MPI) {
      words.insert(words.end(), {"--oversubscribe", "--bind-to", c.bound ? "core" : "none"});
    } else {
      words.insert(words.end(), {"-bind-to", c.bound ? "core" : "none"});
    }
    words.insert(words.end(), {"-n", std::to_string(c.ranks), RANK_AFFINITY_PROBE, "0", std::to_string(c.threads)});
    const RunResult run = run_program_apart({"/usr/bin/timeout", "--kill-after=10"}, words);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    if (c.said.empty()) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    size_t at = 0;
    for (const std::string& words_said : c.said) {
      at = run.err.find(words_said, at);
      ASSERT_NE(at, std::string::npos) << words_said << "\nin:\n" << run.err;
    }
    EXPECT_EQ(run.err.find(c.said[0], at + 1), std::string::npos) << "said more than once";
  }
}

// The single program's standard-error text as the distributed program says it: under its own name,
// with its own usage line.
std::string as_distributed(const std::string& err) {
  struct Start {
    std::string single;
    std::string distributed;
  };
  const Start starts[] = {{"ZOL2_SYMMETRIZATION: ", "ZOL2_SYMMETRIZATION_MPI: "},
                          {"Usage: ZOL2_SYMMETRIZATION ", "Usage: mpiexec -n K ZOL2_SYMMETRIZATION_MPI "},
                          {"Try 'ZOL2_SYMMETRIZATION ", "Try 'ZOL2_SYMMETRIZATION_MPI "}};
  std::string text;
  for (size_t at = 0; at < err.size();) {
    const size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    std::string line = err.substr(at, end - at);
    for (const Start& start : starts) {
      if (line.starts_with(start.single)) {
        line = start.distributed + line.substr(start.single.size());
        break;
      }
    }
    text += line;
    at = end;
  }
  return text;
}

// Warnings and the explanations of fatal messages reach standard error once, from rank 0, as one
// process writes them but under the distributed program's name; standard output and the status
// stay those of one process.
TEST(Messages, StandardErrorOnceFromRankZeroAsInOneProcess) {
  struct Case {
    const char* what;
    std::vector<std::string> numbers;  // after the prefix
    bool earlier_marker;
  };
  const Case cases[] = {
      {"one file too many", {"5", "2", "0"}, false},
      {"one file too few", {"3", "2", "0"}, false},
      {"numbers that are not whole, and an earlier marker", {"4", "2s", "no"}, true},
      {"a wrong argument count", {"4"}, false},
  };
  const std::string dir = fresh_folder("messages");
  const std::string prefix = dir + "/run1";
  write_case(prefix, banded_matrix(60, 3, 7, 0.05), {15, 15, 15, 15});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{prefix};
    args.insert(args.end(), c.numbers.begin(), c.numbers.end());
    if (c.earlier_marker) write_file(prefix + "_sym.scratch", "earlier");
    const RunResult single = run_program_apart(single_program, args);
    const Outputs expected = collect(single, prefix, 4);
    if (c.earlier_marker) write_file(prefix + "_sym.scratch", "earlier");
    const RunResult run = run_distributed(2, args);
    const Outputs got = collect(run, prefix, 4);
    EXPECT_EQ(got.status, expected.status) << run.out << run.err;
    ASSERT_FALSE(single.err.empty());
    // The program name in the argument listing differs; mpiexec may add its own report after the text.
    if (c.numbers.size() == 3) {
      EXPECT_EQ(got.console.substr(0, expected.console.size()), expected.console);
    }
    const std::string err = as_distributed(single.err);
    const size_t at = run.err.find(err);
    EXPECT_NE(at, std::string::npos) << run.err << "\nexpected:\n" << err;
    if (at != std::string::npos) {
      EXPECT_EQ(run.err.find(err, at + 1), std::string::npos) << "printed more than once";
    }
  }
  std::filesystem::remove_all(dir);
}

// The usage and version words print once, from rank 0, and end every rank with status 0.
TEST(Arguments, HelpAndVersionFromRankZeroOnly) {
  const RunResult help = run_distributed(3, {"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.find("Usage: mpiexec -n K ZOL2_SYMMETRIZATION_MPI"), 0u) << help.out;
  EXPECT_EQ(help.out.find("Usage:", 1), std::string::npos) << "printed more than once";
  const RunResult version = run_distributed(3, {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(zol2sym::testing::version_text_fault(version.out, "ZOL2_SYMMETRIZATION_MPI"), "") << "once, from rank 0";
  const RunResult wrong = run_distributed(2, {"a", "b"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out.find("ZOL2_SYMMETRIZATION: arg count is wrong - EXIT\n"), 0u) << wrong.out;
}

}  // namespace
