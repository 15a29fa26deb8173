// tools/jobmonitor-fake-table, the stand-in solver of a dry run, read by the monitor's own
// process-table lister: the processes it writes are listed as the solver's, their CPU time grows,
// and they leave the table when the stand-in ends. Wrong arguments are refused with status 1.
#include "platform.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;     // exit status of the script
  std::string errors;  // its standard error
};

// Runs the script with arguments, standard error kept (no shell between); runner, when given, is
// a command line that starts the script (another user's, say).
Outcome run_script(const std::vector<std::string>& arguments, const std::vector<std::string>& runner = {}) {
  std::string errors_path = (fs::temp_directory_path() / ("fake_table_err." + std::to_string(getpid()))).string();
  pid_t child = fork();
  if (child == 0) {
    std::freopen(errors_path.c_str(), "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    for (const auto& r : runner) argv.push_back(const_cast<char*>(r.c_str()));
    argv.push_back(const_cast<char*>(FAKE_TABLE_SCRIPT));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(errors_path);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(errors_path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Row {
  std::string image;
  int pid = 0;
  int cpu_seconds = 0;
};

// The listing of the solver's processes in the table at root, as the monitor writes it.
std::vector<Row> list_solver(const fs::path& root, const fs::path& scratch) {
  setenv("JOBMONITOR_PROC_ROOT", root.c_str(), 1);
  fs::path out = scratch / "tasklist.txt";
  EXPECT_EQ(jobmonitor::platform::produce_task_list(nullptr, "ZOL2.exe", out.c_str()),
            jobmonitor::platform::Listing::written);
  std::vector<Row> rows;
  std::istringstream lines(read_text(out));
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) {
      if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
      fields.push_back(field);
    }
    if (fields.size() < 9) continue;  // the memory field's separators split it too: CPU Time is second from last
    int h = 0, m = 0, s = 0;
    std::sscanf(fields[fields.size() - 2].c_str(), "%d:%d:%d", &h, &m, &s);
    rows.push_back({fields[0], std::atoi(fields[1].c_str()), h * 3600 + m * 60 + s});
  }
  return rows;
}

// The process id the script names in "runs as process N".
pid_t background_pid(const std::string& errors) {
  auto at = errors.find("runs as process ");
  return at == std::string::npos ? -1 : std::atoi(errors.c_str() + at + 16);
}

class FakeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("fake_table_test." + std::to_string(getpid()));
    fs::remove_all(folder);
  }
  void TearDown() override {
    if (solver > 0) kill(solver, SIGKILL);  // the stand-in this test started
    fs::remove_all(folder);
  }
  fs::path folder;
  pid_t solver = -1;
};

TEST_F(FakeTable, IsListedAsTheSolverGrowsAndEnds) {
  Outcome o = run_script({"-p", "3", "-c", "4", "-l", "50", "-t", "60", folder.string(), "n1", "n2"});
  ASSERT_EQ(o.status, 0) << o.errors;
  solver = background_pid(o.errors);
  ASSERT_GT(solver, 0) << o.errors;
  EXPECT_EQ(read_text(folder / "nodes.txt"), "n1 3\nn2 3\n");

  std::vector<Row> first = list_solver(folder / "n2", folder);
  ASSERT_EQ(first.size(), 3u);
  for (size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k].image, "ZOL2");
    EXPECT_EQ(first[k].pid, 2001 + static_cast<int>(k));
  }
  // 50 % of 4 cores: two CPU seconds a second. Wait until the listing shows growth.
  std::vector<Row> later;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    later = list_solver(folder / "n2", folder);
    if (later.size() == 3 && later[0].cpu_seconds > first[0].cpu_seconds) break;
  }
  ASSERT_EQ(later.size(), 3u);
  EXPECT_GT(later[0].cpu_seconds, first[0].cpu_seconds) << "CPU time did not grow in 10 s";

  // SIGTERM ends the stand-in early and takes its processes out of the tables.
  ASSERT_EQ(kill(solver, SIGTERM), 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = list_solver(folder / "n1", folder).empty() && list_solver(folder / "n2", folder).empty();
  }
  EXPECT_TRUE(gone) << "the processes stayed in the tables after SIGTERM";
  solver = -1;
}

