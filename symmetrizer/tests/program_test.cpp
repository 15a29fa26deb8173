// The command line, the affinity lines, the writer, and whole runs of ZOL2_SYMMETRIZATION.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include "fixture.h"
#include "test_support.h"

namespace zol2sym::testing {
namespace {

// This build's program.
const ProgramCommand this_build{"", SYMMETRIZER_BINARY};

// The program that the whole runs start: this build's, or another build of it that
// SYMMETRIZER_PROGRAM names, started through SYMMETRIZER_LAUNCHER when that is set (Wine's
// 64-bit loader for the Windows build).
ProgramCommand program_under_test() {
  const char* path = std::getenv("SYMMETRIZER_PROGRAM");
  const char* launcher = std::getenv("SYMMETRIZER_LAUNCHER");
  if (path == nullptr || *path == '\0') return this_build;
  return {launcher != nullptr ? launcher : "", path};
}

const ProgramCommand program = program_under_test();
const bool windows_build = program.path.ends_with(".exe");
const std::string marker_bytes("\x00\x00\x00\x00\x00\x00\x59\x40", 8);

// The program's path as the program itself sees it in argv[0]: Wine hands a Windows program its
// path on drive Z:, which maps the Linux root.
std::string path_seen_by_program() {
  if (program.launcher.empty()) return program.path;
  std::string path = "Z:" + program.path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Console text as a build of the program writes it: a Windows build ends its lines with "\r\n".
std::string native_text(const std::string& text) { return windows_build ? windows_line_ends(text) : text; }

TEST(Arguments, ConvertLikeDecimalIntegers) {
  const char* argv[] = {"ZOL2_SYMMETRIZATION", "run1", " +3", "7.5", "yes"};
  const RunParameters run = read_arguments(5, const_cast<char**>(argv));
  EXPECT_STREQ(run.prefix, "run1");
  EXPECT_EQ(run.n_procs, 3);
  EXPECT_EQ(run.n_threads, 7);
  EXPECT_EQ(run.hyper_threading, 0);
}

TEST(Arguments, RefusedBeforeAnyFileIsTouched) {
  const std::string long_prefix(241, 'p');  // + "_area_0.scratch" = 256 characters
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"run1", "2", "0", "0"}, "n_threads 0 is outside 1 to 64 - EXIT"},
      {{"run1", "2", "65", "1"}, "n_threads 65 is outside 1 to 64 - EXIT"},
      {{"run1", "-1", "2", "0"}, "n_procs -1 is negative - EXIT"},
      {{long_prefix, "1", "2", "0"}, "prefix is too long"},
      {{long_prefix.substr(0, 238), "100000", "2", "0"}, "prefix is too long"},  // + _rcp_99999.scratch
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("ZOL2_SYMMETRIZATION")};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_FATAL(read_arguments(5, argv.data()), c.message);
  }
  const char* fits[] = {"ZOL2_SYMMETRIZATION", long_prefix.c_str() + 1, "10", "64", "0"};
  EXPECT_EQ(read_arguments(5, const_cast<char**>(fits)).n_threads, 64);
}

TEST(Affinity, MaskTexts) {
  struct Case {
    int32_t threads, hyper_threading, nbits;
    std::string text;
  };
  const Case cases[] = {
      {4, 0, 4, std::string(28, '0') + "1111"},
      {4, 1, 8, std::string(24, '0') + "01010101"},
      {16, 7, 32, [] { std::string s; for (int i = 0; i < 16; ++i) s += "01"; return s; }()},
      {20, 1, 40, [] { std::string s(24, '0'); for (int i = 0; i < 20; ++i) s += "01"; return s; }()},
      {32, 1, 64, [] { std::string s; for (int i = 0; i < 32; ++i) s += "01"; return s; }()},
      {64, 0, 64, std::string(64, '1')},
      {33, 1, 65, ""},
      {65, 0, 65, ""},
  };
  for (const Case& c : cases) {
    uint64_t mask = 0;
    char text[65];
    EXPECT_EQ(affinity_mask_text(c.hyper_threading, c.threads, mask, text), c.nbits) << c.threads;
    EXPECT_EQ(std::string(text), c.text) << c.threads << " threads, hyper-threading " << c.hyper_threading;
  }
}

// Processes that share a node take disjoint shares, share s after the s shares before it, each
// spanning the processors of one process; a share that ends beyond processor 63 has no mask.
TEST(Affinity, SharesOfOneNodeAreDisjoint) {
  struct Case {
    int32_t threads, hyper_threading, share, end;
    std::string text;
  };
  const Case cases[] = {
      {4, 0, 1, 8, std::string(24, '0') + "11110000"},
      {4, 0, 2, 12, std::string(20, '0') + "111100000000"},
      {4, 1, 1, 16, std::string(16, '0') + "0101010100000000"},
      {4, 1, 2, 24, std::string(8, '0') + "010101010000000000000000"},
      {16, 0, 2, 48, std::string(16, '0') + std::string(16, '1') + std::string(32, '0')},
      {32, 0, 1, 64, std::string(32, '1') + std::string(32, '0')},
      {16, 1, 1, 64, [] { std::string s; for (int i = 0; i < 16; ++i) s += "01"; return s + std::string(32, '0'); }()},
      {32, 0, 2, 65, ""},
      {1, 0, 64, 65, ""},
  };
  for (const Case& c : cases) {
    uint64_t mask = 0;
    char text[65];
    EXPECT_EQ(affinity_mask_text(c.hyper_threading, c.threads, mask, text, c.share), c.end) << c.threads << " share " << c.share;
    EXPECT_EQ(std::string(text), c.text) << c.threads << " threads, hyper-threading " << c.hyper_threading << ", share "
                                         << c.share;
  }
}

