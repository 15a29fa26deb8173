// Windows implementation of the jobmonitor platform layer.
#if !defined(_WIN32)
#error "platform_windows.cpp is for Windows builds only"
#endif

#include "platform.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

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

bool data_file_path(const char* name, char (&out)[path_capacity]) {
  int n = std::snprintf(out, sizeof out, "%s%s", data_folder, name);
  return n > 0 && n < path_capacity;
}

void node_list_path(char (&out)[path_capacity]) { data_file_path("nodes.txt", out); }

void monitor_log_path(char (&out)[path_capacity]) { data_file_path("zol2_monitor.log", out); }

const char* data_folder_note() { return nullptr; }

const char* node_list_example() { return nullptr; }

bool prepare_data_folder(char (&folder)[path_capacity]) {
  data_file_path("", folder);
  return true;  // the data folder is fixed and made by the installation
}

void process_table_name(char (&out)[path_capacity]) { out[0] = '\0'; }

bool process_table_readable() { return true; }

bool temp_file_path(const char* stem, const char* node, char (&out)[path_capacity]) {
  int n = std::snprintf(out, sizeof out, "C:\\Temp\\%s%s.txt", stem, node);
  return n > 0 && n < path_capacity;
}

const char* temp_folder_note() { return "the listing files go to C:\\Temp, which must exist and be writable"; }

// C:\Temp is fixed and shared by every run: nothing of it is removed.
void remove_job_temp_folder() {}

// No Slurm runs on Windows: no controller is asked.
int32_t run_program(const char* const*, char*, int32_t, int32_t) { return -1; }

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

// FILETIME counts 100 ns intervals since 1601-01-01; the Unix epoch is 11644473600 s later.
void utc_now(UtcTime& out) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SYSTEMTIME parts;
  FileTimeToSystemTime(&now, &parts);
  uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  out.epoch_seconds = static_cast<int64_t>(ticks / 10000000ull) - INT64_C(11644473600);
  out.year = parts.wYear;
  out.month = parts.wMonth;
  out.day = parts.wDay;
  out.hour = parts.wHour;
  out.minute = parts.wMinute;
  out.second = parts.wSecond;
}

FILE* create_new_file(const char* path) {
  int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    int error = errno;
    _close(fd);
    std::remove(path);
    errno = error;
  }
  return f;
}

bool finish_output_file(FILE* f, const char* path, bool ok) {
  bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
  int error = errno;
  bool closed = std::fclose(f) == 0;
  if (closed) errno = error;
  bool good = ok && flushed && closed;
  if (!good) {
    error = errno;
    std::remove(path);
    errno = error;
  }
  return good;
}

bool replace_file(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

// Threads of process pid in a snapshot of the system's processes; -1 when it cannot be had.
static int32_t thread_count(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int32_t threads = -1;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) {
      threads = static_cast<int32_t>(entry.cntThreads);
      break;
    }
  }
  CloseHandle(snapshot);
  return threads;
}

// 100 ns units of a FILETIME as one number.
static uint64_t filetime_units(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

int64_t written_length(FILE* f) {
  long long at = _ftelli64(f);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

bool cut_back(FILE* f, int64_t length) {
  clearerr(f);
  if (length < 0 || _chsize_s(_fileno(f), length) != 0) return false;
  return _fseeki64(f, length, SEEK_SET) == 0;
}

bool listed_process_detail(int32_t pid, ProcessDetail& out) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  FILETIME created, exited, kernel, user;
  IO_COUNTERS io{};
  bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  bool counted = GetProcessIoCounters(process, &io) != 0;
  CloseHandle(process);
  if (!timed) return false;
  out.pid = pid;
  out.cpu_seconds = static_cast<double>(filetime_units(kernel) + filetime_units(user)) / 1e7;
  out.read_bytes = counted ? static_cast<int64_t>(io.ReadTransferCount) : -1;
  out.write_bytes = counted ? static_cast<int64_t>(io.WriteTransferCount) : -1;
  out.threads = thread_count(static_cast<DWORD>(pid));
  out.wait_seconds = -1.0;  // Windows keeps no run-queue wait per process
  return true;
}

void own_usage(OwnUsage& out) {
  out.cpu_seconds = -1.0;
  out.memory_kib = -1;
  out.peak_memory_kib = -1;
  HANDLE self = GetCurrentProcess();
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(self, &created, &exited, &kernel, &user) != 0) {
    out.cpu_seconds = static_cast<double>(filetime_units(kernel) + filetime_units(user)) / 1e7;
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(self, &memory, sizeof memory) != 0) {
    out.memory_kib = static_cast<int64_t>(memory.WorkingSetSize / 1024);
    out.peak_memory_kib = static_cast<int64_t>(memory.PeakWorkingSetSize / 1024);
  }
}

int64_t node_memory_kib() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return -1;
  return static_cast<int64_t>(status.ullTotalPhys / 1024);
}

static volatile LONG first_stop_signal = 0;  // set once, by the first stop request

// Runs on a thread of its own: every Ctrl-C or Ctrl-Break is a stop request, the repeated ones too
// (a scheduler that ends a job may signal both the launcher and the ranks); the first one's kind is
// kept. Any other event (console closed, logoff, shutdown) gets the default handling, which ends
// the process.
static BOOL WINAPI note_stop_request(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedCompareExchange(&first_stop_signal, event == CTRL_C_EVENT ? 2 : 21, 0);
  return TRUE;
}

void catch_stop_signals() { SetConsoleCtrlHandler(note_stop_request, TRUE); }

int32_t stop_signal() { return static_cast<int32_t>(InterlockedCompareExchange(&first_stop_signal, 0, 0)); }

}  // namespace jobmonitor::platform
