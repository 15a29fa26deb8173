// Check of jobmonitor's Windows layer, built with MinGW-w64 and run under Wine by the Linux
// build's tests (it runs on Windows itself too). It checks the fixed folders and the file names
// in C:\Temp, runs the two command lines through the command interpreter into the files that
// temp_file_path names, checks that clearing an old output never removes a folder, checks the
// files beside the log (a new file never takes an existing one's place, a replacement takes it in
// one step), and checks the clock, the pause, the wall clock in UTC and the stop flag. Prints one
// line per failed check and a closing count; exit status 0 when every check passed.
//
// The command lines are those the monitor builds (jobmonitor_tests checks the builders give
// exactly these texts), for a node name that no cluster uses, so a run on a real node touches
// none of the monitor's own files.
#include "platform.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using jobmonitor::platform::path_capacity;

int passed = 0;
int failed = 0;

// Counts one check; prints what was expected when it failed.
void check(bool ok, const char* what, const char* actual, const char* expected) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  std::printf("FAILED: %s\n  actual:   %s\n  expected: %s\n", what, actual, expected);
}

void check_text(const char* what, const char* actual, const char* expected) {
  check(std::strcmp(actual, expected) == 0, what, actual, expected);
}

// The two data files and the per-node files in C:\Temp, character for character.
void check_paths() {
  char out[path_capacity];
  jobmonitor::platform::node_list_path(out);
  check_text("node list path", out, "C:\\ProgramData\\Corvane\\ZOL 2018\\Tessaview\\nodes.txt");
  jobmonitor::platform::monitor_log_path(out);
  check_text("monitor log path", out, "C:\\ProgramData\\Corvane\\ZOL 2018\\Tessaview\\zol2_monitor.log");

  const struct {
    const char* stem;
    const char* node;
    const char* path;
  } cases[] = {
      {"tasklist_", "10.0.0.1", "C:\\Temp\\tasklist_10.0.0.1.txt"},
      {"taskkill_", "10.0.0.12", "C:\\Temp\\taskkill_10.0.0.12.txt"},
      {"tasklist_", "192.168.100.200", "C:\\Temp\\tasklist_192.168.100.200.txt"},
      {"taskkill_", "node-7_b", "C:\\Temp\\taskkill_node-7_b.txt"},
  };
  for (const auto& c : cases) {
    std::memset(out, 0, sizeof out);
    bool ok = jobmonitor::platform::temp_file_path(c.stem, c.node, out);
    check(ok, "temp_file_path accepts a node name", "false", "true");
    check_text("temp_file_path", out, c.path);
  }

  // A name that cannot fit the path buffer is refused, never cut into another file's name.
  static char long_node[path_capacity];
  std::memset(long_node, 'x', sizeof long_node - 1);
  long_node[sizeof long_node - 1] = '\0';
  bool ok = jobmonitor::platform::temp_file_path("tasklist_", long_node, out);
  check(!ok, "temp_file_path refuses a path longer than its buffer", "true", "false");
}

// Writes text into path (replacing it); false when it cannot be written.
bool write_file(const char* path, const char* text) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  std::fputs(text, f);
  return std::fclose(f) == 0;
}

// Reads the first line of path into line (empty when the file has none); false when it is missing.
bool first_line(const char* path, char (&line)[256]) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  std::fclose(f);
  return true;
}

// Runs each command line through the layer and checks that it replaced the file that
// temp_file_path names: the stale text planted there before is gone, and when the command prints
// a known first line, the monitor's reader sees it.
void check_commands() {
  CreateDirectoryA("C:\\Temp", nullptr);  // the monitor expects it; a fresh Wine prefix lacks it
  const char* const node = "wine-check";
  const struct {
    bool listing;         // produce_task_list, else stop_update_service
    const char* command;  // the full command line
    const char* first;    // expected beginning of the first line; "" = any (Wine's own commands)
  } cases[] = {
      {true, "tasklist  /v /fo CSV /fi \"IMAGENAME eq ZOL2.exe\" > C:\\Temp\\tasklist_wine-check.txt", ""},
      {true, "tasklist  /v /fo CSV /fi \"IMAGENAME eq ZOL2_SYMMETRIZATION.exe\" > C:\\Temp\\tasklist_wine-check.txt",
       ""},
      {false, "taskkill  /F /fi \"SERVICES eq wuauserv\" > C:\\Temp\\taskkill_wine-check.txt", ""},
      {true, "echo \"Image Name\",\"PID\" > C:\\Temp\\tasklist_wine-check.txt", "\"Image Name\",\"PID\""},
      {false, "echo SUCCESS: stopped > C:\\Temp\\taskkill_wine-check.txt", "SUCCESS"},
  };
  for (const auto& c : cases) {
    char path[path_capacity];
    jobmonitor::platform::temp_file_path(c.listing ? "tasklist_" : "taskkill_", node, path);
    if (!write_file(path, "stale\n")) {
      check(false, "C:\\Temp can be written", path, "a writable file");
      continue;
    }
    if (c.listing) {
      jobmonitor::platform::produce_task_list(c.command, "ZOL2.exe", path);
    } else {
      jobmonitor::platform::stop_update_service(c.command, path);
    }
    char line[256] = {};
    bool exists = first_line(path, line);
    check(exists, c.command, "no file at temp_file_path", path);
    check(std::strncmp(line, "stale", 5) != 0, c.command, line, "the stale file replaced by the command's output");
    check(std::strncmp(line, c.first, std::strlen(c.first)) == 0, c.command, line, c.first);
    DeleteFileA(path);
  }
}

