// Shared hosts: ranks that the launcher put on one host list the same processes, and the cluster
// figure then counts them once per rank. Rank 0 names such ranks once, on standard error.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

#include <algorithm>
#include <cstring>

namespace jobmonitor {

// The key is the processor name, a newline and the process table name, so two ranks match only
// when both parts agree. With a key size of 64, half is 31, and 31 + 1 + 31 + 1 fills it exactly,
// the NUL included.
void make_host_key(const char* processor_name, int32_t length, char (&key)[host_key_size]) {
  char table[platform::path_capacity];
  platform::process_table_name(table);
  // Each part keeps at most half the key; longer names differ within that anyway.
  constexpr size_t half = host_key_size / 2 - 1;
  // A negative length counts as 0; cast directly to size_t it would become huge.
  size_t name_length = std::min(static_cast<size_t>(length > 0 ? length : 0), half);
  size_t table_length = std::min(std::strlen(table), half);
  std::memcpy(key, processor_name, name_length);
  key[name_length] = '\n';
  std::memcpy(key + name_length + 1, table, table_length);
  key[name_length + 1 + table_length] = '\0';
}

// The lowest rank of each key speaks for its group, and later ranks with that key are skipped.
// Keys A, B, A, A give one group, "ranks 0, 2 and 3". The result counts groups even when their
// text was cut.
int32_t describe_shared_hosts(const char* keys, int32_t size, char* out, int32_t capacity) {
  int32_t groups = 0;
  int32_t used = 0;
  out[0] = '\0';
  for (int32_t first = 0; first < size; ++first) {
    const char* key = keys + static_cast<size_t>(first) * host_key_size;
    bool seen_before = false;
    for (int32_t j = 0; j < first && !seen_before; ++j) {
      seen_before = std::strcmp(keys + static_cast<size_t>(j) * host_key_size, key) == 0;
    }
    if (seen_before) continue;
    int32_t sharing = 0;
    for (int32_t j = first + 1; j < size; ++j) sharing += std::strcmp(keys + static_cast<size_t>(j) * host_key_size, key) == 0;
    if (sharing == 0) continue;
    ++groups;
    int32_t host_length = static_cast<int32_t>(std::strcspn(key, "\n"));
    // snprintf returns the length it wanted to write, so used can pass capacity. The checks below
    // keep capacity - used from going negative and wrapping to a huge size.
    int n = std::snprintf(out + used, static_cast<size_t>(capacity - used), "jobmonitor: warning: ranks %d", first);
    used += n > 0 ? n : 0;
    for (int32_t j = first + 1; j < size && used < capacity; ++j) {
      if (std::strcmp(keys + static_cast<size_t>(j) * host_key_size, key) != 0) continue;
      // sharing counts down the ranks still to be named; at 0 the last one gets " and ".
      n = std::snprintf(out + used, static_cast<size_t>(capacity - used), --sharing == 0 ? " and %d" : ", %d", j);
      used += n > 0 ? n : 0;
    }
    if (used < capacity) {
      n = std::snprintf(out + used, static_cast<size_t>(capacity - used),
                        " run on one host, %.*s, and list the same processes: each rank reports them, and the "
                        "cluster figures count them once per rank\n",
                        static_cast<int>(host_length), key);
      used += n > 0 ? n : 0;
    }
    // Back on the final NUL, so a further group still has one byte to write into.
    if (used >= capacity) used = capacity - 1;
  }
  return groups;
}

void warn_shared_hosts(const Monitor& m) {
  std::unique_ptr<char[]> keys;
  if (m.rank == 0) keys = std::make_unique<char[]>(static_cast<size_t>(m.size) * host_key_size);
  // Collective: every rank must get here, though only rank 0 has a receive buffer.
  MPI_Gather(m.host_key, host_key_size, MPI_CHAR, keys.get(), host_key_size, MPI_CHAR, 0, MPI_COMM_WORLD);
  if (m.rank != 0) return;
  for (int32_t i = 0; i < m.size; ++i) keys[static_cast<size_t>(i) * host_key_size + host_key_size - 1] = '\0';
  constexpr int32_t text_size = 16384;  // room for every group of up to 100 ranks
  auto text = std::make_unique<char[]>(text_size);
  if (describe_shared_hosts(keys.get(), m.size, text.get(), text_size) > 0) warn("%s", text.get());
}

}  // namespace jobmonitor
