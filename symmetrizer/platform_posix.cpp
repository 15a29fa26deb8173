// POSIX implementation of the ZOL2_SYMMETRIZATION platform layer.
#if defined(_WIN32)
#error "platform_posix.cpp is for POSIX builds only"
#endif

#include "platform.h"

#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zol2sym::platform {

namespace {
constexpr uint64_t page_bytes = 4096;
constexpr uint64_t huge_page_bytes = uint64_t{2} << 20;
constexpr uint64_t prefault_bytes = uint64_t{64} << 10;  // arrays from this size get their pages at once if asked
constexpr uint64_t huge_from_bytes = uint64_t{1} << 20;  // arrays from this size go onto huge pages
constexpr uint64_t shared_fill_bytes = uint64_t{16} << 20;  // arrays from this size get their pages on every page worker
constexpr int32_t max_page_workers = 64;
constexpr int link_limit = 40;  // links followed in one name before it counts as a loop, as Linux counts

// Writes the folder part of path into folder: "." when path has none, "/" for a name in the root.
void folder_of(const char* path, char (&folder)[PATH_MAX]) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(folder, sizeof folder, ".");
  } else if (slash == path) {
    std::snprintf(folder, sizeof folder, "/");
  } else {
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - path), path);
  }
}
}

namespace {
int32_t page_workers = 1;  // int32: threads that get a large array's pages, set before any other thread starts

// A range of an array whose pages one thread gets.
struct PageRange {
  char* begin;     // first byte (a huge-page boundary)
  uint64_t bytes;  // uint64: bytes of the range
};

// Gets the pages of one range at once; advice only, so a refusal leaves them to their first touch.
void* fill_range(void* context) {
#if defined(MADV_POPULATE_WRITE)
  const auto* range = static_cast<const PageRange*>(context);
  if (range->bytes > 0) madvise(range->begin, range->bytes, MADV_POPULATE_WRITE);
#else
  (void)context;
#endif
  return nullptr;
}

// Gets the pages of memory (rounded bytes, aligned to alignment) at once, in equal ranges on the
// page workers for a large array; a thread that cannot be started leaves its range to this one.
void fill_pages(void* memory, uint64_t rounded, uint64_t alignment) {
  const int32_t workers = rounded >= shared_fill_bytes ? page_workers : 1;
  PageRange ranges[max_page_workers];
  pthread_t threads[max_page_workers];
  bool started[max_page_workers] = {};
  const uint64_t units = rounded / alignment;
  uint64_t at = 0;
  for (int32_t t = 0; t < workers; ++t) {
    const uint64_t end = units * static_cast<uint64_t>(t + 1) / static_cast<uint64_t>(workers);
    ranges[t] = PageRange{static_cast<char*>(memory) + at * alignment, (end - at) * alignment};
    at = end;
  }
  for (int32_t t = 1; t < workers; ++t) started[t] = pthread_create(&threads[t], nullptr, fill_range, &ranges[t]) == 0;
  fill_range(&ranges[0]);
  for (int32_t t = 1; t < workers; ++t) {
    if (started[t]) {
      pthread_join(threads[t], nullptr);
    } else {
      fill_range(&ranges[t]);
    }
  }
}
}  // namespace

void* allocate_memory(uint64_t bytes, bool pages_at_once) {
#if defined(__GLIBC__)
  // Every array from prefault_bytes on gets a mapping of its own, so that releasing one hands its
  // memory back at once. Left alone, glibc raises its mapping threshold after the first large
  // release and places later arrays in the heap, where a released array's room is not returned.
  static const bool own_mappings = mallopt(M_MMAP_THRESHOLD, static_cast<int>(prefault_bytes)) == 1;
  (void)own_mappings;
#endif
  if (bytes < prefault_bytes || !pages_at_once) return std::malloc(bytes);
  // On virtual machines the first touch of every page can trap to the host, so even an array of
  // one or two MiB (a file's row pointers) is worth a huge page.
  const uint64_t alignment = bytes < huge_from_bytes ? page_bytes : huge_page_bytes;
  const uint64_t rounded = (bytes + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, rounded);
  if (memory == nullptr) return nullptr;
  // Advice only: where it is refused, the pages come one by one on first touch as usual. Every
  // array is filled soon after it is allocated, so asking for all its pages at once costs no
  // memory and saves a page fault per page, which is slow on virtual machines.
  if (alignment == huge_page_bytes) madvise(memory, rounded, MADV_HUGEPAGE);
  fill_pages(memory, rounded, alignment);
  return memory;
}

void set_page_workers(int32_t workers) {
  page_workers = workers < 1 ? 1 : workers > max_page_workers ? max_page_workers : workers;
}

void release_memory(void* memory) { std::free(memory); }

void return_pages(void* begin, uint64_t bytes) {
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page_bytes - 1) / page_bytes * page_bytes;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) / page_bytes * page_bytes;
  // Advice only: where it is refused, the pages stay until the array is released.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

bool map_file_bytes(std::FILE* file, uint64_t offset, uint64_t bytes, FileView& view) {
  view = FileView{};
  if (bytes == 0 || bytes > SIZE_MAX - page_bytes || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  const uint64_t start = offset / page_bytes * page_bytes;
  const uint64_t length = offset - start + bytes;
  // No MAP_POPULATE: filling the page table here would take the calling thread alone, while the
  // faults of the first reads come on every worker that copies a part (about a tenth less time).
  void* base = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, fileno(file),
                    static_cast<off_t>(start));
  if (base == MAP_FAILED) return false;
  view.base = base;
  view.mapped = length;
  view.bytes = static_cast<const char*>(base) + (offset - start);
  return true;
}

void unmap_file_bytes(FileView& view) {
  if (view.base != nullptr) munmap(view.base, static_cast<size_t>(view.mapped));
  view = FileView{};
}

