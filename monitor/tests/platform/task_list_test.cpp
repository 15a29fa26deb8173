// The process lister of the POSIX layer, on a small fake process table (JOBMONITOR_PROC_ROOT).
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace jobmonitor::test {
namespace {

using namespace std::string_literals;

constexpr const char* header =
    "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\",\"Status\",\"User Name\",\"CPU Time\","
    "\"Window Title\"\n";
constexpr const char* info_line = "INFO: No tasks are running which match the specified criteria.\n";

// One process of a fake table. Empty optional texts leave their line or file out.
struct FakeProcess {
  std::string entry;         // name in the table (normally the PID)
  std::string cmdline;       // raw command line, NUL-separated; "" = empty file
  std::string comm;          // command name of stat
  char state = 'S';          // stat state letter
  int session = 1;           // stat field 6
  int tty = 0;               // stat field 7
  unsigned long long cpu_s = 0;      // utime + stime in whole seconds
  unsigned long long extra_ticks = 0;  // ticks beyond the whole seconds (fractions are dropped)
  long long uid = 0;         // real uid; -1 leaves the Uid line out
  long long rss_kib = -1;    // VmRSS; -1 leaves the line out (kernel thread, zombie)
  bool has_cmdline = true;
  bool has_stat = true;
  bool has_status = true;
};

// Writes process p into the table at root, with files laid out as in /proc.
void add_process(const std::string& root, const FakeProcess& p) {
  std::string dir = root + "/" + p.entry;
  mkdir(dir.c_str(), 0755);
  unsigned long long tck = static_cast<unsigned long long>(sysconf(_SC_CLK_TCK));
  unsigned long long ticks = p.cpu_s * tck + p.extra_ticks;
  unsigned long long utime = ticks * 2 / 3;
  unsigned long long stime = ticks - utime;
  if (p.has_cmdline) write_file(dir + "/cmdline", p.cmdline);
  if (p.has_stat) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s (%s) %c 1 %d %d %d -1 4194560 5000000000 0 12 0 %llu %llu 0 0 20 0 1 0 12345 1000000 250\n",
                  p.entry.c_str(), p.comm.c_str(), p.state, p.session, p.session, p.tty, utime, stime);
    write_file(dir + "/stat", line);
  }
  if (p.has_status) {
    std::string text = "Name:\t" + p.comm + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" + p.entry + "\n";
    if (p.uid >= 0) {
      std::string u = std::to_string(p.uid);
      text += "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\nGid:\t0\t0\t0\t0\n";
    }
    text += "VmPeak:\t 9999999 kB\n";
    if (p.rss_kib >= 0) text += "VmRSS:\t " + std::to_string(p.rss_kib) + " kB\n";
    text += "Threads:\t1\n";
    write_file(dir + "/status", text);
  }
}

// The table every listing test reads: solver processes named in every way a node shows them,
// look-alikes that must not match, and entries that vanished while being read.
std::vector<FakeProcess> node_table() {
  return {
      {.entry = "1", .cmdline = "/sbin/init\0splash\0"s, .comm = "systemd", .rss_kib = 12000},
      {.entry = "99", .cmdline = "C:\\Program Files\\Corvane\\ZOL2.exe\0-np\0" "4\0"s, .comm = "ZOL2.exe",
       .session = 99, .tty = 34816, .cpu_s = 7, .uid = 4000123, .rss_kib = 980},
      {.entry = "812", .cmdline = "/opt/x/ZOL2\0case.dat\0"s, .comm = "ZOL2", .state = 'R', .session = 700,
       .cpu_s = 754, .extra_ticks = 90, .rss_kib = 1234567},
      {.entry = "10", .cmdline = "/usr/bin/ZOL2.EXE\0"s, .comm = "ZOL2.EXE", .state = 'D', .session = 10,
       .cpu_s = 3599, .rss_kib = 1000000000},
      // Ended processes: the Windows task list never shows them, whatever their name.
      {.entry = "2000", .cmdline = "", .comm = "ZOL2", .state = 'Z', .session = 700},
      {.entry = "2001", .cmdline = "", .comm = "ZOL2.exe", .state = 'Z', .session = 700},
      {.entry = "2002", .cmdline = "ZOL2.exe\0"s, .comm = "ZOL2.exe", .state = 'X', .rss_kib = 1},
      // argv[0] longer than one read of the command line: its base name still counts.
      {.entry = "2500", .cmdline = "/" + std::string(5000, 'd') + "/ZOL2.exe\0-np\0"s, .comm = "ZOL2.exe",
       .session = 2500, .cpu_s = 2, .rss_kib = 7},
      {.entry = "2501", .cmdline = "/x/" + std::string(300, 'Z') + "\0"s, .comm = "ZZZZZZZZZZZZZZZ", .rss_kib = 1},
      {.entry = "3000", .cmdline = "ZOL2_SYMMETRIZATION\0" "a.dat\0"s, .comm = "ZOL2_SYMMETRIZA",
       .session = 3000, .cpu_s = 61, .rss_kib = 52000},
      {.entry = "3001", .cmdline = "", .comm = "ZOL2_SYMMETRIZA", .rss_kib = 1},
      // A comm with spaces and ')' that reads like the fields after it.
      {.entry = "4000", .cmdline = "/usr/local/bin/zol2\0"s, .comm = "a) R 1 2 3 4 (b", .state = 'T',
       .session = 4000, .cpu_s = 123 * 3600 + 4 * 60 + 5, .rss_kib = 999},
      {.entry = "4001", .cmdline = "/opt/x/ZOL2.exe.bak\0"s, .comm = "ZOL2.exe.bak", .rss_kib = 1},
      {.entry = "4002", .cmdline = "/opt/ZOL2/bin/solver\0"s, .comm = "solver", .rss_kib = 1},
      {.entry = "4003", .cmdline = "sleep\0" "60\0"s, .comm = "ZOL2", .rss_kib = 1},  // comm alone never matches
      {.entry = "4004", .cmdline = "ZOL2\0"s, .comm = "ZOL2", .rss_kib = 1, .has_stat = false},
      {.entry = "4005", .cmdline = "ZOL2.exe\0"s, .comm = "ZOL2.exe", .rss_kib = 1, .has_status = false},
      {.entry = "4006", .cmdline = "", .comm = "ZOL2", .has_cmdline = false, .has_stat = false, .has_status = false},
      {.entry = "12a", .cmdline = "ZOL2\0"s, .comm = "ZOL2", .rss_kib = 1},
      {.entry = "self", .cmdline = "ZOL2\0"s, .comm = "ZOL2", .rss_kib = 1},
  };
}

class TaskListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    root = scratch.at("proc");
    mkdir(root.c_str(), 0755);
    for (const FakeProcess& p : node_table()) add_process(root, p);
    write_file(root + "/uptime", "12345.67 2345.67\n");
    setenv("JOBMONITOR_PROC_ROOT", root.c_str(), 1);
    listing = scratch.at("tasklist_10.0.0.1.txt");
  }
  void TearDown() override { unsetenv("JOBMONITOR_PROC_ROOT"); }

  // Lists filter into the listing file and returns its content.
  std::string list(const char* filter) {
    platform::produce_task_list("", filter, listing.c_str());
    return read_file(listing);
  }

  ScratchFolder scratch;
  std::string root;
  std::string listing;
};

TEST_F(TaskListTest, SolverListingIsTheVerboseCsvInPidOrder) {
  std::string expected = std::string(header) +
      "\"ZOL2.EXE\",\"10\",\"Services\",\"10\",\"1,000,000,000 K\",\"Running\",\"root\",\"0:59:59\",\"N/A\"\n"
      "\"ZOL2.exe\",\"99\",\"Console\",\"99\",\"980 K\",\"Running\",\"4000123\",\"0:00:07\",\"N/A\"\n"
      "\"ZOL2\",\"812\",\"Services\",\"700\",\"1,234,567 K\",\"Running\",\"root\",\"0:12:34\",\"N/A\"\n"
      "\"ZOL2.exe\",\"2500\",\"Services\",\"2500\",\"7 K\",\"Running\",\"root\",\"0:00:02\",\"N/A\"\n"
      "\"zol2\",\"4000\",\"Services\",\"4000\",\"999 K\",\"Not Responding\",\"root\",\"123:04:05\",\"N/A\"\n";
  EXPECT_EQ(list("ZOL2.exe"), expected);
}

TEST_F(TaskListTest, SymmetrizerMatchesByArgv0NeverByItsCutComm) {
  std::string expected = std::string(header) +
      "\"ZOL2_SYMMETRIZATION\",\"3000\",\"Services\",\"3000\",\"52,000 K\",\"Running\",\"root\",\"0:01:01\","
      "\"N/A\"\n";
  EXPECT_EQ(list("ZOL2_SYMMETRIZATION.exe"), expected);
}

TEST_F(TaskListTest, NoMatchGivesTheInfoLineOnly) {
  EXPECT_EQ(list("NoSuchSolver.exe"), info_line);
  EXPECT_EQ(list(""), info_line);
}

// Returns the PIDs (second column) of a listing, separated by spaces.
std::string listed_pids(const std::string& text) {
  std::string pids;
  size_t at = text.find('\n');
  while (at != std::string::npos && at + 1 < text.size()) {
    size_t first = text.find("\",\"", at) + 3;
    size_t last = text.find('"', first);
    pids += (pids.empty() ? "" : " ") + text.substr(first, last - first);
    at = text.find('\n', at + 1);
  }
  return pids;
}

TEST_F(TaskListTest, FilterMatchingRules) {
  struct Case {
    std::string filter;
    const char* pids;
  };
  const Case cases[] = {
      {"ZOL2.exe", "10 99 812 2500 4000"},
      {"zol2.EXE", "10 99 812 2500 4000"},  // case never matters
      {"ZOL2", "812 4000"},                 // a filter without the ending does not match ZOL2.exe
      {std::string(300, 'Z'), ""},          // a base name too long for any image name
      {"ZOL2_SYMMETRIZATION.exe", "3000"},  // the cut comm of 3001 is not the symmetrizer's name
      {"ZOL2_SYMMETRIZA", "3001"},
      {"ZOL2.exe.bak", "4001"},
      {"solver", "4002"},
      {"init.exe", "1"},
      {"systemd.exe", ""},  // argv[0] is there, so the comm is not looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(listed_pids(list(c.filter.c_str())), c.pids);
  }
}

