// Windows implementation of the jobmonitor platform layer.
#if !defined(_WIN32)
#error "platform_windows.cpp is for Windows builds only"
#endif

#include "platform.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace jobmonitor::platform {

// Machine-wide program data folder of the node list and the monitor log (with its final '\').
static const char data_folder[] = "C:\\ProgramData\\Corvane\\ZOL 2018\\Tessaview\\";

uint64_t counter_ticks() {
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return static_cast<uint64_t>(ticks.QuadPart);
}

uint64_t counter_rate() {
  LARGE_INTEGER rate;
  if (!QueryPerformanceFrequency(&rate) || rate.QuadPart <= 0) return 1;
  return static_cast<uint64_t>(rate.QuadPart);
}

void pause_ms(int32_t ms) {
  if (ms <= 0) return;
  Sleep(static_cast<DWORD>(ms));
}

void node_list_path(char (&out)[path_capacity]) { std::snprintf(out, sizeof out, "%snodes.txt", data_folder); }

void monitor_log_path(char (&out)[path_capacity]) {
  std::snprintf(out, sizeof out, "%szol2_monitor.log", data_folder);
}

const char* data_folder_note() { return nullptr; }

void process_table_name(char (&out)[path_capacity]) { out[0] = '\0'; }

bool temp_file_path(const char* stem, const char* node, char (&out)[path_capacity]) {
  int n = std::snprintf(out, sizeof out, "C:\\Temp\\%s%s.txt", stem, node);
  return n > 0 && n < path_capacity;
}

// The C library's remove deletes files only: a folder at path stays and the call fails.
bool remove_file(const char* path) {
  errno = 0;
  return std::remove(path) == 0 || errno == ENOENT;
}

// The command line redirects the listing into output_path itself; what it wrote is read by the
// caller, so only a command interpreter that cannot be started is a failure here.
Listing produce_task_list(const char* command_line, const char*, const char*) {
  errno = 0;
  return std::system(command_line) != -1 ? Listing::written : Listing::output_failed;
}

// The command line redirects the command's report into output_path itself.
void stop_update_service(const char* command_line, const char*) { std::system(command_line); }

}  // namespace jobmonitor::platform