// Clearing an old output removes a file, and never a folder standing at the file's name.
void check_remove_file() {
  CreateDirectoryA("C:\\Temp", nullptr);
  const char* const file = "C:\\Temp\\tasklist_wine-check-file.txt";
  const char* const folder = "C:\\Temp\\tasklist_wine-check-folder.txt";
  write_file(file, "old\n");
  CreateDirectoryA(folder, nullptr);
  check(jobmonitor::platform::remove_file(file), "remove_file removes a file", "false", "true");
  check(GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES, "remove_file leaves no file", file, "gone");
  check(jobmonitor::platform::remove_file(file), "remove_file of a missing file", "false", "true");
  check(!jobmonitor::platform::remove_file(folder), "remove_file refuses a folder", "true", "false");
  DWORD attributes = GetFileAttributesA(folder);
  check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
        "remove_file leaves a folder alone", "gone", folder);
  RemoveDirectoryA(folder);
}

// The data folder's files: a new file never replaces one that exists, a finished file replaces
// another in one step, and a file whose writing failed is removed.
void check_data_files() {
  char path[path_capacity];
  bool fits = jobmonitor::platform::data_file_path("zol2_monitor_20250601T120005Z.csv", path);
  check(fits, "data_file_path accepts a file name", "false", "true");
  check_text("data_file_path", path, "C:\\ProgramData\\Corvane\\ZOL 2018\\Tessaview\\zol2_monitor_20250601T120005Z.csv");

  CreateDirectoryA("C:\\Temp", nullptr);
  const char* const target = "C:\\Temp\\jobmonitor.prom";
  const char* const aside = "C:\\Temp\\jobmonitor.prom.0.tmp";
  DeleteFileA(target);
  DeleteFileA(aside);
  write_file(target, "old\n");
  check(jobmonitor::platform::create_new_file(target) == nullptr, "create_new_file refuses an existing file",
        "opened", "nullptr");
  FILE* f = jobmonitor::platform::create_new_file(aside);
  check(f != nullptr, "create_new_file creates a new file", "nullptr", aside);
  if (f == nullptr) return;
  std::fputs("new\n", f);
  check(jobmonitor::platform::finish_output_file(f, aside, true), "finish_output_file of a complete file", "false",
        "true");
  check(jobmonitor::platform::replace_file(aside, target), "replace_file over an existing file", "false", "true");
  char line[256] = {};
  first_line(target, line);
  check_text("replace_file puts the new file in place", line, "new\n");
  check(GetFileAttributesA(aside) == INVALID_FILE_ATTRIBUTES, "replace_file leaves nothing aside", aside, "gone");
  f = jobmonitor::platform::create_new_file(aside);
  if (f != nullptr) {
    std::fputs("partial\n", f);
    check(!jobmonitor::platform::finish_output_file(f, aside, false), "finish_output_file of a failed file", "true",
          "false");
  }
  check(GetFileAttributesA(aside) == INVALID_FILE_ATTRIBUTES, "a failed file is removed", aside, "gone");
  DeleteFileA(target);
}

// The wall clock in UTC agrees with itself, and no stop has been asked for.
void check_utc_and_stop() {
  jobmonitor::platform::UtcTime t{};
  jobmonitor::platform::utc_now(t);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ = %lld s", t.year, t.month, t.day, t.hour, t.minute,
                t.second, static_cast<long long>(t.epoch_seconds));
  // Days since 1970 by the civil calendar (proleptic Gregorian), to compare with epoch_seconds.
  int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  check(t.year >= 2024 && seconds == t.epoch_seconds, "utc_now: fields and epoch seconds agree", text,
        "one moment after 2024");
  jobmonitor::platform::catch_stop_signals();
  check(jobmonitor::platform::stop_signal() == 0, "stop_signal before any stop request", "not 0", "0");
}

// The counter runs forward at a known rate, and a pause lasts at least its length.
void check_clock() {
  uint64_t rate = jobmonitor::platform::counter_rate();
  check(rate > 0, "counter_rate is positive", "0", "> 0");
  uint64_t start = jobmonitor::platform::counter_ticks();
  jobmonitor::platform::pause_ms(0);
  jobmonitor::platform::pause_ms(-5);
  jobmonitor::platform::pause_ms(50);
  uint64_t end = jobmonitor::platform::counter_ticks();
  double seconds = end >= start ? static_cast<double>(end - start) / static_cast<double>(rate) : -1.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.4f s", seconds);
  check(seconds >= 0.045, "pause_ms(50) pauses at least 50 ms by the counter", text, ">= 0.045 s");
}

}  // namespace

int main() {
  check_paths();
  check_commands();
  check_remove_file();
  check_data_files();
  check_utc_and_stop();
  check_clock();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
