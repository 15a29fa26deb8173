// jobmonitor.exe, the Windows build linked against the MPI of one process (mpi_of_one.cpp), run
// whole under Wine beside this build's jobmonitor on the same process table: its console, its
// log, its series and its summary file must be this build's, byte for byte apart from the figures
// that depend on the measured sample interval, the line ends that each platform writes, and the
// columns that differ by design (listed at platform_series_columns and platform_summary_members).
//
// The Windows build lists the table through the command interpreter and the tasklist.exe stand-in
// (tasklist_stand_in.cpp), which the run finds first on its path (WINEPATH); this build reads the
// same table from a fake process table (JOBMONITOR_PROC_ROOT). The update service is stopped
// through the taskkill.exe stand-in there and a fake systemctl here. The Windows build's data
// folder is the fixed C:\ProgramData\... of the Wine prefix, so the cases run one at a time.
//
// Set by the test's environment (monitor/tests/CMakeLists.txt): JOBMONITOR_WINDOWS_PROGRAM (the
// .exe), JOBMONITOR_WINDOWS_STAND_INS (the folder of tasklist.exe and taskkill.exe),
// WINE64_LOADER and WINEPREFIX. Without them the cases are skipped.
#include "run_harness.h"
#include "series_reading.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace jobmonitor::run;
using Clock = std::chrono::steady_clock;

constexpr auto run_limit = std::chrono::seconds(120);  // hard limit of one run

const Launcher this_build = jobmonitor::launch::make_launcher(JOBMONITOR_PROGRAM, MPIEXEC_PROGRAM, MPIEXEC_STYLE);

// The setting named, or "" when it is unset.
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// ---- the process table ------------------------------------------------------------------------

struct Process {
  int pid;            // process id
  const char* image;  // image name, as both builds list it
  long cpu_seconds;   // CPU time so far
  long memory_kib;    // resident memory
};
using Table = std::vector<Process>;

// The task list's layouts that the monitor accepts, and one it refuses. The nine columns are those
// of `tasklist /v /fo CSV` as Microsoft documents them (the Linux build writes the same header); the
// seven lack User Name and Window Title. Neither is a recording of a Windows node: the stand-in
// prints what the table gives it.
enum class Layout { nine, seven, eight };

const char* header(Layout layout) {
  switch (layout) {
    case Layout::nine:
      return R"("Image Name","PID","Session Name","Session#","Mem Usage","Status","User Name","CPU Time",)"
             R"("Window Title")";
    case Layout::seven:
      return R"("Image Name","PID","Session Name","Session#","Mem Usage","Status","CPU Time")";
    case Layout::eight:
      return R"("Image Name","PID","Session Name","Session#","Mem Usage","Status","User Name","CPU Time")";
  }
  return "";
}

// A memory value as the task list prints it: KiB with thousands separators and the unit K.
std::string memory_text(long kib) {
  std::string digits = std::to_string(kib);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + " K";
}

// The table in layout, as the tasklist stand-in reads it: the header, then one row per process.
std::string table_text(const Table& table, Layout layout) {
  std::string text = std::string(header(layout)) + "\n";
  for (const Process& p : table) {
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%ld:%02ld:%02ld", p.cpu_seconds / 3600, p.cpu_seconds / 60 % 60,
                  p.cpu_seconds % 60);
    text += "\"" + std::string(p.image) + "\",\"" + std::to_string(p.pid) + "\",\"Services\",\"0\",\"" +
            memory_text(p.memory_kib) + "\",\"Unknown\",";
    if (layout != Layout::seven) text += "\"CLUSTER\\zol2\",";
    text += "\"" + std::string(cpu) + "\"";
    if (layout == Layout::nine) text += ",\"N/A\"";
    text += "\n";
  }
  return text;
}

// Puts next into the fake process table at root in the place of shown.
void put_on_proc(const std::string& root, const Table& shown, const Table& next) {
  for (const Process& p : shown) {
    bool stays = false;
    for (const Process& q : next) stays = stays || q.pid == p.pid;
    if (!stays) remove_process(root, p.pid);
  }
  for (const Process& p : next) put_process(root, p.pid, p.image, p.cpu_seconds, p.memory_kib);
}

// ---- one run ------------------------------------------------------------------------------------

