// Operating-system layer of ZOL2_SYMMETRIZATION. platform_posix.cpp and platform_windows.cpp
// implement these functions with the same contracts; CMake compiles exactly one of them.
// None of them prints anything or ends the process: the caller reports failures.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zol2sym::platform {

// Allocates bytes of memory for an array, or returns nullptr. With pages_at_once, large arrays
// are aligned to and advised onto huge pages where the system offers them, and get their pages at
// once: fewer page faults on first touch and fewer translation misses in the iteration. Without
// it, pages come on first touch, as plain heap memory does.
void* allocate_memory(uint64_t bytes, bool pages_at_once);

// Sets how many threads, the caller included, get the pages of a large array that allocate_memory
// gets at once (1 at the start, at most 64): the system's work of providing fresh pages is shared
// as the workers share the run's other work. Call before any other thread starts.
void set_page_workers(int32_t workers);

// Releases memory from allocate_memory (nullptr is ignored); a large array's memory goes back to
// the system at once, so that a later array can use it without raising the peak.
void release_memory(void* memory);

// Hands the whole pages inside bytes bytes from begin, memory of allocate_memory, back to the
// system where it takes them back, and does nothing elsewhere: the range stays allocated, its
// contents are lost (a later read finds zeros or the old bytes), and the memory can serve the
// system's other needs, such as the file cache of the files being written.
void return_pages(void* begin, uint64_t bytes);

// A read-only view of bytes of a file, mapped from the system's file cache.
struct FileView {
  const char* bytes = nullptr;  // the first byte asked for, nullptr when nothing is mapped
  void* base = nullptr;         // start of the mapping (a page boundary at or before bytes)
  uint64_t mapped = 0;          // uint64: bytes of the mapping from base
};

// Maps bytes bytes of the open file from offset on, read-only, the pages coming in as they are
// first read (by whichever thread reads them); false (view left empty) where the system offers
// no mapping or it fails, and the caller reads the bytes instead. A file shortened after the
// mapping makes reading the lost bytes fault: read a view only inside read_guarded.
bool map_file_bytes(std::FILE* file, uint64_t offset, uint64_t bytes, FileView& view);

// Removes a view from map_file_bytes (an empty one is ignored) and leaves it empty.
void unmap_file_bytes(FileView& view);

// Runs body(context) on the calling thread and returns true; returns false as soon as body reads
// a byte of a view whose file no longer holds it, and body is then left where it was. Nothing that
// body allocates or opens may be left to its end: it is not unwound. Not to be nested; threads may
// each run one at the same time. Also false, without running body, when the guard cannot be set.
bool read_guarded(void (*body)(void*), void* context);

// Reads the monotonic high-resolution counter, in ticks.
uint64_t counter_ticks();

// Returns the counter's rate in ticks per second (never 0).
uint64_t counter_rate();

// Moves the read position of file to offset bytes from its start (beyond 2 GiB too); false on failure.
bool seek_file(std::FILE* file, uint64_t offset);

// Sends the process's standard output to the null device from now on; false on failure.
bool discard_standard_output();

// Pauses the calling thread for ms milliseconds (ms <= 0: no pause).
void pause_ms(int32_t ms);

// Writes this machine's host name, NUL-terminated, into name (size bytes); false on failure.
bool host_name(char* name, int size);

// Asks for the process's processor affinity; false when the query fails.
bool query_process_affinity();

// Sets present to the logical processors the system has, bit n for processor n (processors 0 to
// 63 only); false when the system cannot tell.
bool present_processors(uint64_t& present);

// Sets node to the highest NUMA node number (0 on a machine with one node or no NUMA
// information); false when the query fails.
bool highest_numa_node(uint32_t& node);

// Restricts every thread of the process, present and future, to the logical processors whose
// bits are set in mask (bit n = processor n); false on failure. Call before any thread starts.
bool set_process_affinity(uint64_t mask);

// Sets allowed to the logical processors the process may run on now, bit n for processor n
// (processors 0 to 63), and count to how many there are, those beyond 63 included; false when the
// system cannot tell. Threads started later inherit them.
bool allowed_processors(uint64_t& allowed, int32_t& count);

// Tells, without creating, opening or changing anything, whether the file name could be opened for
// writing, created if it is missing: 0 when it could as far as the file system's entries and
// permissions tell (a full device or a quota shows only when written), else the errno value of the
// reason (EISDIR for a folder at that name, ENOENT for a missing folder, ENOTDIR, EACCES, EROFS...).
int write_access_fault(const char* name);

}  // namespace zol2sym::platform
