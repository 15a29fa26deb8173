// The usage text of ZOL2_SYMMETRIZATION_MPI.
#include <cstdio>

#include "distributed.h"

namespace zol2sym::distributed {

void print_usage() {
  std::printf(
      "Usage: mpiexec -n K ZOL2_SYMMETRIZATION_MPI prefix n_procs n_threads hyper_threading\n"
      "       ZOL2_SYMMETRIZATION_MPI --help | -h | --version\n"
      "\n"
      "ZOL2_SYMMETRIZATION's run spread over the K ranks of an MPI job, for matrices larger than one\n"
      "machine holds. Arguments, files, console text and exit statuses are those of\n"
      "ZOL2_SYMMETRIZATION (see its --help), and so are the symmetrized files, byte for byte, for any\n"
      "K and any n_threads. Its messages on standard error are those of ZOL2_SYMMETRIZATION, written\n"
      "once, by rank 0, under the name ZOL2_SYMMETRIZATION_MPI.\n"
      "\n"
      "Each rank holds a contiguous range of the reciprocity files <prefix>_rcp_<i>.scratch, about as\n"
      "many entries as every other rank, reads only those files and the areas of their rows, runs\n"
      "n_threads workers on its rows, and writes the files' symmetrized counterparts. A rank that holds\n"
      "no file takes part and does nothing else. Rank 0 prints the console text and writes the\n"
      "completion marker <prefix>_sym.scratch once every rank has written and closed its files.\n"
      "\n"
      "A fault on any rank (a missing or malformed file, a missing partner, a failed write or\n"
      "allocation) ends every rank with status 1; rank 0 prints the message of the first faulty file\n"
      "or row, and no marker is written. The prefix must name a folder that every rank can read and\n"
      "write, for example on a shared file system.\n"
      "\n"
      "Start it with the launcher of the MPI it is built against (its mpiexec, or srun --mpi=pmi2 for\n"
      "MPICH, srun --mpi=pmix for Open MPI): a process that MPI starts alone while the launcher's\n"
      "PMI_SIZE, OMPI_COMM_WORLD_SIZE or SLURM_STEP_NUM_TASKS (the first set) counts more tasks\n"
      "refuses on standard error, with status 1, before it writes anything.\n"
      "\n"
      "Example: mpiexec -n 4 ZOL2_SYMMETRIZATION_MPI /shared/run1 64 8 0\n");
  std::fflush(stdout);
}

}  // namespace zol2sym::distributed
