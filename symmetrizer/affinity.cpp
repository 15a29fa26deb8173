// Processor affinity: confine the process to one logical processor per worker (every second one
// with hyper-threading) on machines with more than one NUMA node. Never stops the run. Processes
// that share a node take disjoint shares: share s starts where share s - 1 ends.
#include <cstdio>

#include "platform.h"
#include "symmetrizer.h"

namespace zol2sym {

void processor_list(uint64_t bits, char (&text)[processor_list_capacity]) {
  int used = 0;
  text[0] = '\0';
  for (int n = 0; n < 64; ++n) {
    if (((bits >> n) & 1u) == 0) continue;
    int last = n;
    while (last + 1 < 64 && ((bits >> (last + 1)) & 1u) != 0) ++last;
    const char* comma = used == 0 ? "" : ",";
    used += last == n ? std::snprintf(text + used, sizeof text - used, "%s%d", comma, n)
                      : std::snprintf(text + used, sizeof text - used, "%s%d-%d", comma, n, last);
    n = last;
  }
}

void warn_of_absent_processors(uint64_t mask, uint64_t present, int32_t hyper_threading) {
  const uint64_t absent = mask & ~present;
  if (absent == 0) return;
  char named[processor_list_capacity];
  char had[processor_list_capacity];
  processor_list(absent, named);
  processor_list(present, had);
  const char* noun = (absent & (absent - 1)) != 0 ? "processors" : "processor";
  if (hyper_threading != 0) {
    warn("affinity mask names %s %s, which this machine does not have (it has %s); with hyper_threading %d the "
         "mask takes every second processor: give hyper_threading 0 where each core runs one hardware thread, "
         "or fewer threads\n",
         noun, named, had, hyper_threading);
  } else {
    warn("affinity mask names %s %s, which this machine does not have (it has %s); give fewer threads\n", noun,
         named, had);
  }
}

int32_t affinity_mask_text(int32_t hyper_threading, int32_t n_threads, uint64_t& mask, char (&text)[65], int32_t share) {
  const int32_t stride = hyper_threading != 0 ? 2 : 1;
  const int64_t wide = static_cast<int64_t>(stride) * n_threads;
  const int64_t first = wide * share;
  const int32_t end = first + wide > 64 ? 65 : static_cast<int32_t>(first + wide);
  mask = 0;
  text[0] = '\0';
  if (end > 64) return end;
  for (int64_t b = first; b < end; b += stride) mask |= uint64_t{1} << b;
  const int width = end <= 32 ? 32 : 64;
  for (int c = 0; c < width; ++c) text[c] = ((mask >> (width - 1 - c)) & 1u) != 0 ? '1' : '0';
  text[width] = '\0';
  return end;
}

bool reset_process_affinity(int32_t hyper_threading, int32_t n_threads, int32_t share) {
  std::printf("Re-Setting process affinity for symmetrization\n");
  std::fflush(stdout);
  char host[256];
  if (!platform::host_name(host, static_cast<int>(sizeof host))) host[0] = '\0';
  if (!platform::query_process_affinity()) std::printf("Error encountered while getting process affinity\n");
  uint32_t highest_node = 0;
  if (!platform::highest_numa_node(highest_node)) {
    highest_node = 0;
    std::printf("Error encountered while getting highest node number\n");
  }
  uint64_t mask = 0;
  char text[65];
  const int32_t end = affinity_mask_text(hyper_threading, n_threads, mask, text, share);
  if (end > 64) {
    std::printf("Affinity mask exceeds 64 bits - affinity not set\n");
    std::fflush(stdout);
    return highest_node == 0;
  }
  std::printf("Compute Node %2d ( %20s ):  mask %s\n", 0, host, text);
  std::fflush(stdout);
  uint64_t present = 0;
  if (platform::present_processors(present)) warn_of_absent_processors(mask, present, hyper_threading);
  if (highest_node != 0 && !platform::set_process_affinity(mask)) {
    std::printf("Affinity setting operation failed.\n");
    return false;
  }
  if (hyper_threading != 0) {
    std::printf("Affinity set to symmetrization process, assuming Hyper-Threading\n");
  } else {
    std::printf("Affinity set to symmetrization process, assuming No Hyper-Threading\n");
  }
  return true;
}

}  // namespace zol2sym
