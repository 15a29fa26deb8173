// Workers that must share processors. A process started on fewer processors than it runs workers
// (by taskset, a cgroup, or a launcher that binds it to a core) keeps that affinity on a machine of
// one NUMA node, where the affinity step shows its mask but changes nothing: the console's mask
// and "Affinity set" line then promise processors that the workers never get. Standard error says
// which processors they have and what to do.
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "symmetrizer.h"

namespace zol2sym {

bool query_allowed_processors(ProcessorSet& set) { return platform::allowed_processors(set.allowed, set.count); }

void allowed_processor_list(const ProcessorSet& set, char (&text)[processor_list_capacity]) {
  processor_list(set.allowed, text);
  const int32_t low = std::popcount(set.allowed);
  if (set.count <= low) return;
  const size_t used = std::strlen(text);
  std::snprintf(text + used, sizeof text - used, "%s%d beyond 63", low > 0 ? " and " : "", set.count - low);
}

void warn_of_shared_processors(int32_t n_threads) {
  ProcessorSet set;
  if (!query_allowed_processors(set) || set.count >= n_threads || set.count <= 0) return;
  char list[processor_list_capacity];
  allowed_processor_list(set, list);
  // The affinity step's last line waits in standard output's buffer; on a console that shows both
  // outputs it comes first, whatever the C library's buffering.
  std::fflush(stdout);
  if (set.count == 1) {
    warn("the %d workers share processor %s, the only processor this process may run on: it was started so (by "
         "taskset, a cgroup or a launcher's binding), and the mask shown is applied only on machines with more "
         "than one NUMA node; start it on %d processors or more, or give 1 thread\n",
         n_threads, list, n_threads);
  } else {
    warn("the %d workers share processors %s, the only %d this process may run on: it was started so (by "
         "taskset, a cgroup or a launcher's binding), and the mask shown is applied only on machines with more "
         "than one NUMA node; start it on %d processors or more, or give %d threads\n",
         n_threads, list, set.count, n_threads, set.count);
  }
}

}  // namespace zol2sym