// The warning of a mask that names processors the machine does not have: the processors named
// and those there are, as ranges, and advice that fits the hyper-threading flag; nothing when
// every processor named is there.
TEST(Affinity, MaskNamingAbsentProcessorsIsWarnedOf) {
  struct Case {
    uint64_t mask, present;
    int32_t hyper_threading;
    std::string warning;  // empty: none
  };
  const std::string by_flag = "; with hyper_threading 1 the mask takes every second processor: give hyper_threading 0 "
                              "where each core runs one hardware thread, or fewer threads\n";
  const Case cases[] = {
      {0b101, 0b11, 1, "affinity mask names processor 2, which this machine does not have (it has 0-1)" + by_flag},
      {0b1010101, 0b1111, 1,
       "affinity mask names processors 4,6, which this machine does not have (it has 0-3)" + by_flag},
      {0b1111, 0b11, 0,
       "affinity mask names processors 2-3, which this machine does not have (it has 0-1); give fewer threads\n"},
      {0b1111, 0b1011, 0,
       "affinity mask names processor 2, which this machine does not have (it has 0-1,3); give fewer threads\n"},
      {uint64_t{1} << 63 | 1, 0xff, 0,
       "affinity mask names processor 63, which this machine does not have (it has 0-7); give fewer threads\n"},
      {0b0101, 0b0101, 1, ""},
      {0b11, ~uint64_t{0}, 0, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    warn_of_absent_processors(c.mask, c.present, c.hyper_threading);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              c.warning.empty() ? "" : "ZOL2_SYMMETRIZATION: warning: " + c.warning)
        << std::hex << c.mask << " on " << c.present;
  }
}

// The affinity step checks its mask against this machine: 32 threads with hyper-threading name
// every even processor up to 62, more than a machine of fewer than 63 processors has.
TEST(Affinity, MaskIsCheckedAgainstThisMachine) {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0 || processors >= 63) GTEST_SKIP() << processors << " processors here";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  reset_process_affinity(1, 32);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(err.starts_with("ZOL2_SYMMETRIZATION: warning: affinity mask names processors ")) << err;
  EXPECT_NE(err.find(",62, which this machine does not have"), std::string::npos) << err;
  EXPECT_NE(err.find("give hyper_threading 0"), std::string::npos) << err;
}

std::string host_field() {
  char host[256];
  if (gethostname(host, sizeof host) != 0) host[0] = '\0';
  char field[300];
  std::snprintf(field, sizeof field, "%20s", host);
  return field;
}

TEST(Affinity, LinesOnAOneNodeMachine) {
  ::testing::internal::CaptureStdout();
  reset_process_affinity(0, 4);
  reset_process_affinity(1, 33);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Re-Setting process affinity for symmetrization\n"
            "Compute Node  0 ( " + host_field() + " ):  mask " + std::string(28, '0') + "1111\n"
            "Affinity set to symmetrization process, assuming No Hyper-Threading\n"
            "Re-Setting process affinity for symmetrization\n"
            "Affinity mask exceeds 64 bits - affinity not set\n");
}

// A symmetrized file that cannot be written in full ends the run with status 1.
TEST(Output, FailedWriteIsFatal) {
  const std::string dir = fresh_folder("full");
  const TestMatrix m = banded_matrix(20, 2, 0, 0.0);
  write_case(dir + "/c", m, {20});
  Matrix matrix = in_memory(m);
  matrix.n_procs = 1;
  matrix.rows_per_file = allocate_array<int32_t>(1, "rows");
  matrix.rows_per_file[0] = 20;
  std::filesystem::create_symlink("/dev/full", dir + "/c_sym_0.scratch");
  EXPECT_FATAL(write_symmetrized_files(parameters(dir + "/c", 1), matrix), "cannot write .*c_sym_0.scratch");
}

// A corrected matrix with a number that is not finite is refused before any file is opened; the
// extremes of the finite numbers pass, and so do finite numbers whose total is not finite. The
// same with the row totals given, which vouch for rows whose total is finite.
TEST(Output, NonFiniteResultsAreRefusedBeforeAnyFileIsWritten) {
  struct Case {
    const char* name;
    bool extra;    // the number goes into row 1's extra term, else into its second value
    double number;
    bool refused;
    bool also_value = false;  // the number goes into row 1's second value as well
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const double largest = std::numeric_limits<double>::max();
  const Case cases[] = {
      {"not a number", false, std::numeric_limits<double>::quiet_NaN(), true},
      {"minus infinity", false, -infinity, true},
      {"infinite extra term", true, infinity, true},
      {"largest finite", false, -largest, false},
      {"largest finite twice: the total overflows", true, -largest, false, true},
      {"smallest subnormal", true, -std::numeric_limits<double>::denorm_min(), false},
  };
  for (const bool with_totals : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_totals ? ", totals given" : ""));
      const std::string dir = fresh_folder("finite");
      Matrix matrix = in_memory(three_rows());
      matrix.n_procs = 1;
      matrix.rows_per_file = allocate_array<int32_t>(1, "rows");
      matrix.rows_per_file[0] = 3;
      (c.extra ? matrix.row_extra[1] : matrix.values[3]) = c.number;
      if (c.also_value) matrix.values[3] = c.number;
      const std::vector<double> totals = row_totals(matrix);
      const double* given = with_totals ? totals.data() : nullptr;
      if (c.refused) {
        EXPECT_FATAL(write_symmetrized_files(parameters(dir + "/c", 1), matrix, WrittenEntries::kept, given),
                     "row 1: the corrected row holds a number that is not finite; nothing is written");
        EXPECT_FALSE(file_exists(dir + "/c_sym_0.scratch"));
      } else {
        ::testing::internal::CaptureStdout();
        write_symmetrized_files(parameters(dir + "/c", 1), matrix, WrittenEntries::kept, given);
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(file_exists(dir + "/c_sym_0.scratch"));
      }
    }
  }
}

// The check runs on every worker and names the lowest row that is not finite, wherever the workers'
// ranges begin, with or without the row totals; the banded matrix's 60 rows hold two such rows.
TEST(Output, LowestNonFiniteRowIsNamedForEveryWorkerCount) {
  for (const bool with_totals : {false, true}) {
    for (int32_t workers : {1, 2, 3, 7}) {
      Matrix matrix = in_memory(banded_matrix(60, 2, 5, 0.01));
      matrix.values[matrix.row_ptr[53]] = std::numeric_limits<double>::quiet_NaN();
      matrix.row_extra[41] = std::numeric_limits<double>::infinity();
      const std::vector<double> totals = row_totals(matrix);
      EXPECT_FATAL(check_finite_results(matrix, workers, with_totals ? totals.data() : nullptr),
                   "row 41: the corrected row holds a number that is not finite; nothing is written")
          << workers << " workers" << (with_totals ? ", totals given" : "");
    }
  }
}

// ---- whole runs of the program --------------------------------------------------------------

// The case most runs use: 30 rows over three files, one of them empty.
struct RunCase {
  std::string dir;
  std::string prefix;
};