TEST_F(TaskListTest, CpuTimeGrowsBetweenSamples) {
  EXPECT_NE(list("ZOL2.exe").find("\"812\",\"Services\",\"700\",\"1,234,567 K\",\"Running\",\"root\",\"0:12:34\""),
            std::string::npos);
  add_process(root, {.entry = "812", .cmdline = "/opt/x/ZOL2\0"s, .comm = "ZOL2", .state = 'R', .session = 700,
                     .cpu_s = 36000, .rss_kib = 1234568});
  EXPECT_NE(list("ZOL2.exe").find("\"812\",\"Services\",\"700\",\"1,234,568 K\",\"Running\",\"root\",\"10:00:00\""),
            std::string::npos);
}

// Values that would break the reader's naive split are made harmless, and long names are cut.
TEST_F(TaskListTest, ValuesNeverBreakTheCsvLine) {
  add_process(root, {.entry = "7000", .cmdline = "/x/we,ird\"na\nme\0"s, .comm = "weird", .rss_kib = 5});
  add_process(root, {.entry = "7001", .cmdline = "/x/A123456789B123456789C123456789D123456789.exe\0"s,
                     .comm = "A123456789B1234", .rss_kib = 5});
  EXPECT_EQ(list("we,ird\"na\nme"), std::string(header) +
                "\"we_ird_na_me\",\"7000\",\"Services\",\"1\",\"5 K\",\"Running\",\"root\",\"0:00:00\",\"N/A\"\n");
  EXPECT_EQ(list("a123456789b123456789c123456789d123456789.exe"),
            std::string(header) + "\"A123456789B123456789C123456789D\",\"7001\",\"Services\",\"1\",\"5 K\","
                                  "\"Running\",\"root\",\"0:00:00\",\"N/A\"\n");
}

TEST_F(TaskListTest, PlantedLinkAtTheListingIsNotFollowed) {
  std::string victim = scratch.at("victim.txt");
  write_file(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), listing.c_str()), 0);
  EXPECT_EQ(first_line(list("ZOL2_SYMMETRIZATION.exe")), first_line(header));
  EXPECT_EQ(read_file(victim), "precious\n");
  struct stat st{};
  ASSERT_EQ(lstat(listing.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A listing that cannot be made leaves no file and says so, with the reason in errno.
TEST_F(TaskListTest, ListingThatCannotBeMadeLeavesNoFileAndSaysWhy) {
  EXPECT_EQ(first_line(list("ZOL2.exe")), first_line(header));  // an earlier sample's listing
  setenv("JOBMONITOR_PROC_ROOT", scratch.at("no-such-table").c_str(), 1);
  errno = 0;
  EXPECT_EQ(platform::produce_task_list("", "ZOL2.exe", listing.c_str()), platform::Listing::source_failed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file(listing), "<missing>");

  std::string nowhere = scratch.at("no-such-folder/tasklist_x.txt");
  errno = 0;
  EXPECT_EQ(platform::produce_task_list("", "ZOL2.exe", nowhere.c_str()), platform::Listing::output_failed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file(nowhere), "<missing>");
}

// Clearing an old output removes a file or a link, never a folder standing at its name.
TEST(RemoveFile, RemovesFilesAndLinksButNeverAFolder) {
  ScratchFolder scratch;
  const std::string file = scratch.at("tasklist_a.txt");
  const std::string link = scratch.at("tasklist_b.txt");
  const std::string folder = scratch.at("tasklist_c.txt");
  const std::string target = scratch.at("target.txt");
  write_file(file, "old\n");
  write_file(target, "kept\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_TRUE(platform::remove_file(file.c_str()));
  EXPECT_TRUE(platform::remove_file(link.c_str()));
  EXPECT_TRUE(platform::remove_file(scratch.at("never-there.txt").c_str()));
  errno = 0;
  EXPECT_FALSE(platform::remove_file(folder.c_str()));
  EXPECT_EQ(errno, EISDIR);
  struct stat st{};
  EXPECT_NE(lstat(file.c_str(), &st), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(read_file(target), "kept\n");
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The real process table lists this test under its own name.
TEST(TaskListRealTable, ListsThisProcess) {
  unsetenv("JOBMONITOR_PROC_ROOT");
  ScratchFolder scratch;
  std::string listing = scratch.at("tasklist_self.txt");
  std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  platform::produce_task_list("", (self + ".exe").c_str(), listing.c_str());
  std::string text = read_file(listing);
  EXPECT_EQ(first_line(text), first_line(header));
  std::string pid = "\"" + std::to_string(getpid()) + "\"";
  EXPECT_NE(text.find("\"" + self + "\"," + pid), std::string::npos) << text;
}

}  // namespace
}  // namespace jobmonitor::test