namespace {

// Where read_guarded returns to when a view's page cannot be read: each thread's own, as the
// signal comes to the thread that read the page. The handler is in place while any thread is
// inside read_guarded; the first to enter sets it, the last to leave puts the earlier one back.
thread_local sigjmp_buf guard_return;
thread_local volatile sig_atomic_t guard_active = 0;
pthread_mutex_t guard_lock = PTHREAD_MUTEX_INITIALIZER;
int32_t guard_users = 0;           // int32: threads inside read_guarded, under guard_lock
struct sigaction guard_before {};  // the handler before the first of them, under guard_lock

void on_bus_error(int signal) {
  if (guard_active != 0) siglongjmp(guard_return, 1);
  // Not a read of a view: the usual end of the process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Counts this thread in, setting the handler for the first; false when it cannot be set.
bool enter_guard() {
  pthread_mutex_lock(&guard_lock);
  bool set = true;
  if (guard_users == 0) {
    struct sigaction guard {};
    guard.sa_handler = on_bus_error;
    sigemptyset(&guard.sa_mask);
    set = sigaction(SIGBUS, &guard, &guard_before) == 0;
  }
  if (set) ++guard_users;
  pthread_mutex_unlock(&guard_lock);
  return set;
}

// Counts this thread out, putting the earlier handler back after the last.
void leave_guard() {
  pthread_mutex_lock(&guard_lock);
  if (--guard_users == 0) sigaction(SIGBUS, &guard_before, nullptr);
  pthread_mutex_unlock(&guard_lock);
}

}  // namespace

bool read_guarded(void (*body)(void*), void* context) {
  if (!enter_guard()) return false;
  bool whole = true;
  if (sigsetjmp(guard_return, 1) == 0) {
    guard_active = 1;
    body(context);
  } else {
    whole = false;
  }
  guard_active = 0;
  leave_guard();
  return whole;
}

uint64_t counter_ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t counter_rate() { return 1000000000ull; }

bool seek_file(std::FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool discard_standard_output() {
  std::fflush(stdout);
  return std::freopen("/dev/null", "w", stdout) != nullptr;
}

void pause_ms(int32_t ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

bool host_name(char* name, int size) {
  if (gethostname(name, static_cast<size_t>(size)) != 0) return false;
  name[size - 1] = '\0';
  return true;
}

bool query_process_affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0;
}

// Linux lists its online processors in /sys/devices/system/cpu/online as ranges ("0-3,6,8-9");
// elsewhere, or without that file, processors 0 to the online count - 1.
bool present_processors(uint64_t& present) {
  present = 0;
  if (std::FILE* file = std::fopen("/sys/devices/system/cpu/online", "r")) {
    char list[1024];
    const bool read = std::fgets(list, sizeof list, file) != nullptr;
    std::fclose(file);
    for (const char* at = list; read && *at >= '0' && *at <= '9';) {
      char* end = nullptr;
      const unsigned long first = std::strtoul(at, &end, 10);
      unsigned long last = first;
      if (*end == '-') last = std::strtoul(end + 1, &end, 10);
      for (unsigned long n = first; n <= last && n < 64; ++n) present |= uint64_t{1} << n;
      at = *end == ',' ? end + 1 : end;
    }
    if (present != 0) return true;
  }
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) return false;
  present = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  return true;
}

// The NUMA nodes of Linux are the folders node0, node1, ... under /sys/devices/system/node.
bool highest_numa_node(uint32_t& node) {
  node = 0;
  DIR* dir = opendir("/sys/devices/system/node");
  if (dir == nullptr) return true;  // no NUMA information: one node
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "node", 4) != 0 || name[4] < '0' || name[4] > '9') continue;
    char* end = nullptr;
    unsigned long number = std::strtoul(name + 4, &end, 10);
    if (*end == '\0' && number > node && number <= UINT32_MAX) node = static_cast<uint32_t>(number);
  }
  closedir(dir);
  return true;
}

// Linux sets the calling thread's mask; before any worker exists that is the whole process,
// and threads created later inherit it.
bool set_process_affinity(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < 64; ++bit) {
    if ((mask >> bit) & 1u) CPU_SET(bit, &set);
  }
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

bool allowed_processors(uint64_t& allowed, int32_t& count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  allowed = 0;
  count = 0;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int bit = 0; bit < 64; ++bit) {
    if (CPU_ISSET(bit, &set)) allowed |= uint64_t{1} << bit;
  }
  count = CPU_COUNT(&set);
  return true;
}

// An existing name must be a file this user may write; a missing one is created in its folder,
// which this user must be able to write and search. A dangling link is created where its chain of
// links ends. access() asks as the kernel would at the open, read-only file systems included.
int write_access_fault(const char* name) {
  struct stat status {};
  if (stat(name, &status) == 0) {
    if (S_ISDIR(status.st_mode)) return EISDIR;
    return access(name, W_OK) == 0 ? 0 : errno;
  }
  if (errno != ENOENT) return errno;
  char path[PATH_MAX];
  if (std::snprintf(path, sizeof path, "%s", name) >= PATH_MAX) return ENAMETOOLONG;
  for (int links = 0;; ++links) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length < 0) break;  // not a link: the name itself is created
    if (links == link_limit) return ELOOP;
    target[length] = '\0';
    char folder[PATH_MAX];
    folder_of(path, folder);
    const int written = target[0] == '/' ? std::snprintf(path, sizeof path, "%s", target)
                                         : std::snprintf(path, sizeof path, "%s/%s", folder, target);
    if (written >= PATH_MAX) return ENAMETOOLONG;
  }
  char folder[PATH_MAX];
  folder_of(path, folder);
  return access(folder, W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace zol2sym::platform