// -w: the process's thread waits for a core at its share of the cores, read as the monitor reads
// a real table's schedstat; -m: the node's meminfo. 50 % of 4 cores busy and 25 % of them
// waiting: the wait grows at half the rate of the CPU time.
TEST_F(FakeTable, WaitsForACoreAndGivesTheNodesMemory) {
  Outcome o = run_script({"-p", "1", "-c", "4", "-l", "50", "-w", "25", "-m", "1048576", "-t", "60", folder.string(),
                          "n1"});
  ASSERT_EQ(o.status, 0) << o.errors;
  solver = background_pid(o.errors);
  ASSERT_GT(solver, 0) << o.errors;
  setenv("JOBMONITOR_PROC_ROOT", (folder / "n1").c_str(), 1);
  EXPECT_EQ(jobmonitor::platform::node_memory_kib(), 1048576);
  auto detail = [&] {
    jobmonitor::platform::ProcessDetail d{};
    d.wait_seconds = -2.0;
    list_solver(folder / "n1", folder);
    EXPECT_TRUE(jobmonitor::platform::listed_process_detail(1001, d));
    return d;
  };
  // The tool rewrites stat and schedstat one after the other every 0.5 s: a listing between the
  // two would pair one update's CPU time with another's wait. Two listings in a row that agree
  // read one update whole.
  auto steady_detail = [&] {
    jobmonitor::platform::ProcessDetail d = detail();
    for (int i = 0; i < 50; ++i) {
      jobmonitor::platform::ProcessDetail again = detail();
      if (again.cpu_seconds == d.cpu_seconds && again.wait_seconds == d.wait_seconds) break;
      d = again;
    }
    return d;
  };
  jobmonitor::platform::ProcessDetail first = steady_detail();
  EXPECT_GE(first.wait_seconds, 0.0);
  jobmonitor::platform::ProcessDetail later = first;
  for (int i = 0; i < 100 && later.cpu_seconds - first.cpu_seconds < 3.0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    later = steady_detail();
  }
  double cpu = later.cpu_seconds - first.cpu_seconds;
  ASSERT_GE(cpu, 3.0) << "CPU time did not grow in 10 s";
  EXPECT_NEAR((later.wait_seconds - first.wait_seconds) / cpu, 0.5, 0.05);
  unsetenv("JOBMONITOR_PROC_ROOT");
  ASSERT_EQ(kill(solver, SIGTERM), 0);
  waitpid(solver, nullptr, 0);
  solver = -1;
}

TEST_F(FakeTable, InTheForegroundRunsItsTimeAndLeavesNoProcess) {
  Outcome o = run_script({"-f", "-t", "1", folder.string(), "10.0.0.1"});
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_NE(o.errors.find("the stand-in solver has ended"), std::string::npos) << o.errors;
  EXPECT_EQ(read_text(folder / "nodes.txt"), "10.0.0.1 2\n");
  EXPECT_TRUE(list_solver(folder / "10.0.0.1", folder).empty());
}

TEST_F(FakeTable, RefusesWhatTheMonitorCannotTake) {
  std::vector<std::string> hundred_and_one = {folder.string()};
  for (int i = 0; i < 101; ++i) hundred_and_one.push_back("n" + std::to_string(i));
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {"no node", {folder.string()}, "give a folder and at least one node name"},
      {"name of 16 characters", {folder.string(), "n123456789012345"}, "must be 1 to 15"},
      {"name with a slash", {folder.string(), "a/b"}, "must be 1 to 15"},
      {"101 nodes", hundred_and_one, "at most 100 nodes"},
      {"percent above 100", {"-l", "101", folder.string(), "n1"}, "-l \"101\" is not a whole number from 0 to 100"},
      {"waiting above 100", {"-w", "101", folder.string(), "n1"}, "-w \"101\" is not a whole number from 0 to 100"},
      {"memory in words", {"-m", "lots", folder.string(), "n1"}, "-m \"lots\" is not a whole number"},
      {"word for processes", {"-p", "two", folder.string(), "n1"}, "-p \"two\" is not a whole number"},
      {"unknown option", {"-x", folder.string(), "n1"}, "unknown option -x"},
  };
  for (const auto& c : cases) {
    Outcome o = run_script(c.arguments);
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_NE(o.errors.find(c.says), std::string::npos) << c.name << ": " << o.errors;
    EXPECT_FALSE(fs::exists(folder / "nodes.txt")) << c.name;
  }
}

// A folder that cannot take the tables ends the script with what it cannot write, where and why,
// never with the shell's own error, and leaves no node list that would name half-written tables.
TEST_F(FakeTable, SaysWhatItCannotWriteAndWhere) {
  const struct {
    const char* name;
    const char* file_at;  // where a file stands in the way, below the folder ("": the folder itself)
    bool locked;          // the folder exists, and the script's user cannot write it
    const char* says;     // the whole of standard error after "jobmonitor-fake-table: cannot write "; @ the folder
  } cases[] = {
      {"the folder is a file", "", false, "the folder @: File exists"},
      {"a node's table is a file", "n2", false, "the process table @/n2: File exists"},
      {"a folder this user cannot write", nullptr, true, "the process table @/n1: Permission denied"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    std::vector<std::string> runner;
    if (c.file_at != nullptr && c.file_at[0] == '\0') std::ofstream(folder) << "in the way\n";
    if (c.file_at != nullptr && c.file_at[0] != '\0') {
      fs::create_directories(folder);
      std::ofstream(folder / c.file_at) << "in the way\n";
    }
    if (c.locked) {
      fs::create_directories(folder);
      if (geteuid() == 0) {
        runner = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};  // root writes anywhere
      } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      }
    }
    Outcome o = run_script({folder.string(), "n1", "n2"}, runner);
    std::string says = c.says;
    says.replace(says.find('@'), 1, folder.string());
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.errors, "jobmonitor-fake-table: cannot write " + says + "; give a folder that this user can write\n")
        << c.name;
    EXPECT_FALSE(fs::exists(folder / "nodes.txt")) << c.name;
    if (c.locked) fs::permissions(folder, fs::perms::owner_all);
  }
}

}  // namespace
