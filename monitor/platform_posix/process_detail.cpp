// POSIX platform layer: the CPU time in clock ticks, the I/O counters, the thread count and the
// run-queue wait of each process of the latest listing, read at the listing's own moment.
//
// The run-queue wait: the kernel keeps it per thread (second field of <pid>/task/<tid>/schedstat,
// nanoseconds); <pid>/schedstat holds the main thread's alone, and no total of the threads that
// have ended is kept. So each listing remembers every listed thread's reading, and a process's
// wait is a running total: the sum over its threads at its first listing, then, at each listing,
// the growth of the threads seen before plus the whole reading of the threads that are new (they
// began since then). A thread that ended between two listings is missed for its last part.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "platform_posix/process_detail.h"
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace jobmonitor::platform {

constexpr int32_t detail_slots = 1024;  // processes of one listing with details
constexpr int io_capacity = 1024;       // bytes of an io file (about 200 in practice)

constexpr int32_t wait_thread_slots = 16384;  // threads whose run-queue wait is remembered between listings
constexpr int32_t wait_process_slots = 1024;  // processes whose run-queue wait is remembered
constexpr uint64_t wait_keep_listings = 4;    // listings a process that is not listed is remembered for
constexpr int schedstat_capacity = 128;       // bytes of a schedstat file (about 30 in practice)

static ProcessDetail details[detail_slots];  // the latest listing's processes, in listing order
static int32_t detail_count = 0;             // entries of details in use

// One thread's run-queue wait at the listing that last read it.
struct ThreadWait {
  int32_t tid;       // thread id (4 bytes)
  int32_t unused;    // 0 (4 bytes)
  uint64_t wait_ns;  // second field of its schedstat, ns (8 bytes)
};

// One process's remembered threads and running total of their wait.
struct ProcessWait {
  int32_t pid;        // process id; -1 once a listing has taken it over (4 bytes)
  int32_t first;      // its first entry in the thread store (4 bytes)
  int32_t count;      // its entries there (4 bytes)
  int32_t unused;     // 0 (4 bytes)
  uint64_t listing;   // the listing that read it (8 bytes)
  uint64_t total_ns;  // the running total of its threads' wait, ns (8 bytes)
};

// What one listing leaves for the next: its processes and their threads.
struct WaitStore {
  ProcessWait processes[wait_process_slots];  // (1024 x 32 bytes)
  ThreadWait threads[wait_thread_slots];      // (16384 x 16 bytes)
  int32_t process_count;                      // entries of processes in use (4 bytes)
  int32_t thread_count;                       // entries of threads in use (4 bytes)
};

static WaitStore wait_stores[2];    // the remembered state, and the one the current listing builds
static int32_t remembered = 0;      // index of the remembered state in wait_stores
static uint64_t listing_serial = 0; // listings begun so far

void forget_listed_processes() {
  detail_count = 0;
  listing_serial += 1;
  WaitStore& next = wait_stores[1 - remembered];
  next.process_count = 0;
  next.thread_count = 0;
}

void finish_listed_processes() {
  WaitStore& old = wait_stores[remembered];
  WaitStore& next = wait_stores[1 - remembered];
  for (int32_t i = 0; i < old.process_count; ++i) {
    const ProcessWait& p = old.processes[i];
    if (p.pid < 0 || p.listing + wait_keep_listings <= listing_serial) continue;
    if (next.process_count == wait_process_slots || next.thread_count + p.count > wait_thread_slots) break;
    ProcessWait& q = next.processes[next.process_count++];
    q = p;
    q.first = next.thread_count;
    std::memcpy(&next.threads[q.first], &old.threads[p.first], static_cast<size_t>(p.count) * sizeof(ThreadWait));
    next.thread_count += p.count;
  }
  remembered = 1 - remembered;
}

// Reads the second field (run-queue wait, ns) of the schedstat of thread tid in the task folder
// task_fd into wait_ns; false when it cannot be read (the thread has ended, no such statistics).
static bool read_thread_wait(int task_fd, int32_t tid, uint64_t& wait_ns) {
  char path[48];
  std::snprintf(path, sizeof path, "%d/schedstat", tid);
  int fd = openat(task_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[schedstat_capacity];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  unsigned long long on_cpu = 0, waited = 0;
  if (std::sscanf(text, "%llu %llu", &on_cpu, &waited) != 2) return false;
  wait_ns = waited;
  return true;
}

// The thread tid's reading in the remembered block p, searched from hint on; -1 when p has none.
static int64_t remembered_wait(const WaitStore& store, const ProcessWait* p, int32_t tid, int32_t& hint) {
  if (p == nullptr) return -1;
  for (int32_t n = 0; n < p->count; ++n) {
    int32_t k = (hint + n) % p->count;
    const ThreadWait& t = store.threads[p->first + k];
    if (t.tid == tid) {
      hint = k + 1;
      return static_cast<int64_t>(t.wait_ns);
    }
  }
  return -1;
}

// Reads the run-queue wait of every thread of process pid under root_fd, keeps the readings for
// the next listing and returns the process's running total in seconds; -1 when no thread could be
// read or the listing has no room left to remember them all (more than wait_process_slots
// processes or wait_thread_slots threads). The remembered block of pid, if any, is taken over.
static double read_process_wait(int root_fd, int32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/task", pid);
  int task_fd = openat(root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (task_fd < 0) return -1.0;
  DIR* dir = fdopendir(task_fd);
  if (dir == nullptr) {
    close(task_fd);
    return -1.0;
  }
  WaitStore& old = wait_stores[remembered];
  WaitStore& next = wait_stores[1 - remembered];
  ProcessWait* before = nullptr;
  for (int32_t i = 0; i < old.process_count; ++i) {
    if (old.processes[i].pid == pid) before = &old.processes[i];
  }
  bool room = next.process_count < wait_process_slots;
  int32_t first = next.thread_count;
  int32_t read_count = 0;
  uint64_t sum_ns = 0;     // the whole readings of all threads
  uint64_t growth_ns = 0;  // the growth of the remembered threads, the whole reading of new ones
  int32_t hint = 0;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || tid <= 0 || tid > INT32_MAX) continue;
    uint64_t wait_ns = 0;
    if (!read_thread_wait(dirfd(dir), static_cast<int32_t>(tid), wait_ns)) continue;
    ++read_count;
    sum_ns += wait_ns;
    int64_t last = remembered_wait(old, before, static_cast<int32_t>(tid), hint);
    // A reading below the remembered one belongs to a new thread of the same id.
    growth_ns += last >= 0 && wait_ns >= static_cast<uint64_t>(last) ? wait_ns - static_cast<uint64_t>(last) : wait_ns;
    if (room && next.thread_count < wait_thread_slots) {
      next.threads[next.thread_count++] = ThreadWait{static_cast<int32_t>(tid), 0, wait_ns};
    } else {
      room = false;
    }
  }
  closedir(dir);
  uint64_t total_ns = before != nullptr ? before->total_ns + growth_ns : sum_ns;
  if (before != nullptr) before->pid = -1;
  if (read_count == 0 || !room) {
    // Nothing read, or no room to remember every thread: unknown, since a total that the next
    // listing could not continue would look like a jump in the wait.
    next.thread_count = first;
    return -1.0;
  }
  next.processes[next.process_count++] = ProcessWait{pid, first, next.thread_count - first, 0, listing_serial, total_ns};
  return static_cast<double>(total_ns) / 1e9;
}

int64_t keyed_counter(const char* text, const char* key) {
  size_t length = std::strlen(key);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
      char* end = nullptr;
      long long value = std::strtoll(line + length + 1, &end, 10);
      return end != line + length + 1 && value >= 0 ? value : -1;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return -1;
}

// Reads read_bytes and write_bytes of <pid>/io under root_fd into d; -1 each when unreadable
// (another user's process, a kernel without task I/O accounting).
static void read_io(int root_fd, int32_t pid, ProcessDetail& d) {
  d.read_bytes = -1;
  d.write_bytes = -1;
  char path[32];
  std::snprintf(path, sizeof path, "%d/io", pid);
  int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[io_capacity];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return;
  text[got] = '\0';
  d.read_bytes = keyed_counter(text, "read_bytes");
  d.write_bytes = keyed_counter(text, "write_bytes");
}

void note_listed_process(int root_fd, int32_t pid, uint64_t cpu_ticks, uint64_t ticks_per_second, int32_t threads) {
  if (detail_count == detail_slots) return;
  ProcessDetail& d = details[detail_count++];
  d.pid = pid;
  d.threads = threads;
  d.cpu_seconds = static_cast<double>(cpu_ticks) / static_cast<double>(ticks_per_second);
  read_io(root_fd, pid, d);
  d.wait_seconds = read_process_wait(root_fd, pid);
}

bool listed_process_detail(int32_t pid, ProcessDetail& out) {
  for (int32_t i = 0; i < detail_count; ++i) {
    if (details[i].pid == pid) {
      out = details[i];
      return true;
    }
  }
  return false;
}

}  // namespace jobmonitor::platform