struct Scenario {
  const char* name;                    // names the case
  const char* node_list;               // nodes.txt
  std::vector<std::string> arguments;  // the monitor's command line
  Layout layout;                       // of the Windows task list
  std::vector<Table> tables;           // table of sample 1, 2, ...; the last one stays
  int stop_after;                      // Ctrl-C after this sample's report; 0: none
  bool update_service;                 // the update service runs at the start
};

// What a finished run leaves.
struct Outcome {
  int status = -1;           // exit status; -1: killed at the time limit
  std::string console;       // standard output
  std::string errors;        // standard error
  std::string log;           // zol2_monitor.log
  std::string series;        // zol2_monitor_<stamp>.csv; "" when there is none
  std::string summary;       // zol2_monitor_<stamp>.json; "" when there is none
  std::string series_path;   // the series' path as the program names it
  std::string summary_path;  // the summary's path as the program names it
  std::string folder;        // the run folder, removed when the case passed
};

// Starts words[0] with the arguments words[1..] in folder, its own process group, standard input on
// the null device and its output in folder/console.txt and folder/errors.txt. The environment is
// this process's with the settings given (NAME=VALUE) in the place of the same names.
pid_t start_program(const std::vector<std::string>& words, const std::vector<std::string>& settings,
                    const std::string& folder) {
  std::vector<std::string> environment = settings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& s : settings) replaced = replaced || s.substr(0, s.find('=') + 1) == name;
    if (!replaced) environment.push_back(entry);
  }
  std::vector<char*> argv, envp;
  std::vector<std::string> args = words;
  for (auto& w : args) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = folder + "/console.txt", err = folder + "/errors.txt";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(folder.c_str()) != 0) _exit(126);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// True once the run has ended (without reaping it).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits for the run until deadline; ends its process group when it still runs then (-1).
int wait_for_exit(pid_t pid, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Samples whose report is complete in the log: each ends with its '=' line, or, without solver
// processes, with its "No ZOL2 jobs" line.
size_t samples_reported(const std::string& log) {
  size_t count = 0;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    std::string line = log.substr(at, end - at);
    count += line.rfind("=", 0) == 0 || line.find(" No ZOL2 jobs are currently running.") != std::string::npos;
    at = end + 1;
  }
  return count;
}

// Takes a started run through the scenario: once the log shows the report of sample k, the table
// of sample k + 1 takes the place of the last, and after the report of sample stop_after, stop()
// asks the run to end. The next listing is a pause of a second away.
void drive(pid_t pid, const std::string& log_path, const Scenario& s,
           const std::function<void(const Table&)>& put_table, const std::function<void()>& stop,
           Clock::time_point deadline) {
  for (size_t k = 1; k <= s.tables.size(); ++k) {
    bool reported = false;
    while (!(reported = samples_reported(read_file(log_path)) >= k) && Clock::now() < deadline && !has_ended(pid)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reported) return;
    if (k < s.tables.size()) put_table(s.tables[k]);
    if (static_cast<int>(k) == s.stop_after) stop();
  }
}

// The scenario under this build and its launcher, on a fake process table.
Outcome run_this_build(const Scenario& s) {
  const RunFolder f = make_run_folder(1, s.node_list);
  const std::string table = f.node(0);
  put_fake_systemctl(table, s.update_service ? std::vector<std::string>{"apt-daily.service"}
                                             : std::vector<std::string>{});
  Table shown;
  auto put = [&](const Table& next) {
    put_on_proc(table, shown, next);
    shown = next;
  };
  put(s.tables[0]);
  const auto deadline = Clock::now() + run_limit;
  const std::vector<std::string> words = jobmonitor::launch::mpiexec_words(
      this_build,
      {{{"JOBMONITOR_DATA_DIR", f.data()}, {"JOBMONITOR_TEMP_DIR", f.temp()}, {"JOBMONITOR_PROC_ROOT", table},
        {"JOBMONITOR_SYSTEMCTL", table + "/systemctl"}}},
      s.arguments);
  const pid_t pid = start_program(words, jobmonitor::launch::launcher_environment(this_build), f.root);
  // Ctrl-C at a Linux rank is a SIGINT to the rank itself (mpiexec would add lines of its own).
  auto stop = [&] {
    const pid_t rank = rank_processes(this_build, f, 1)[0];
    EXPECT_GT(rank, 0) << "the rank's process is not found";
    if (rank > 0) kill(rank, SIGINT);
  };
  drive(pid, f.data() + "/zol2_monitor.log", s, put, stop, deadline);
  Outcome o;
  o.status = wait_for_exit(pid, deadline);
  o.folder = f.root;
  o.console = read_file(f.root + "/console.txt");
  o.errors = read_file(f.root + "/errors.txt");
  o.log = read_file(f.data() + "/zol2_monitor.log");
  o.series_path = only_file(f.data(), "zol2_monitor_", ".csv");
  o.summary_path = only_file(f.data(), "zol2_monitor_", ".json");
  o.series = read_file(o.series_path);
  o.summary = read_file(o.summary_path);
  return o;
}

