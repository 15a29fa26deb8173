// The launcher check: a launcher that does not speak this build's MPI (srun with the wrong --mpi
// plugin, or another MPI's mpiexec) starts every task as a job of its own, rank 0 of 1, and each
// would run the whole program on the same files. MPI cannot tell; the launcher's task count can.
#include <cstdio>
#include <cstdlib>

#include "distributed.h"

namespace zol2sym::distributed {
namespace {

// The MPI this program is built against, and the srun plugin that starts its tasks as one job.
#if defined(OMPI_MAJOR_VERSION)
constexpr const char* mpi_name = "Open MPI";
constexpr const char* srun_plugin = "pmix";
#elif defined(MPICH_VERSION)
constexpr const char* mpi_name = "MPICH";
constexpr const char* srun_plugin = "pmi2";
#else
constexpr const char* mpi_name = "this build's MPI";
constexpr const char* srun_plugin = nullptr;
#endif

#if !defined(ZOL2SYM_MPIEXEC_NAME)
#define ZOL2SYM_MPIEXEC_NAME "mpiexec"
#endif

// The launchers' words for the number of tasks they started, in the order they are believed:
// MPICH's Hydra and Slurm's pmi2 plugin, Open MPI's mpirun, then srun's job step.
constexpr const char* task_count_names[] = {"PMI_SIZE", "OMPI_COMM_WORLD_SIZE", "SLURM_STEP_NUM_TASKS"};

// Reads text as a count of tasks; 0 when it is not a decimal number from 1 on.
long task_count(const char* text) {
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && count > 0 ? count : 0;
}

}  // namespace

void refuse_lone_task_of_many(int32_t world_size) {
  if (world_size != 1) return;
  for (const char* name : task_count_names) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    // The first variable set decides; one that holds no count says nothing.
    const long tasks = task_count(value);
    if (tasks <= 1) return;
    std::fprintf(stderr,
                 "ZOL2_SYMMETRIZATION_MPI: MPI started this process as a job of 1 rank, but the launcher started "
                 "%ld tasks (%s=%s): each would run the whole program on the same files.\n",
                 tasks, name, value);
    if (srun_plugin != nullptr) {
      std::fprintf(stderr,
                   "ZOL2_SYMMETRIZATION_MPI: this program is built against %s: start it with srun --mpi=%s, or with "
                   "%s's own launcher %s.\n",
                   mpi_name, srun_plugin, mpi_name, ZOL2SYM_MPIEXEC_NAME);
    } else {
      std::fprintf(stderr,
                   "ZOL2_SYMMETRIZATION_MPI: start it with the srun --mpi plugin of %s, or with its own launcher %s.\n",
                   mpi_name, ZOL2SYM_MPIEXEC_NAME);
    }
    std::fflush(stderr);
    std::exit(exit_refused);
  }
}

}  // namespace zol2sym::distributed
