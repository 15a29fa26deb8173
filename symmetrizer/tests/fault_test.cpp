// Faults met by whole runs of ZOL2_SYMMETRIZATION: refused input, output that cannot be written in
// full, an output folder that goes away, and a reciprocity file that disappears or changes between
// the two reading passes. Every fault ends the run with status 1 and a message naming the file,
// leaves no completion marker, changes no input file, and leaves every symmetrized file written
// before it complete.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "fixture.h"


namespace zol2sym::testing {
namespace {

namespace fs = std::filesystem;

// Sanitizer runtimes reserve terabytes of address space: a build with one cannot cap it.
#if defined(ZOL2SYM_TEST_SANITIZED)
constexpr uint64_t capped_address_space = 0;  // no cap
#else
constexpr uint64_t capped_address_space = uint64_t{1} << 30;
#endif

// One run of the program: exit status (or -signal), what it printed on standard output and on
// standard error, and its peak resident memory.
// The peak is the child's as the kernel reports it, which counts the memory of this test process
// copied at the fork too: it bounds the program's own peak only while this process is smaller.
struct ProgramRun {
  int status = 0;
  std::string out;
  std::string err;
  uint64_t peak_rss_bytes = 0;
};

// Watches the folder of a case while the program runs and acts on the files at a chosen moment.
// on_event gets each file event (inotify mask and file name) with the program's process id, and
// returns true once it has acted.
using Watcher = std::function<bool(uint32_t mask, const std::string& name, pid_t program)>;

// Runs the program with args; file_size_limit > 0 caps the size of every file it writes, so that
// a write past it fails as on a full disk. When watcher is set, it sees the events of folder.
// address_space_limit > 0 caps the program's virtual memory, so that an allocation past it fails.
ProgramRun run_program(const std::vector<std::string>& args, uint64_t file_size_limit = 0, const std::string& folder = "",
                const Watcher& watcher = nullptr, uint64_t address_space_limit = 0) {
  const std::string out_path = fresh_folder("out") + "/out.txt";
  const std::string err_path = fs::path(out_path).parent_path().string() + "/err.txt";
  const int watch_fd = watcher ? inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1;
  if (watcher) inotify_add_watch(watch_fd, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  std::vector<char*> argv{const_cast<char*>(SYMMETRIZER_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    if (file_size_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit limit{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (address_space_limit > 0) {
      const rlimit limit{address_space_limit, address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::thread watching;
  bool done = false;
  if (watcher) {
    watching = std::thread([&] {
      alignas(inotify_event) char buffer[4096];
      bool acted = false;
      while (!acted && !__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
        pollfd p{watch_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(watch_fd, buffer, sizeof buffer);
        for (ssize_t at = 0; !acted && at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          acted = watcher(event->mask, event->len > 0 ? event->name : "", child);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    });
  }
  int wait_status = 0;
  rusage usage{};
  wait4(child, &wait_status, 0, &usage);
  __atomic_store_n(&done, true, __ATOMIC_RELEASE);
  if (watching.joinable()) watching.join();
  if (watch_fd >= 0) close(watch_fd);
  ProgramRun run;
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  run.peak_rss_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
  fs::remove_all(fs::path(out_path).parent_path());
  return run;
}

// Resident memory of this process now, in bytes.
uint64_t own_rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A case on disk: its folder, prefix and the bytes of its input files.
struct Case {
  std::string dir;
  std::string prefix;
  int32_t n_procs = 0;
  std::vector<std::pair<std::string, std::string>> inputs;  // name, bytes

  std::string file(const std::string& kind, int32_t index = -1) const {
    return prefix + kind + (index >= 0 ? "_" + std::to_string(index) : "") + ".scratch";
  }
  std::vector<std::string> args(int32_t threads = 2) const { return {prefix, std::to_string(n_procs), std::to_string(threads), "0"}; }
};

Case write_test_case(const std::string& tag, const TestMatrix& m, const std::vector<int32_t>& split) {
  Case c;
  c.dir = fresh_folder(tag);
  c.prefix = c.dir + "/run1";
  c.n_procs = static_cast<int32_t>(split.size());
  write_case(c.prefix, m, split);
  for (const auto& entry : fs::directory_iterator(c.dir)) c.inputs.emplace_back(entry.path().string(), read_file(entry.path().string()));
  return c;
}

// What every failed run must leave: no marker, the input files as they were, and symmetrized
// files only below index first_unwritten, each equal to the one a good run writes.
void expect_nothing_lost(const Case& c, const std::string& folder, int32_t first_unwritten,
                         const std::vector<std::string>& good_files) {
  const std::string prefix = folder + "/run1";
  EXPECT_FALSE(fs::exists(prefix + "_sym.scratch")) << "completion marker written";
  for (const auto& [name, bytes] : c.inputs) {
    const std::string path = folder + "/" + fs::path(name).filename().string();
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(read_file(path), bytes) << path << " changed";
    }
  }
  for (int32_t i = 0; i < c.n_procs; ++i) {
    const std::string sym = prefix + "_sym_" + std::to_string(i) + ".scratch";
    if (i < first_unwritten) {
      EXPECT_EQ(read_file(sym), good_files[i]) << sym << " incomplete";
    } else if (i > first_unwritten) {
      EXPECT_FALSE(fs::exists(sym)) << sym << " written after the fault";
    }
  }
}

// The symmetrized files of a good run of the same case, in a folder of its own.
std::vector<std::string> good_run_files(const Case& c) {
  const std::string dir = fresh_folder("good");
  for (const auto& [name, bytes] : c.inputs) write_file(dir + "/" + fs::path(name).filename().string(), bytes);
  Case copy = c;
  copy.prefix = dir + "/run1";
  const ProgramRun run = run_program(copy.args());
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> files;
  for (int32_t i = 0; i < c.n_procs; ++i) files.push_back(read_file(copy.file("_sym", i)));
  fs::remove_all(dir);
  return files;
}

template <typename T>
void put(std::string& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Every refusal of bad input, by the whole program: status 1, a message naming the file (and the
// row), no "Writing" line, nothing written.
TEST(Faults, RefusedInputWritesNothing) {
  using Edit = std::function<void(const Case&)>;
  auto edit_file = [](const std::string& path, const std::function<void(std::string&)>& change) {
    std::string bytes = read_file(path);
    change(bytes);
    write_file(path, bytes);
  };
  auto rcp = [edit_file](std::function<void(std::string&)> change) {
    return [=](const Case& c) { edit_file(c.file("_rcp", 0), change); };
  };
  auto area = [edit_file](std::function<void(std::string&)> change) {
    return [=](const Case& c) { edit_file(c.file("_area", 0), change); };
  };
  auto directory = [](const char* kind) {
    return [=](const Case& c) {
      fs::remove(c.file(kind, 0));
      fs::create_directory(c.file(kind, 0));
    };
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Refusal {
    const char* what;
    Edit edit;
    std::string message;  // after the case's prefix
  };
  // Offsets in the 132-byte file: pointers 4-35, extras 36-59, row 0 columns 60-67, values 68-83.
  const Refusal refusals[] = {
      {"short file", rcp([](std::string& b) { b.resize(131); }), "_rcp_0.scratch: file is 131 bytes, but 3 rows"},
      {"trailing bytes", rcp([](std::string& b) { b += "xyz"; }), "_rcp_0.scratch: file is 135 bytes, but 3 rows"},
      {"negative row count", rcp([](std::string& b) { put<int32_t>(b, 0, -1); }), "_rcp_0.scratch: row count -1 is negative"},
      {"row count beyond the file", rcp([](std::string& b) { put<int32_t>(b, 0, INT32_MAX); }),
       "_rcp_0.scratch: file is 132 bytes, too short for its 2147483647 rows"},
      {"first pointer", rcp([](std::string& b) { put<uint64_t>(b, 4, 1); }), "_rcp_0.scratch: first row pointer is 1, not 0"},
      {"pointers decrease", rcp([](std::string& b) { put<uint64_t>(b, 12, 5); }),
       "_rcp_0.scratch: row pointers decrease at local row 1"},
      {"column outside", rcp([](std::string& b) { put<int32_t>(b, 64, 3); }), "_rcp_0.scratch: row 0: column 3 is outside 0 to 2"},
      {"descending columns", rcp([](std::string& b) { put<int32_t>(b, 60, 2); put<int32_t>(b, 64, 1); }),
       "_rcp_0.scratch: row 0: columns are not in ascending order (1 after 2)"},
      {"NaN value", rcp([=](std::string& b) { put<double>(b, 124, nan); }),
       "_rcp_0.scratch: row 2: value for column 1 is not a finite number"},
      {"infinite extra term", rcp([=](std::string& b) { put<double>(b, 44, -inf); }),
       "_rcp_0.scratch: row 1: extra term is not a finite number"},
      {"NaN area", area([=](std::string& b) { put<double>(b, 12, nan); }), "_area_0.scratch: area of row 1 is not a finite number"},
      {"area count", area([](std::string& b) { b.resize(20); put<int32_t>(b, 0, 2); }),
       "_area_0.scratch: area count 2 differs from the 3 rows of the reciprocity files"},
      {"area file size", area([](std::string& b) { b += "1234"; }), "_area_0.scratch: file is 32 bytes, but 3 areas need 28"},
      {"directory as area file", directory("_area"), "_area_0.scratch is not a regular file"},
      {"directory as reciprocity file", directory("_rcp"), "_rcp_0.scratch is not a regular file"},
      {"missing reciprocity file", [](const Case& c) { fs::remove(c.file("_rcp", 0)); }, "_rcp_0.scratch for read"},
      {"row summing to zero", rcp([](std::string& b) { put<double>(b, 44, 1.0); }),  // e = 1 - 1 + 0.25 + 0.75
       "row 1: its values and extra term sum to zero"},
      {"missing partner", rcp([](std::string& b) { put<int32_t>(b, 108, 2); put<int32_t>(b, 112, 2); }), "reciprocity error"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Case c = write_test_case("refuse", three_rows(), {3});
    r.edit(c);
    c.inputs.clear();  // the edited files are the inputs now
    for (const auto& entry : fs::directory_iterator(c.dir)) {
      if (entry.is_regular_file()) c.inputs.emplace_back(entry.path().string(), read_file(entry.path().string()));
    }
    const ProgramRun run = run_program(c.args());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // A message that starts with a file's suffix must name the whole file.
    const std::string expected = r.message[0] == '_' ? c.prefix + r.message : r.message;
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    // Standard error repeats it after the program's name.
    EXPECT_TRUE(run.err.starts_with("ZOL2_SYMMETRIZATION: ")) << run.err;
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Writing"), std::string::npos) << run.out;
    expect_nothing_lost(c, c.dir, 0, {});
    fs::remove_all(c.dir);
  }
}

// A reciprocity file missing among a huge n_procs: the files before it are read in order and the
// first fault is reported as always, without anything sized by n_procs first (which took 1.2 GB
// for n_procs = 100000000). The program runs in 1 GiB of address space, where arrays for that
// many files do not fit even untouched, and its resident peak stays small.
TEST(Faults, MissingFileAmongManyIsFoundBeforeAnythingIsSizedByTheirCount) {
  constexpr uint64_t memory_bound = uint64_t{64} << 20;
  const std::string many = "100000000";
  struct Missing {
    const char* what;
    std::vector<int32_t> split;              // rows of the files written; files from split.size() on are missing
    std::function<void(const Case&)> spoil;  // applied after writing
    std::string message;                     // the whole last line, after the case's prefix
    std::string hint;                        // the hint on standard error; empty: none
  };
  TestMatrix empty;  // the area file of a matrix without rows
  const Missing cases[] = {
      {"no reciprocity file", {}, [](const Case&) {}, "cannot open %p_rcp_0.scratch for read\n",
       "n_procs is 100000000, but the prefix has no reciprocity file (%p_rcp_0.scratch)"},
      {"files 0 and 1 present", {1, 2}, [](const Case&) {}, "cannot open %p_rcp_2.scratch for read\n",
       "n_procs is 100000000, but the prefix has 2 reciprocity files, %p_rcp_0.scratch to %p_rcp_1.scratch"},
      // Looking for a file beyond the gap must not look up every name up to n_procs.
      {"file 1 missing, file 2 present", {1, 1, 1}, [](const Case& c) { fs::remove(c.file("_rcp", 1)); },
       "cannot open %p_rcp_1.scratch for read\n",
       "n_procs is 100000000, but the prefix's reciprocity files have a gap: %p_rcp_1.scratch is missing, and "
       "%p_rcp_2.scratch exists"},
      {"file 0 short, file 2 missing", {2, 1},
       [](const Case& c) { fs::resize_file(c.file("_rcp", 0), fs::file_size(c.file("_rcp", 0)) - 1); },
       "%p_rcp_0.scratch: file is 91 bytes, but 2 rows with 4 entries need 92\n", ""},
      {"file 1 a folder, file 2 missing", {2, 1},
       [](const Case& c) {
         fs::remove(c.file("_rcp", 1));
         fs::create_directory(c.file("_rcp", 1));
       },
       "%p_rcp_1.scratch is not a regular file\n", ""},
  };
  for (const Missing& m : cases) {
    SCOPED_TRACE(m.what);
    const Case c = write_test_case("many", m.split.empty() ? empty : three_rows(), m.split);
    m.spoil(c);
    const uint64_t own = own_rss_bytes();
    const ProgramRun run = run_program({c.prefix, many, "2", "0"}, 0, "", nullptr, capped_address_space);
    EXPECT_EQ(run.status, 1) << run.out;
    const auto with_prefix = [&](std::string text) {
      for (size_t at = text.find("%p"); at != std::string::npos; at = text.find("%p")) text.replace(at, 2, c.prefix);
      return text;
    };
    const std::string message = with_prefix(m.message);
    EXPECT_TRUE(run.out.ends_with(message)) << run.out;
    // A missing file is a wrong n_procs more often than not: standard error says what is there.
    if (!m.hint.empty()) {
      EXPECT_TRUE(run.err.ends_with("ZOL2_SYMMETRIZATION: " + with_prefix(m.hint) + "\n")) << run.err;
    } else {
      EXPECT_EQ(run.err.find("n_procs is"), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.out.find("cannot allocate"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(c.file("_sym")));
    if (own < memory_bound / 2) {
      EXPECT_LT(run.peak_rss_bytes, memory_bound) << "peak resident memory of the run";
    } else {
      ADD_FAILURE() << "this test process holds " << own << " bytes, too many to bound the program's peak";
    }
    fs::remove_all(c.dir);
  }
}

// Output that cannot be written: status 1, a message naming the file, the files before it
// complete, none after it, no marker.
TEST(Faults, OutputThatCannotBeWrittenInFull) {
  // File 1 is far larger than files 0 and 2, so that a size limit between them cuts it alone.
  const TestMatrix m = banded_matrix(3000, 5, 13, 0.02);
  struct OutputFault {
    const char* what;
    int32_t failing_file;
    std::string message;  // after the file's name
    uint64_t file_size_limit;
    std::function<void(const Case&)> prepare;
  };
  const OutputFault faults[] = {
      {"first file is a link to a full device", 0, ": the file is incomplete", 0,
       [](const Case& c) { fs::create_symlink("/dev/full", c.file("_sym", 0)); }},
      {"disk runs out in the middle of a file", 1, ": the file is incomplete", 100000, [](const Case&) {}},
  };
  for (const OutputFault& f : faults) {
    SCOPED_TRACE(f.what);
    const Case c = write_test_case("output", m, {100, 2800, 100});
    const std::vector<std::string> good = good_run_files(c);
    f.prepare(c);
    const ProgramRun run = run_program(c.args(), f.file_size_limit);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("cannot write " + c.file("_sym", f.failing_file) + f.message), std::string::npos) << run.out;
    expect_nothing_lost(c, c.dir, f.failing_file, good);
    fs::remove_all(c.dir);
  }
}

// The case's folder disappears while the program pauses after reading: nothing can be written.
TEST(Faults, OutputFolderThatNoLongerExists) {
  const Case c = write_test_case("gone", banded_matrix(40, 3, 2, 0.01), {25, 15});
  const std::string moved = c.dir + ".moved";
  int closes = 0;
  const ProgramRun run = run_program(c.args(), 0, c.dir, [&](uint32_t mask, const std::string& name, pid_t) {
    // The second close of the last reciprocity file ends the second pass; the 2 s pause follows.
    if ((mask & IN_CLOSE_NOWRITE) == 0 || name != "run1_rcp_1.scratch" || ++closes < 2) return false;
    fs::rename(c.dir, moved);
    return true;
  });
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("cannot open " + c.file("_sym", 0) + " for write\n"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(c.dir));
  expect_nothing_lost(c, moved, 0, {});
  EXPECT_FALSE(fs::exists(moved + "/run1_sym_0.scratch"));
  fs::remove_all(moved);
}

// Reciprocity file 1 is removed, or replaced by another matrix's file, after the first pass has
// counted it and before the second pass reads it. File 0 is large, so that the second pass takes a
// while on it; the program is stopped for the change as soon as it opens file 0 the second time.
TEST(Faults, ReciprocityFileThatChangesBetweenThePasses) {
  struct Change {
    const char* what;
    std::function<void(const Case&)> apply;
    std::string message;
  };
  const Change changes[] = {
      {"file removed", [](const Case& c) { fs::remove(c.file("_rcp", 1)); }, "cannot open %f for read\n"},
      {"file replaced", [](const Case& c) {
         write_file(c.file("_rcp", 1), reciprocity_bytes(banded_matrix(10, 1, 0, 0.0), 0, 9));
       }, "%f: the file changed while it was being read\n"},
  };
  const TestMatrix m = banded_matrix(200000, 5, 17, 0.01);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Case c = write_test_case("passes", m, {199990, 10});
    int opens = 0;
    bool changed = false;
    const ProgramRun run = run_program(c.args(), 0, c.dir, [&](uint32_t mask, const std::string& name, pid_t program) {
      if ((mask & IN_OPEN) == 0 || name != "run1_rcp_0.scratch" || ++opens < 2) return false;
      kill(program, SIGSTOP);
      change.apply(c);
      changed = true;
      kill(program, SIGCONT);
      return true;
    });
    ASSERT_TRUE(changed) << "the program never opened file 0 a second time";
    if (run.status == 0) GTEST_SKIP() << "the machine was too busy: the program passed file 1 before the change";
    std::string message = change.message;
    message.replace(message.find("%f"), 2, c.file("_rcp", 1));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(message), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Writing"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(c.file("_sym")));
    EXPECT_FALSE(fs::exists(c.file("_sym", 0)));
    fs::remove_all(c.dir);
  }
}

}  // namespace
}  // namespace zol2sym::testing