// The Windows path of a Linux path, on Wine's drive Z:.
std::string on_drive_z(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) c = c == '/' ? '\\' : c;
  return out;
}

// The scenario under the Windows build, under Wine, with the stand-ins first on its path.
Outcome run_windows_build(const Scenario& s) {
  const std::string prefix = setting("WINEPREFIX");
  const std::string data = prefix + "/drive_c/ProgramData/Corvane/ZOL 2018/Tessaview";
  const std::string windows_data = "C:\\ProgramData\\Corvane\\ZOL 2018\\Tessaview\\";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(prefix + "/drive_c/Temp");  // the monitor expects it; Windows makes none
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().filename().string().rfind("zol2_monitor", 0) == 0) std::filesystem::remove(entry.path());
  }
  write_file(data + "/nodes.txt", s.node_list);

  const RunFolder f = make_run_folder(0, "");
  write_file(f.root + "/services.txt", s.update_service ? "wuauserv 1044\n" : "");
  auto put = [&](const Table& next) { write_file(f.root + "/tasks.csv", table_text(next, s.layout)); };
  put(s.tables[0]);
  const auto deadline = Clock::now() + run_limit;
  std::vector<std::string> words{setting("WINE64_LOADER"), setting("JOBMONITOR_WINDOWS_PROGRAM")};
  words.insert(words.end(), s.arguments.begin(), s.arguments.end());
  const pid_t pid = start_program(words,
                                  {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                                   "WINEPATH=" + on_drive_z(setting("JOBMONITOR_WINDOWS_STAND_INS")),
                                   "TASKLIST_TABLE=" + on_drive_z(f.root + "/tasks.csv"),
                                   "TASKKILL_SERVICES=" + on_drive_z(f.root + "/services.txt")},
                                  f.root);
  // Wine turns a SIGINT to the program's process into Ctrl-C (CTRL_C_EVENT) at its console.
  drive(pid, data + "/zol2_monitor.log", s, put, [&] { kill(pid, SIGINT); }, deadline);
  Outcome o;
  o.status = wait_for_exit(pid, deadline);
  o.folder = f.root;
  o.console = read_file(f.root + "/console.txt");
  o.errors = read_file(f.root + "/errors.txt");
  o.log = read_file(data + "/zol2_monitor.log");
  const std::string series = only_file(data, "zol2_monitor_", ".csv");
  const std::string summary = only_file(data, "zol2_monitor_", ".json");
  o.series = read_file(series);
  o.summary = read_file(summary);
  if (!series.empty()) o.series_path = windows_data + std::filesystem::path(series).filename().string();
  if (!summary.empty()) o.summary_path = windows_data + std::filesystem::path(summary).filename().string();
  return o;
}

// ---- comparison ---------------------------------------------------------------------------------

// text with its CR LF line ends as LF; every line of it must end in CR LF.
std::string without_cr(const std::string& what, const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    EXPECT_FALSE(text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
        << what << ": a line ends in LF alone at byte " << i;
    EXPECT_NE(text[i], '\r') << what << ": a CR that ends no line at byte " << i;
    out += text[i];
  }
  return out;
}

// Series columns that depend on the sample interval or the wall clock.
const char* const timing_series_columns[] = {"time_utc", "interval_seconds", "cores_busy"};
// Series columns that differ by design, the system's own figures of the listed processes: this
// build reads them from the process table that it lists (the fake one has CPU time and threads, no
// I/O counters, so its node rows sum the counters to 0), the Windows build asks Windows about the
// listed PIDs, and the stand-in's processes do not exist there (OpenProcess fails), so every one of
// them stays empty. Windows keeps no run-queue wait: cores_waiting is always empty there.
const char* const platform_series_columns[] = {"precise_cpu_seconds", "precise_cores_busy", "read_bytes",
                                               "write_bytes", "threads", "cores_waiting"};
