// The precise figures of the processes of the latest listing, noted by the process-table lister.
#pragma once

#include <cstdint>

namespace jobmonitor::platform {

// Forgets the processes of the previous listing and begins a new one.
void forget_listed_processes();

// Ends the listing begun by forget_listed_processes: the run-queue wait of its processes is what
// the next listings grow from; processes that were not listed are kept for a few more listings
// (a node lists the solver and the symmetrizer in turn), then forgotten.
void finish_listed_processes();

// Notes listed process pid of the table at root_fd: its CPU time in clock ticks at ticks_per_second
// and its thread count (-1 unknown); reads its <pid>/io and the schedstat of each of its threads
// (<pid>/task/<tid>/schedstat). Processes beyond the table's room get no detail.
void note_listed_process(int root_fd, int32_t pid, uint64_t cpu_ticks, uint64_t ticks_per_second, int32_t threads);

// Value of the line "<key>: <digits>" of a /proc text such as <pid>/io or <pid>/status (a unit
// after the digits, as status's " kB", is passed over); -1 when it has none.
int64_t keyed_counter(const char* text, const char* key);

}  // namespace jobmonitor::platform
