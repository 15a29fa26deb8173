// The precise figures of the processes of the latest listing, noted by the process-table lister.
#pragma once

#include <cstdint>

namespace jobmonitor::platform {

// Forgets the processes of the previous listing.
void forget_listed_processes();

// Notes listed process pid of the table at root_fd: its CPU time in clock ticks at ticks_per_second
// and its thread count (-1 unknown); reads its <pid>/io. Processes beyond the table's room get no
// detail.
void note_listed_process(int root_fd, int32_t pid, uint64_t cpu_ticks, uint64_t ticks_per_second, int32_t threads);

}  // namespace jobmonitor::platform