// Series columns of each machine's own: the node's memory (none in the fake table, the machine's on
// Windows) and the monitor's own CPU time and memory.
const char* const own_series_columns[] = {"node_memory_kib", "monitor_cpu_seconds", "monitor_memory_kib"};

bool is_one_of(const std::string& name, const auto& names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

// The series with the timing columns' values as '#' (when not empty) and the platform columns'
// values as '~' (the machine's own columns too); empty_platform_columns asks that the platform
// columns be empty.
std::string mask_series(const std::string& series, bool empty_platform_columns) {
  std::vector<std::string> names;
  std::string out;
  size_t at = 0;
  for (int row = 0; at < series.size(); ++row) {
    size_t end = series.find('\n', at);
    if (end == std::string::npos) end = series.size();
    std::vector<std::string> values = split_csv_line(series.substr(at, end - at));
    at = end + 1;
    if (names.empty()) {
      names = values;
    } else {
      for (size_t i = 0; i < values.size() && i < names.size(); ++i) {
        if (is_one_of(names[i], timing_series_columns) && !values[i].empty()) values[i] = "#";
        if (is_one_of(names[i], platform_series_columns)) {
          EXPECT_TRUE(!empty_platform_columns || values[i].empty()) << names[i] << " of series row " << row;
          values[i] = "~";
        }
        if (is_one_of(names[i], own_series_columns)) values[i] = "~";
      }
    }
    for (size_t i = 0; i < values.size(); ++i) out += (i > 0 ? "," : "") + values[i];
    out += "\n";
  }
  return out;
}

// Summary members that depend on the sample interval or the wall clock, and those that differ by
// design (the figures of the system's own CPU time, which the Windows build cannot have for the
// stand-in's processes: 0 and null there; the cores waiting, null on Windows; the node's memory
// and the monitor's own cost, each machine's own).
const std::regex timing_summary_members(
    R"re("(start_utc|end_utc|mean_cores_busy|min_cores_busy|max_cores_busy|efficiency_percent)": )re"
    R"re(("[^"]*"|[^,}\n]+))re");
const std::regex platform_summary_members(
    R"re("(precise_samples|precise_mean_cores_busy|mean_cores_waiting|node_memory_kib|monitor_cpu_seconds|)re"
    R"re(monitor_peak_memory_kib)": ([^,}\n]+))re");
// The job's efficiency comes from the system's own CPU time too: known here, unknown there.
const std::regex efficiency_objects(R"re("efficiency": \{[^}]*\})re");

std::string mask_summary(const std::string& summary) {
  std::string text = std::regex_replace(summary, efficiency_objects, "\"efficiency\": ~");
  text = std::regex_replace(text, timing_summary_members, "\"$1\": #");
  return std::regex_replace(text, platform_summary_members, "\"$1\": ~");
}

// Standard error with the files' paths as <series>, <summary>, <report> and <page>, and the closing
// line of the job's efficiency (from the system's own CPU time, which differs by design) as
// <efficiency>.
std::string mask_paths(std::string errors, const Outcome& o) {
  static const std::regex efficiency_line(R"re(jobmonitor: the job('s efficiency is unknown| kept )[^\n]*)re");
  errors = std::regex_replace(errors, efficiency_line, "jobmonitor: <efficiency>");
  // The job's report lies beside the series, under its name.
  const std::string stem = o.series_path.size() > 4 ? o.series_path.substr(0, o.series_path.size() - 4) : "";
  for (const auto& [path, name] : {std::pair{o.series_path, "<series>"}, std::pair{o.summary_path, "<summary>"},
                                   std::pair{stem + "_report.txt", "<report>"}, std::pair{stem + "_report.html", "<page>"}}) {
    if (path.empty() || path == "_report.txt" || path == "_report.html") continue;
    for (size_t at = errors.find(path); at != std::string::npos; at = errors.find(path, at)) {
      errors.replace(at, path.size(), name);
    }
  }
  return errors;
}

// Skips the case unless the Windows build and Wine are named.
#define REQUIRE_WINDOWS_BUILD()                                                                   \
  if (setting("JOBMONITOR_WINDOWS_PROGRAM").empty() || setting("JOBMONITOR_WINDOWS_STAND_INS").empty() || \
      setting("WINE64_LOADER").empty() || setting("WINEPREFIX").empty()) {                                \
    GTEST_SKIP() << "no Windows build to run: JOBMONITOR_WINDOWS_PROGRAM, JOBMONITOR_WINDOWS_STAND_INS, " \
                    "WINE64_LOADER and WINEPREFIX name it";                                               \
  }