RunCase make_case(const std::string& tag, uint32_t seed) {
  RunCase c{fresh_folder(tag), ""};
  c.prefix = c.dir + "/run1";
  write_case(c.prefix, banded_matrix(30, 3, seed, 0.02), {12, 0, 18});
  return c;
}

std::vector<std::string> sym_files(const std::string& prefix, int n) {
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) files.push_back(read_file(prefix + "_sym_" + std::to_string(i) + ".scratch"));
  return files;
}

TEST(Program, WrongArgumentCountListsEveryArgument) {
  // A help word is help only when it is the one argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"a", "1", "2"}, {"a", "1", "2", "3", "4"},
                                               {"--help", "-h"}, {"help"}, {"-help"}, {"--help", "1", "2"}}) {
    const RunResult result = run_program_apart(program, args);
    std::string expected = "ZOL2_SYMMETRIZATION: arg count is wrong - EXIT\narg 0 argv[i] " + path_seen_by_program() + "\n";
    for (size_t i = 0; i < args.size(); ++i) expected += "arg " + std::to_string(i + 1) + " argv[i] " + args[i] + "\n";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);
    // Standard error says what a run takes and where the help is.
    EXPECT_EQ(result.err, "ZOL2_SYMMETRIZATION: arg count is wrong: 4 arguments needed after the program name, " +
                              std::to_string(args.size()) + " given\n"
                              "Usage: ZOL2_SYMMETRIZATION prefix n_procs n_threads hyper_threading\n"
                              "Try 'ZOL2_SYMMETRIZATION --help' for more information.\n");
  }
}

// What a successful run of the case under dir/run1 with n_threads workers (no hyper-threading)
// prints, times masked, and the symmetrized files it writes: the same steps run in this process
// on copies of the case's input files.
struct ExpectedRun {
  std::string out;
  std::vector<std::string> files;
};

ExpectedRun expected_run(const std::string& dir, int32_t n_procs, int32_t n_threads) {
  const std::string prefix = dir + "/run1";
  const std::string copy = dir + "/expected";
  std::filesystem::copy_file(prefix + "_area_0.scratch", copy + "_area_0.scratch");
  for (int32_t i = 0; i < n_procs; ++i) {
    const std::string rcp = "_rcp_" + std::to_string(i) + ".scratch";
    std::filesystem::copy_file(prefix + rcp, copy + rcp);
  }
  Matrix matrix;
  const RunParameters run = parameters(copy, n_procs);
  ::testing::internal::CaptureStdout();
  read_area_file(run, matrix);
  assemble_matrix(run, matrix);
  ReciprocityIndex index;
  build_reciprocity_index(matrix, index);
  IterationData data;
  run_iteration(matrix, index, 1, data);
  write_symmetrized_files(run, matrix);
  const std::string in_process = mask_times(::testing::internal::GetCapturedStdout());
  const std::string bars_and_reports = in_process.substr(0, in_process.find("Writing"));

  ExpectedRun expected;
  expected.out = "Re-Setting process affinity for symmetrization\n"
                 "Compute Node  0 ( " + host_field() + " ):  mask " + std::string(32 - n_threads, '0') +
                 std::string(n_threads, '1') + "\n"
                 "Affinity set to symmetrization process, assuming No Hyper-Threading\n"
                 "ZOL2_SYMMETRIZATION: prefix " + prefix + " n_procs " + std::to_string(n_procs) + " n_threads " +
                 std::to_string(n_threads) + "\n"
                 "nrows " + std::to_string(matrix.nrows) + " terms " + std::to_string(matrix.terms) + "\n" +
                 bars_and_reports + "Process threads joined, Symmetrization Time = T\n";
  for (int32_t i = 0; i < n_procs; ++i) expected.out += "Writing " + prefix + "_sym_" + std::to_string(i) + ".scratch...\n";
  expected.files = sym_files(copy, n_procs);
  return expected;
}

TEST(Program, RunWritesTheSymmetrizedFilesThenTheMarker) {
  const RunCase c = make_case("run", 9);
  const RunResult result = run_program(program, {c.prefix, "3", "2", "0"});
  ASSERT_EQ(result.status, 0) << result.out;

  const ExpectedRun expected = expected_run(c.dir, 3, 2);
  EXPECT_EQ(mask_times(result.out), expected.out);
  EXPECT_EQ(result.raw, native_text(result.out)) << "line ends";
  EXPECT_EQ(sym_files(c.prefix, 3), expected.files);
  EXPECT_EQ(read_file(c.prefix + "_sym.scratch"), marker_bytes);

  // Same sizes and the same counts and pointers as the reciprocity files; an empty file stays 12 bytes.
  for (int i = 0; i < 3; ++i) {
    const std::string rcp = read_file(c.prefix + "_rcp_" + std::to_string(i) + ".scratch");
    const std::string sym = sym_files(c.prefix, 3)[i];
    ASSERT_EQ(sym.size(), rcp.size());
    int32_t rows = 0;
    std::memcpy(&rows, rcp.data(), 4);
    EXPECT_EQ(sym.substr(0, 12 + 8 * rows), rcp.substr(0, 12 + 8 * rows));
  }
  EXPECT_EQ(sym_files(c.prefix, 3)[1].size(), 12u);

  // The time line covers the 2,000 ms pause.
  const double seconds = std::stod(result.out.substr(result.out.find("Time = ") + 7));
  EXPECT_GE(seconds, 2.0);
}

