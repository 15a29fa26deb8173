// Windows implementation of the ZOL2_SYMMETRIZATION platform layer.
#if !defined(_WIN32)
#error "platform_windows.cpp is for Windows builds only"
#endif

#include "platform.h"

#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zol2sym::platform {

// Large pages need a privilege that compute nodes do not grant: plain heap memory, whose pages
// come on first touch whatever pages_at_once asks.
void* allocate_memory(uint64_t bytes, bool /*pages_at_once*/) {
  if (bytes > SIZE_MAX) return nullptr;
  return std::malloc(static_cast<size_t>(bytes));
}

void release_memory(void* memory) { std::free(memory); }

// The arrays come from the C library's heap here, whose pages are not handed back piecemeal.
void return_pages(void* /*begin*/, uint64_t /*bytes*/) {}

// Pages come on first touch here, by whichever thread touches them.
void set_page_workers(int32_t /*workers*/) {}

// Reading into the arrays serves as well here: no mapping, and so nothing to guard.
bool map_file_bytes(std::FILE* /*file*/, uint64_t /*offset*/, uint64_t /*bytes*/, FileView& view) {
  view = FileView{};
  return false;
}

void unmap_file_bytes(FileView& view) { view = FileView{}; }

bool read_guarded(void (*body)(void*), void* context) {
  body(context);
  return true;
}

uint64_t counter_ticks() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return static_cast<uint64_t>(count.QuadPart);
}

uint64_t counter_rate() {
  LARGE_INTEGER rate;
  if (!QueryPerformanceFrequency(&rate) || rate.QuadPart <= 0) return 1;
  return static_cast<uint64_t>(rate.QuadPart);
}

bool seek_file(std::FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool discard_standard_output() {
  std::fflush(stdout);
  return std::freopen("NUL", "w", stdout) != nullptr;
}

void pause_ms(int32_t ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

// gethostname belongs to the sockets library, which must be started first.
bool host_name(char* name, int size) {
  WSADATA data;
  bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  bool ok = gethostname(name, size) == 0;
  if (started) WSACleanup();
  if (ok) name[size - 1] = '\0';
  return ok;
}

bool query_process_affinity() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  return GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0;
}

// The system mask of GetProcessAffinityMask: the processors of the process's group.
bool present_processors(uint64_t& present) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  present = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == 0) return false;
  present = static_cast<uint64_t>(system_mask);
  return true;
}

bool highest_numa_node(uint32_t& node) {
  ULONG highest = 0;
  node = 0;
  if (!GetNumaHighestNodeNumber(&highest)) return false;
  node = highest;
  return true;
}

bool set_process_affinity(uint64_t mask) {
  return SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(mask)) != 0;
}

// The process mask of GetProcessAffinityMask: the processors of the process's group it may use.
bool allowed_processors(uint64_t& allowed, int32_t& count) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  allowed = 0;
  count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == 0) return false;
  allowed = static_cast<uint64_t>(process_mask);
  for (uint64_t bits = allowed; bits != 0; bits &= bits - 1) ++count;
  return true;
}

// The attributes tell a folder or a read-only file at the name, and whether the folder that would
// hold a missing file exists; the folder's access rights are not evaluated.
int write_access_fault(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) return ENOENT;
  if (error != ERROR_FILE_NOT_FOUND) return EACCES;
  char folder[MAX_PATH];
  const char* slash = std::strrchr(name, '\\');
  const char* forward = std::strrchr(name, '/');
  if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
  if (slash == nullptr) return 0;  // the current folder, which exists
  std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - name), name);
  const DWORD folder_attributes = GetFileAttributesA(slash == name ? "\\" : folder);
  if (folder_attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
  return (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

}  // namespace zol2sym::platform