// ---- cases --------------------------------------------------------------------------------------

const Process other_image{30000, "cmd.exe", 1, 2000};
const Process symmetrizer{30100, "ZOL2_SYMMETRIZATION.exe", 120, 800000};

const Scenario scenarios[] = {
    // The solver starts after the first sample (an INFO listing), grows, gains a process, loses
    // one and ends; the update service is stopped in the first sample; the image filter passes
    // ZOL2.exe in any case and nothing else; the type plan of first_count 3 gives a GRAPHIC_IO.
    {"ChangingTableUntilTheSolverEnds",
     "10.0.0.1 3\n",
     {"1", "2", "6", "1", "0"},
     Layout::nine,
     {{other_image, symmetrizer},
      {other_image, {30004, "ZOL2.exe", 100, 980}, {30008, "zol2.exe", 200, 1234567}, {30012, "ZOL2.exe", 300, 52000},
       symmetrizer},
      {other_image, {30004, "ZOL2.exe", 102, 980}, {30008, "zol2.exe", 202, 1234567}, {30012, "ZOL2.exe", 302, 52000},
       {30016, "ZOL2.exe", 50, 7000}, symmetrizer},
      {other_image, {30004, "ZOL2.exe", 105, 990}, {30012, "ZOL2.exe", 305, 52000}, {30016, "ZOL2.exe", 53, 7100},
       symmetrizer},
      {other_image, symmetrizer}},
     0,
     true},
    // Ctrl-C after the second sample, while the solver still runs: the run ends after that sample,
    // with its summary (ended by SIGINT). The Windows task list has the seven-column layout.
    {"CtrlCEndsTheRunWithItsSummary",
     "10.0.0.1 2\n",
     {"1"},
     Layout::seven,
     {{{30004, "ZOL2.exe", 600, 2000000}, {30008, "ZOL2.exe", 610, 2000000}},
      {{30004, "ZOL2.exe", 601, 2000000}, {30008, "ZOL2.exe", 612, 2000100}}},
     2,
     false},
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class WineRun : public ::testing::TestWithParam<Scenario> {};

// Both builds on the same table: the same status, and the same console, log, series, summary and
// standard error apart from the masked figures, the line ends and the paths of the files.
TEST_P(WineRun, SameFilesAsThisBuild) {
  REQUIRE_WINDOWS_BUILD();
  const Scenario& s = GetParam();
  Outcome windows;
  std::thread wine([&] { windows = run_windows_build(s); });
  const Outcome reference = run_this_build(s);
  wine.join();
  ASSERT_EQ(reference.status, 0) << reference.console << reference.errors;
  EXPECT_EQ(windows.status, reference.status) << windows.console << windows.errors;

  // Each platform ends the lines of its console, log and standard error as it writes text; the
  // series and the summary file end theirs in LF on both.
  EXPECT_EQ(reference.console.find('\r'), std::string::npos);
  EXPECT_EQ(reference.log.find('\r'), std::string::npos);
  const std::string console = without_cr("Windows console", windows.console);
  const std::string log = without_cr("Windows log", windows.log);
  const std::string errors = without_cr("Windows standard error", windows.errors);
  ASSERT_FALSE(windows.series.empty() || windows.summary.empty()) << windows.errors;
  ASSERT_FALSE(reference.series.empty() || reference.summary.empty()) << reference.errors;
  EXPECT_EQ(windows.series.find('\r'), std::string::npos);
  EXPECT_EQ(windows.summary.find('\r'), std::string::npos);

  EXPECT_NE(mask_timing(reference.log), reference.log) << "nothing was masked";
  EXPECT_EQ(mask_timing(log), mask_timing(reference.log)) << "logs";
  EXPECT_EQ(mask_timing(console), mask_timing(reference.console)) << "consoles";
  EXPECT_EQ(mask_paths(errors, windows), mask_paths(reference.errors, reference)) << "standard error";
  EXPECT_EQ(mask_series(windows.series, true), mask_series(reference.series, false)) << "series";
  EXPECT_EQ(mask_summary(windows.summary), mask_summary(reference.summary)) << "summary files";
  EXPECT_NE(windows.summary.find("\"precise_samples\": 0, \"precise_mean_cores_busy\": null"), std::string::npos)
      << windows.summary;
  // The Windows layer's own figures: the node's memory and the monitor's cost on every node row
  // with processes, none waiting for a core.
  int listed = 0;
  for (const auto& row : rows_of(parse_series(windows.series), "node")) {
    if (row.at("processes").empty() || row.at("processes") == "0") continue;
    ++listed;
    EXPECT_GT(std::atoll(row.at("node_memory_kib").c_str()), 0) << "sample " << row.at("sample");
    EXPECT_GT(std::atoll(row.at("monitor_memory_kib").c_str()), 0) << "sample " << row.at("sample");
    EXPECT_FALSE(row.at("monitor_cpu_seconds").empty()) << "sample " << row.at("sample");
  }
  EXPECT_GT(listed, 0);
  EXPECT_GT(std::atoll(summary_member(windows.summary, "\"node\": \"10.0.0.1\"", "monitor_peak_memory_kib").c_str()), 0)
      << windows.summary;
  EXPECT_EQ(summary_member(windows.summary, "\"node\": \"10.0.0.1\"", "mean_cores_waiting"), "null");

  // The run went as the scenario says.
  const char* ended_by = s.stop_after != 0 ? "\"ended_by\": \"SIGINT\"" : "\"ended_by\": \"solver_ended\"";
  EXPECT_NE(windows.summary.find(ended_by), std::string::npos) << windows.summary;
  EXPECT_EQ(s.update_service, log.find("wuauserv killed on 10.0.0.1\n") != std::string::npos) << log;
  EXPECT_NE(log.find("Number of samples "), std::string::npos) << log;
  if (!HasFailure()) {
    remove_tree(windows.folder);
    remove_tree(reference.folder);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WineRun, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A task list whose header has eight columns: the first sample that reads a row ends the run with
// the fatal message, on the console and in the log, and status 1. This build writes its listing
// itself, always in the nine-column layout, so the case has no counterpart here.
TEST(WineRunAlone, WrongColumnsEndTheRun) {
  REQUIRE_WINDOWS_BUILD();
  const Scenario s{"", "10.0.0.1 2\n", {"1"}, Layout::eight, {{{30004, "ZOL2.exe", 60, 1000}}}, 0, false};
  const Outcome o = run_windows_build(s);
  const std::string settings =
      "Sleep Time(ms): 1000\r\nProcesses per Compute Node: 2\r\nCores per Process: 6\r\nkill_wuauserv 0\r\n"
      "rad_geom 0\r\n";
  EXPECT_EQ(o.status, 1) << o.console << o.errors;
  EXPECT_EQ(o.log, settings + "Unknown column layout encountered\r\n");
  EXPECT_EQ(o.console, "Hello world from processor " + host_name() + ", rank 0 out of 1 processors\r\n" + o.log);
  EXPECT_EQ(o.errors, "jobmonitor: 1 node, a sample every 1 s; the first in 20 s\r\n");
  // The series keeps its header and no row; no summary file is written.
  EXPECT_TRUE(o.series.rfind("time_utc,sample,level,", 0) == 0 && o.series.find('\n') == o.series.size() - 1)
      << o.series;
  EXPECT_TRUE(o.summary.empty()) << o.summary;
  if (!HasFailure()) remove_tree(o.folder);
}

// The MPI of one makes no other world: a launcher that started two processes is refused in
// MPI_Init, before the greeting.
TEST(WineRunAlone, MpiOfOneRefusesALargerWorld) {
  REQUIRE_WINDOWS_BUILD();
  const RunFolder f = make_run_folder(0, "");
  const pid_t pid = start_program({setting("WINE64_LOADER"), setting("JOBMONITOR_WINDOWS_PROGRAM"), "1"},
                                  {"WINEDEBUG=-all", "PMI_SIZE=2"}, f.root);
  EXPECT_EQ(wait_for_exit(pid, Clock::now() + std::chrono::seconds(60)), 1);
  EXPECT_EQ(read_file(f.root + "/console.txt"), "");
  EXPECT_EQ(read_file(f.root + "/errors.txt"),
            "mpi_of_one: MPI_Init: the launcher started 2 processes (PMI_SIZE), but this MPI, for tests only, runs a "
            "world of exactly one\r\n");
  if (!HasFailure()) remove_tree(f.root);
}

}  // namespace