// A process started on fewer processors than its workers (here by taskset) says on standard error
// which processors its workers share and what to do; standard output and the files are those of
// any run, whose mask line still shows one processor per worker.
TEST(Affinity, WorkersBoundToFewerProcessorsAreWarnedOf) {
  if (windows_build) GTEST_SKIP() << "taskset binds Linux processes";
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one processor: nothing to bind to";
  struct Case {
    const char* processors;  // taskset's list
    const char* threads;
    std::string warning;     // empty: none
  };
  const Case cases[] = {
      {"0", "2",
       "ZOL2_SYMMETRIZATION: warning: the 2 workers share processor 0, the only processor this process may run on: it "
       "was started so (by taskset, a cgroup or a launcher's binding), and the mask shown is applied only on machines "
       "with more than one NUMA node; start it on 2 processors or more, or give 1 thread\n"},
      // Beyond the machine's processors, after the warning of a mask that names processors it lacks.
      {"0-1", "3",
       "ZOL2_SYMMETRIZATION: warning: the 3 workers share processors 0-1, the only 2 this process may run on: it was "
       "started so (by taskset, a cgroup or a launcher's binding), and the mask shown is applied only on machines "
       "with more than one NUMA node; start it on 3 processors or more, or give 2 threads\n"},
      {"1", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " workers on processors " + c.processors);
    const RunCase run_case = make_case("bound", 6);
    const RunResult result = run_program_apart({"/usr/bin/taskset", "-c"},
                                               {c.processors, SYMMETRIZER_BINARY, run_case.prefix, "3", c.threads, "0"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // A machine of several NUMA nodes applies the mask, which widens the binding: no warning there.
    if (c.warning.empty()) {
      EXPECT_EQ(result.err, "");
    } else if (!std::filesystem::exists("/sys/devices/system/node/node1")) {
      EXPECT_TRUE(result.err.ends_with(c.warning)) << result.err;
    }
    const ExpectedRun expected = expected_run(run_case.dir, 3, std::atoi(c.threads));
    EXPECT_EQ(mask_times(result.out), expected.out);
    EXPECT_EQ(sym_files(run_case.prefix, 3), expected.files);
    std::filesystem::remove_all(run_case.dir);
  }
}

// Checks standard error against expected, where "%r" stands for the system's reason: the given
// words for this build, any words for a Windows build, whose C library says them its own way. The
// words of a Windows build end where the rest of expected's line begins.
void expect_explanation(const std::string& err, const std::string& expected, const std::string& reason) {
  const size_t at = expected.find("%r");
  if (at == std::string::npos) {
    EXPECT_EQ(err, expected);
  } else if (!windows_build) {
    EXPECT_EQ(err, expected.substr(0, at) + reason + expected.substr(at + 2));
  } else {
    const std::string after = expected.substr(at + 2);
    const size_t end = err.find(after.substr(0, after.find('\n') + 1), at);
    EXPECT_EQ(err.substr(0, at), expected.substr(0, at)) << err;
    EXPECT_TRUE(end != std::string::npos && end > at && err.find('\n', at) >= end) << "a reason is given: " << err;
    EXPECT_EQ(end == std::string::npos ? "" : err.substr(end), after) << err;
  }
}

// Every fatal message stays on standard output as it was, alone, and is repeated on standard error
// with the program's name, the system's reason where there is one, and a hint at n_procs when the
// prefix holds another number of reciprocity files than n_procs says.
TEST(Program, FatalMessagesAreExplainedOnStandardError) {
  struct Case {
    const char* what;
    std::function<void(const RunCase&)> spoil;
    std::vector<std::string> numbers;  // n_procs, n_threads, hyper_threading; the prefix is the case's
    std::string prefix_suffix;         // appended to the case's prefix on the command line
    std::string message;               // the last line on standard output; %p: the prefix given
    std::string explanation;           // standard error; %p: the prefix given, %r: the system's reason
    std::string reason;                // this build's reason
  };
  const auto nothing = [](const RunCase&) {};
  const Case cases[] = {
      {"a mistyped prefix", nothing, {"3", "2", "0"}, "x", "cannot open %p_area_0.scratch for read\n",
       "ZOL2_SYMMETRIZATION: cannot open %p_area_0.scratch for read: %r\n", "No such file or directory"},
      {"n_procs one too few", nothing, {"2", "2", "0"}, "",
       "%p_area_0.scratch: area count 30 differs from the 12 rows of the reciprocity files\n",
       "ZOL2_SYMMETRIZATION: %p_area_0.scratch: area count 30 differs from the 12 rows of the reciprocity files\n"
       "ZOL2_SYMMETRIZATION: n_procs is 2, but the prefix has 3 reciprocity files, %p_rcp_0.scratch to %p_rcp_2.scratch\n",
       ""},
      {"n_procs one too many", nothing, {"4", "2", "0"}, "", "cannot open %p_rcp_3.scratch for read\n",
       "ZOL2_SYMMETRIZATION: cannot open %p_rcp_3.scratch for read: %r\n"
       "ZOL2_SYMMETRIZATION: n_procs is 4, but the prefix has 3 reciprocity files, %p_rcp_0.scratch to %p_rcp_2.scratch\n",
       "No such file or directory"},
      {"one file left",
       [](const RunCase& c) {
         std::filesystem::remove(c.prefix + "_rcp_1.scratch");
         std::filesystem::remove(c.prefix + "_rcp_2.scratch");
       },
       {"3", "2", "0"}, "", "cannot open %p_rcp_1.scratch for read\n",
       "ZOL2_SYMMETRIZATION: cannot open %p_rcp_1.scratch for read: %r\n"
       "ZOL2_SYMMETRIZATION: n_procs is 3, but the prefix has 1 reciprocity file, %p_rcp_0.scratch\n",
       "No such file or directory"},
      // A file missing before another: no count of consecutive files is the right n_procs.
      {"a gap in the files", [](const RunCase& c) { std::filesystem::remove(c.prefix + "_rcp_1.scratch"); },
       {"3", "2", "0"}, "", "cannot open %p_rcp_1.scratch for read\n",
       "ZOL2_SYMMETRIZATION: cannot open %p_rcp_1.scratch for read: %r\n"
       "ZOL2_SYMMETRIZATION: n_procs is 3, but the prefix's reciprocity files have a gap: %p_rcp_1.scratch is "
       "missing, and %p_rcp_2.scratch exists\n",
       "No such file or directory"},
      {"n_procs one too few, a gap after it", [](const RunCase& c) { std::filesystem::remove(c.prefix + "_rcp_1.scratch"); },
       {"1", "2", "0"}, "", "%p_area_0.scratch: area count 30 differs from the 12 rows of the reciprocity files\n",
       "ZOL2_SYMMETRIZATION: %p_area_0.scratch: area count 30 differs from the 12 rows of the reciprocity files\n"
       "ZOL2_SYMMETRIZATION: n_procs is 1, but the prefix's reciprocity files have a gap: %p_rcp_1.scratch is "
       "missing, and %p_rcp_2.scratch exists\n",
       ""},
      {"the right n_procs and another case's area file",
       [](const RunCase& c) {
         TestMatrix small;
         small.add_row({}, -1.0, 1.0);
         write_file(c.prefix + "_area_0.scratch", area_bytes(small));
       },
       {"3", "2", "0"}, "", "%p_area_0.scratch: area count 1 differs from the 30 rows of the reciprocity files\n",
       "ZOL2_SYMMETRIZATION: %p_area_0.scratch: area count 1 differs from the 30 rows of the reciprocity files\n", ""},
      {"a folder in place of a symmetrized file",
       [](const RunCase& c) { std::filesystem::create_directory(c.prefix + "_sym_1.scratch"); }, {"3", "2", "0"}, "",
       "cannot open %p_sym_1.scratch for write\n",
       // Said at the start, and again when the run ends on it.
       "ZOL2_SYMMETRIZATION: warning: %p_sym_1.scratch cannot be written: Is a directory; the run goes on, but writes "
       "its files only after the computation, where this ends it with status 1: remove or rename the folder at its "
       "name before then, or stop the run and start it with a prefix that can be written\n"
       "ZOL2_SYMMETRIZATION: cannot open %p_sym_1.scratch for write: %r\n",
       "Is a directory"},
      {"a missing partner",
       [](const RunCase& c) {
         TestMatrix m;
         m.add_row({{1, -1.0}}, -0.5, 1.0);
         m.add_row({}, -0.5, 1.0);
         write_case(c.prefix, m, {1, 0, 1});
       },
       {"3", "2", "0"}, "", "reciprocity error\n", "ZOL2_SYMMETRIZATION: reciprocity error\n", ""},
      {"a thread count out of range", nothing, {"3", "65", "0"}, "",
       "ZOL2_SYMMETRIZATION: n_threads 65 is outside 1 to 64 - EXIT\n",
       "ZOL2_SYMMETRIZATION: n_threads 65 is outside 1 to 64 - EXIT\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunCase run_case = make_case("explained", 3);
    c.spoil(run_case);
    const std::string prefix = run_case.prefix + c.prefix_suffix;
    const auto with_prefix = [&](std::string text) {
      for (size_t at = text.find("%p"); at != std::string::npos; at = text.find("%p")) text.replace(at, 2, prefix);
      return text;
    };
    const RunResult result = run_program_apart(program, {prefix, c.numbers[0], c.numbers[1], c.numbers[2]});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with(with_prefix(c.message))) << result.out;
    // Standard output holds the message alone: no name added, no reason, no hint.
    EXPECT_EQ(result.out.find("n_procs is"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(c.reason.empty() ? "\x01" : c.reason), std::string::npos) << result.out;
    expect_explanation(result.err, with_prefix(c.explanation), c.reason);
    EXPECT_FALSE(file_exists(run_case.prefix + "_sym.scratch"));
    std::filesystem::remove_all(run_case.dir);
  }
}

// Numbers that are not whole are read as before, with a warning that names the argument and the
// value used; an earlier run's marker is warned of and left in place. Standard output and the
// files are those of the same run without the warnings.
TEST(Program, WarningsLeaveTheRunAsItWas) {
  const std::string old_marker = "an earlier run's marker";
  struct Case {
    const char* what;
    std::vector<std::string> numbers;  // n_procs, n_threads, hyper_threading
    bool earlier_marker;               // a marker stands under the prefix before the run
    int status;
    std::string err;                   // %p: the prefix
  };
  const Case cases[] = {
      {"a whole number with a blank and a sign", {" +3", "2", "0"}, false, 0, ""},
      {"a unit after the number", {"3", "2s", "0"}, false, 0,
       "ZOL2_SYMMETRIZATION: warning: n_threads '2s' is not a whole number; 2 is used\n"},
      {"a word for a flag", {"3", "2", "no"}, false, 0,
       "ZOL2_SYMMETRIZATION: warning: hyper_threading 'no' is not a whole number; 0 is used\n"},
      {"an earlier marker", {"3", "2", "0"}, true, 0,
       "ZOL2_SYMMETRIZATION: warning: %p_sym.scratch, the completion marker of an earlier run, exists: it stays until "
       "this run writes its own (a failed run leaves it), and the solver would take it as this run's; remove it "
       "before the run\n"},
      {"a word for n_procs and an earlier marker", {"four", "2", "0"}, true, 1,
       "ZOL2_SYMMETRIZATION: warning: n_procs 'four' is not a whole number; 0 is used\n"
       "ZOL2_SYMMETRIZATION: warning: %p_sym.scratch, the completion marker of an earlier run, exists: it stays until "
       "this run writes its own (a failed run leaves it), and the solver would take it as this run's; remove it "
       "before the run\n"
       "ZOL2_SYMMETRIZATION: %p_area_0.scratch: area count 30 differs from the 0 rows of the reciprocity files\n"
       "ZOL2_SYMMETRIZATION: n_procs is 0, but the prefix has 3 reciprocity files, %p_rcp_0.scratch to %p_rcp_2.scratch\n"},
      {"a thread count beyond 32 bits", {"3", "4294967298", "0"}, false, 1,
       "ZOL2_SYMMETRIZATION: warning: n_threads '4294967298' is beyond the 32-bit range; 2147483647 is used\n"
       "ZOL2_SYMMETRIZATION: n_threads 2147483647 is outside 1 to 64 - EXIT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunCase run_case = make_case("warned", 5);
    if (c.earlier_marker) write_file(run_case.prefix + "_sym.scratch", old_marker);
    const RunResult result = run_program_apart(program, {run_case.prefix, c.numbers[0], c.numbers[1], c.numbers[2]});
    std::string err = c.err;
    for (size_t at = err.find("%p"); at != std::string::npos; at = err.find("%p")) err.replace(at, 2, run_case.prefix);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(result.err, err);
    if (c.status == 0) {
      const ExpectedRun expected = expected_run(run_case.dir, 3, 2);
      EXPECT_EQ(mask_times(result.out), expected.out);
      EXPECT_EQ(sym_files(run_case.prefix, 3), expected.files);
      EXPECT_EQ(read_file(run_case.prefix + "_sym.scratch"), marker_bytes);
    } else {
      EXPECT_EQ(result.out.find("warning"), std::string::npos) << result.out;
      if (c.earlier_marker) {
        EXPECT_EQ(read_file(run_case.prefix + "_sym.scratch"), old_marker) << "the marker stays";
      }
    }
    std::filesystem::remove_all(run_case.dir);
  }
}

// A run that stops at the iteration cap unconverged prints, writes and ends as any other run,
// and warns on standard error alone; a run that converges writes nothing there.
TEST(Program, NotConvergedRunWarnsOnStandardErrorOnly) {
  TestMatrix unclosable;  // one pair of partners that cannot close rows of areas 1 and 2 at once
  unclosable.add_row({{1, -1.0}}, 0.0, 1.0);
  unclosable.add_row({{0, -1.0}}, 0.0, 2.0);
  struct Case {
    const char* what;
    TestMatrix matrix;
    std::vector<int32_t> split;
    std::string last_report;  // the last iteration line; empty: not checked
    std::string warning;
  };
  const Case cases[] = {
      {"two rows that cannot be closed and reciprocal", unclosable, {1, 1}, "iter 1000 symmetry factor 3.333333e-01\n",
       "ZOL2_SYMMETRIZATION: warning: not converged after 1000 iterations, closure error 3.333333e-01 is above 1e-06\n"},
      {"a banded case that converges", banded_matrix(30, 3, 9, 0.02), {12, 0, 18}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_folder("converge");
    write_case(dir + "/run1", c.matrix, c.split);
    const int32_t n_procs = static_cast<int32_t>(c.split.size());
    const RunResult result = run_program_apart(program, {dir + "/run1", std::to_string(n_procs), "2", "0"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, c.warning);

    const ExpectedRun expected = expected_run(dir, n_procs, 2);
    EXPECT_EQ(mask_times(result.out), expected.out);
    if (!c.last_report.empty()) {
      EXPECT_NE(result.out.find(c.last_report + "Process threads"), std::string::npos) << result.out;
    }
    EXPECT_EQ(sym_files(dir + "/run1", n_procs), expected.files);
    EXPECT_EQ(read_file(dir + "/run1_sym.scratch"), marker_bytes);
    std::filesystem::remove_all(dir);
  }
}

// Help goes to standard output, with status 0.
TEST(Program, HelpAsTheOnlyArgumentPrintsTheUsage) {
  std::string first;
  for (const char* word : {"--help", "-h"}) {
    SCOPED_TRACE(word);
    const RunResult result = run_program_apart(program, {word});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("Usage: ZOL2_SYMMETRIZATION prefix n_procs n_threads hyper_threading\n"))
        << result.out;
    // The arguments, the four kinds of file, every exit status and an example line.
    for (const char* part : {"\n  prefix ", "\n  n_procs ", "\n  n_threads ", "\n  hyper_threading ",
                             "<prefix>_area_0.scratch", "<prefix>_rcp_<i>.scratch", "<prefix>_sym_<i>.scratch",
                             "<prefix>_sym.scratch", "\n  0 ", "\n  1 ", "\n  -1 ", "\nExample: ZOL2_SYMMETRIZATION "}) {
      EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(result.raw, native_text(result.out)) << "line ends";
    if (first.empty()) first = result.out;
    EXPECT_EQ(result.out, first) << "both words print the same text";
  }
}

// --version prints the release and the license's notice on standard output, with status 0.
TEST(Program, VersionNamesTheReleaseAndTheLicense) {
  const RunResult result = run_program_apart(program, {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(version_text_fault(result.out, "ZOL2_SYMMETRIZATION"), "");
  EXPECT_EQ(result.raw, native_text(result.out)) << "line ends";
}

TEST(Program, ThreadCountDoesNotChangeTheFiles) {
  const RunCase one = make_case("one", 4);
  const RunCase many = make_case("many", 4);
  ASSERT_EQ(run_program(program, {one.prefix, "3", "1", "0"}).status, 0);
  ASSERT_EQ(run_program(program, {many.prefix, "3", "7", "1"}).status, 0);
  EXPECT_EQ(sym_files(one.prefix, 3), sym_files(many.prefix, 3));
}

// A run that fails: how the case is spoiled, the message, and the symmetrized files written before.
struct FailureCase {
  const char* what;
  std::function<void(const RunCase&)> prepare;
  std::string message;  // %p stands for the prefix
  int files_written;
};

// The run ends with status 1 and the message, and leaves no completion marker.
void expect_failure_without_marker(const FailureCase& test) {
  SCOPED_TRACE(test.what);
  const RunCase c = make_case("fail", 2);
  test.prepare(c);
  const RunResult result = run_program(program, {c.prefix, "3", "2", "0"});
  std::string message = test.message;
  if (const size_t at = message.find("%p"); at != std::string::npos) message.replace(at, 2, c.prefix);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find(message), std::string::npos) << result.out;
  EXPECT_FALSE(file_exists(c.prefix + "_sym.scratch"));
  for (int i = test.files_written; i < 3; ++i) {
    const std::string name = c.prefix + "_sym_" + std::to_string(i) + ".scratch";
    if (std::filesystem::is_regular_file(name)) ADD_FAILURE() << name << " written";
  }
}

TEST(Program, FailuresLeaveNoMarker) {
  const FailureCase cases[] = {
      {"missing area file", [](const RunCase& c) { std::filesystem::remove(c.prefix + "_area_0.scratch"); },
       "cannot open %p_area_0.scratch for read\n", 0},
      {"missing partner",
       [](const RunCase& c) {
         TestMatrix m;
         m.add_row({{1, -1.0}}, -0.5, 1.0);
         m.add_row({}, -0.5, 1.0);
         write_case(c.prefix, m, {1, 0, 1});
       },
       "reciprocity error\n", 0},
      {"output file cannot be opened",
       [](const RunCase& c) { std::filesystem::create_directory(c.prefix + "_sym_1.scratch"); },
       "cannot open %p_sym_1.scratch for write\n", 1},
  };
  for (const FailureCase& test : cases) expect_failure_without_marker(test);
}

// A full device: the small file's bytes fail only when its buffer is flushed at closing.
TEST(Program, FullDeviceLeavesNoMarker) {
  expect_failure_without_marker(
      {"output device full",
       [](const RunCase& c) { std::filesystem::create_symlink("/dev/full", c.prefix + "_sym_2.scratch"); },
       "cannot write %p_sym_2.scratch: ", 2});
}

// A marker that cannot be written is retried every second until it can: standard output stays as
// in any run, and standard error says once what fails and why, and once that the marker is written.
TEST(Program, MarkerIsRetriedUntilItCanBeWritten) {
  struct Case {
    const char* what;
    std::function<void(const std::string& marker)> block;  // keeps the marker from being written
    std::string failure;  // the line said once; %m: the marker, %r: the system's reason
    std::string reason;   // this build's reason
  };
  const Case cases[] = {
      {"a folder at its name", [](const std::string& marker) { std::filesystem::create_directory(marker); },
       "ZOL2_SYMMETRIZATION: warning: cannot open the completion marker %m for write: %r; retrying every second until "
       "it can be written\n",
       "Is a directory"},
      {"a link to a full device", [](const std::string& marker) { std::filesystem::create_symlink("/dev/full", marker); },
       "ZOL2_SYMMETRIZATION: warning: cannot write the completion marker %m: %r; retrying every second until it can "
       "be written\n",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (windows_build && c.reason != "Is a directory") continue;  // Wine has no full device
    const RunCase run_case = make_case("marker", 0);
    const std::string marker = run_case.prefix + "_sym.scratch";
    c.block(marker);
    std::thread unblock([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      std::filesystem::remove(marker);
    });
    const RunResult result = run_program_apart(program, {run_case.prefix, "3", "1", "0"});
    unblock.join();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(read_file(marker), marker_bytes);
    EXPECT_EQ(mask_times(result.out), expected_run(run_case.dir, 3, 1).out) << "standard output as in any run";
    // The lines about writing the marker: the failure once, then the success, last.
    std::string about_marker;
    for (size_t at = 0; at < result.err.size();) {
      const size_t end = result.err.find('\n', at) + 1;
      const std::string line = result.err.substr(at, end - at);
      if (line.find("completion marker " + marker) != std::string::npos) about_marker += line;
      at = end;
    }
    std::string failure = c.failure;
    failure.replace(failure.find("%m"), 2, marker);
    const size_t written = about_marker.find("ZOL2_SYMMETRIZATION: the completion marker " + marker + " is written");
    ASSERT_NE(written, std::string::npos) << result.err;
    expect_explanation(about_marker.substr(0, written), failure, c.reason);
    EXPECT_TRUE(std::regex_match(about_marker.substr(written),
                                 std::regex(".* is written, after [1-9][0-9]* failed attempts?\n")))
        << about_marker;
    EXPECT_TRUE(result.err.ends_with(about_marker.substr(written))) << "the success is said last: " << result.err;
    std::filesystem::remove_all(run_case.dir);
  }
}

// Output that cannot be written is said on standard error at the start, before the computation,
// with the reason and what to do: the first such file, and how many more. The run goes on as
// before and ends as before; the check itself creates, opens and changes nothing.
TEST(Program, UnwritableOutputIsWarnedOfAtTheStart) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const RunCase&)> spoil;
    bool links;            // the case needs symbolic links (not under Wine)
    bool spoiled_input;    // file 0 is refused on reading: the run ends before anything is written
    std::string warning;   // %p: the prefix, %r: the system's reason; empty: no warning
    std::string reason;    // this build's reason
    std::string last_line; // the last line on standard output; %p: the prefix
  };
  const auto sym = [](const RunCase& c, int i) { return c.prefix + "_sym_" + std::to_string(i) + ".scratch"; };
  const std::string goes_on =
      "; the run goes on, but writes its files only after the computation, where this ends it with status 1: ";
  const std::string or_stop = " before then, or stop the run and start it with a prefix that can be written\n";
  const Case cases[] = {
      {"a folder at file 1's name", [&](const RunCase& c) { fs::create_directory(sym(c, 1)); }, false, false,
       "ZOL2_SYMMETRIZATION: warning: %p_sym_1.scratch cannot be written: %r" + goes_on +
           "remove or rename the folder at its name" + or_stop,
       "Is a directory", "cannot open %p_sym_1.scratch for write\n"},
      {"folders at files 0 and 2", [&](const RunCase& c) { fs::create_directory(sym(c, 0)); fs::create_directory(sym(c, 2)); },
       false, false,
       "ZOL2_SYMMETRIZATION: warning: %p_sym_0.scratch cannot be written: %r (nor can 1 more output file)" + goes_on +
           "remove or rename the folder at its name" + or_stop,
       "Is a directory", "cannot open %p_sym_0.scratch for write\n"},
      {"file 0 a link into a missing folder", [&](const RunCase& c) { fs::create_symlink(c.dir + "/missing/x", sym(c, 0)); },
       true, false,
       "ZOL2_SYMMETRIZATION: warning: %p_sym_0.scratch cannot be written: %r" + goes_on + "create the folder it goes into" +
           or_stop,
       "No such file or directory", "cannot open %p_sym_0.scratch for write\n"},
      {"file 2 a link below a file", [&](const RunCase& c) { fs::create_symlink(c.prefix + "_area_0.scratch/x", sym(c, 2)); },
       true, false,
       "ZOL2_SYMMETRIZATION: warning: %p_sym_2.scratch cannot be written: %r" + goes_on +
           "make its path lead through folders only" + or_stop,
       "Not a directory", "cannot open %p_sym_2.scratch for write\n"},
      {"file 1 a dangling link into an existing folder, which a run creates",
       [&](const RunCase& c) { fs::create_symlink(c.dir + "/target", sym(c, 1)); }, true, false, "", "",
       "Writing %p_sym_2.scratch...\n"},
      {"a folder at file 1's name, then an input refused",
       [&](const RunCase& c) {
         fs::create_directory(sym(c, 1));
         fs::create_symlink(c.dir + "/target", sym(c, 0));
         TestMatrix m;  // row 0's partner is missing: refused after the reading, before any writing
         m.add_row({{1, -1.0}}, -0.5, 1.0);
         m.add_row({}, -0.5, 1.0);
         write_case(c.prefix, m, {1, 0, 1});
       },
       true, true,
       "ZOL2_SYMMETRIZATION: warning: %p_sym_1.scratch cannot be written: %r" + goes_on +
           "remove or rename the folder at its name" + or_stop,
       "Is a directory", "reciprocity error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (windows_build && c.links) continue;  // Wine's links are not those of this system
    const RunCase run_case = make_case("unwritable", 3);
    c.spoil(run_case);
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(run_case.dir)) before.push_back(entry.path().string());
    const auto with_prefix = [&](std::string text) {
      for (size_t at = text.find("%p"); at != std::string::npos; at = text.find("%p")) text.replace(at, 2, run_case.prefix);
      return text;
    };
    const RunResult result = run_program_apart(program, {run_case.prefix, "3", "2", "0"});
    const bool fails = !c.warning.empty() || c.spoiled_input;
    EXPECT_EQ(result.status, fails ? 1 : 0) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with(with_prefix(c.last_line))) << result.out;
    const std::string warning = with_prefix(c.warning);
    if (warning.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      // The first line of standard error; the refusal at the end is explained as before.
      expect_explanation(result.err.substr(0, result.err.find('\n') + 1), warning, c.reason);
      const std::string last = with_prefix(c.last_line);
      EXPECT_NE(result.err.find("\nZOL2_SYMMETRIZATION: " + last.substr(0, last.size() - 1)), std::string::npos)
          << result.err;
    }
    if (c.spoiled_input) {
      std::vector<std::string> after;
      for (const auto& entry : fs::directory_iterator(run_case.dir)) after.push_back(entry.path().string());
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      EXPECT_EQ(after, before) << "a file was created";
      EXPECT_TRUE(fs::is_empty(run_case.prefix + "_sym_1.scratch"));
    }
    std::filesystem::remove_all(run_case.dir);
  }
}

// Said at once: before the program prints its first line, so before the computation.
TEST(Program, UnwritableOutputIsSaidBeforeAnythingElse) {
  const RunCase run_case = make_case("unwritable", 3);
  std::filesystem::create_directory(run_case.prefix + "_sym_2.scratch");
  const RunResult result = run_program(program, {run_case.prefix, "3", "1", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("ZOL2_SYMMETRIZATION: warning: " + run_case.prefix + "_sym_2.scratch cannot be written: "))
      << result.out;
  std::filesystem::remove_all(run_case.dir);
}

// ---- another build against this one ----------------------------------------------------------

// Replaces the host name of the affinity line by a placeholder.
std::string mask_host(const std::string& text) {
  static const std::regex node_line("(Compute Node +[0-9]+ \\( ).*( \\):  mask )");
  return std::regex_replace(text, node_line, "$1HOST$2");
}

// The symmetrized files and the marker under prefix, in this order; "(none)" for a missing file.
std::vector<std::string> outputs(const std::string& prefix, int32_t n_procs) {
  std::vector<std::string> files;
  for (int32_t i = 0; i <= n_procs; ++i) {
    const std::string name = prefix + (i < n_procs ? "_sym_" + std::to_string(i) : "_sym") + ".scratch";
    files.push_back(file_exists(name) ? read_file(name) : "(none)");
  }
  for (int32_t i = 0; i <= n_procs; ++i) {
    std::filesystem::remove(prefix + (i < n_procs ? "_sym_" + std::to_string(i) : "_sym") + ".scratch");
  }
  return files;
}

// Reports the first byte where two versions of output file i differ.
void expect_same_file(const std::string& expected, const std::string& actual, int32_t i) {
  if (expected == actual) return;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  ADD_FAILURE() << "output " << i << " differs from byte " << at << " on (sizes " << expected.size() << " and "
                << actual.size() << ")";
}

// A star: row 0 sees every other row, each of which sees row 0 alone. Row 0's record is larger
// than the 16 MiB buffer, so it is read and written in pieces.
TestMatrix star_matrix(int32_t others, double perturbation) {
  TestMatrix m;
  std::vector<std::pair<int32_t, double>> hub;
  for (int32_t j = 1; j <= others; ++j) hub.emplace_back(j, -(0.5 + (j % 97) / 97.0) * (1.0 + perturbation));
  double sum = 0.0;
  for (const auto& [j, v] : hub) sum += v;
  m.add_row(hub, 0.2 * sum, -1.2 * sum);
  for (int32_t j = 1; j <= others; ++j) {
    const double v = hub[j - 1].second / (1.0 + perturbation) * (1.0 - perturbation * ((j % 13) / 13.0));
    m.add_row({{0, v}}, 0.5 * v, -1.5 * v * (1.0 + perturbation * ((j % 7) / 7.0)));
  }
  return m;
}

// Another build of the program (the Windows build, under Wine) against this build on the same
// cases: the same status, the same files byte for byte, and the same console text apart from
// times, host name and line ends; each build ends its lines as its platform does.
TEST(CrossBuild, SameFilesAndConsoleTextAsThisBuild) {
  if (program.path == this_build.path) GTEST_SKIP() << "SYMMETRIZER_PROGRAM names no other build to compare with";
  struct Case {
    const char* what;
    std::function<TestMatrix()> matrix;
    std::vector<int32_t> split;            // rows per reciprocity file
    std::vector<std::string> numbers;      // n_threads, hyper_threading
    int32_t cut_bytes;                     // bytes cut off the last reciprocity file
    int status;
  };
  const Case cases[] = {
      {"4000 rows over four files, one empty", [] { return banded_matrix(4000, 10, 11, 0.02); }, {1500, 0, 1000, 1500},
       {"3", "1"}, 0, 0},
      {"a row larger than the buffer", [] { return star_matrix(1450000, 0.01); }, {1, 1450000}, {"2", "0"}, 0, 0},
      {"a reciprocity file cut short", [] { return banded_matrix(300, 4, 5, 0.02); }, {100, 200}, {"2", "0"}, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_folder("cross");
    const std::string prefix = dir + "/run1";
    write_case(prefix, c.matrix(), c.split);
    const int32_t n_procs = static_cast<int32_t>(c.split.size());
    if (c.cut_bytes > 0) {
      const std::string last = prefix + "_rcp_" + std::to_string(n_procs - 1) + ".scratch";
      std::filesystem::resize_file(last, std::filesystem::file_size(last) - c.cut_bytes);
    }
    const std::vector<std::string> args{prefix, std::to_string(n_procs), c.numbers[0], c.numbers[1]};

    const RunResult reference = run_program(this_build, args);
    const std::vector<std::string> reference_files = outputs(prefix, n_procs);
    const RunResult result = run_program(program, args);
    const std::vector<std::string> files = outputs(prefix, n_procs);

    EXPECT_EQ(reference.status, c.status) << reference.out;
    EXPECT_EQ(result.status, reference.status) << result.out;
    EXPECT_EQ(mask_host(mask_times(result.out)), mask_host(mask_times(reference.out)));
    EXPECT_EQ(result.raw, native_text(result.out)) << "line ends";
    EXPECT_EQ(reference.raw, reference.out) << "line ends of this build";
    for (int32_t i = 0; i <= n_procs; ++i) expect_same_file(reference_files[i], files[i], i);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace zol2sym::testing
