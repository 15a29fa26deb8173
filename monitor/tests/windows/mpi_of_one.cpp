// An MPI of one process, for the tests only: the MPI calls that jobmonitor makes, implemented for a
// world of exactly one rank against the declarations of mpi_declarations/mpi.h. It lets the Windows
// build of the program run whole under Wine, where Microsoft's MPI cannot be installed. It is never
// packaged or installed.
//
// With one rank every collective call copies its send buffer into its receive buffer (a broadcast
// leaves the buffer as it is), and a blocking send or receive has no partner. Whatever a world of
// one cannot do (any send or receive), or what the MPI standard calls erroneous (a call before
// MPI_Init or after MPI_Finalize, another communicator, a root other than rank 0, an unknown type
// or operation, a negative count), ends the process with status 1 and a message on standard error
// that names the call: a fault of the program shows instead of passing unseen.
#include <mpi.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int success = 0;  // MPI_SUCCESS of the standard's C bindings

enum class State { before_init, running, finalized };

State state = State::before_init;

// Prints what went wrong in call and ends the process with status 1.
[[noreturn]] void refuse(const char* call, const char* why) {
  std::fflush(stdout);
  std::fprintf(stderr, "mpi_of_one: %s: %s\n", call, why);
  std::fflush(stderr);
  std::exit(1);
}

// Ends the process unless MPI runs, comm is the world, and count is not negative.
void check_call(const char* call, MPI_Comm comm, int count) {
  if (state == State::before_init) refuse(call, "called before MPI_Init");
  if (state == State::finalized) refuse(call, "called after MPI_Finalize");
  if (comm != MPI_COMM_WORLD) refuse(call, "the only communicator is MPI_COMM_WORLD");
  if (count < 0) refuse(call, "negative count");
}

// Bytes of one element of type; ends the process for a type that jobmonitor does not use.
size_t type_size(const char* call, MPI_Datatype type) {
  switch (type) {
    case MPI_CHAR: return 1;
    case MPI_BYTE: return 1;
    case MPI_INT: return sizeof(int);
    case MPI_DOUBLE: return sizeof(double);
    default: refuse(call, "unknown data type");
  }
}

// Ends the process unless root is rank 0, the only rank.
void check_root(const char* call, int root) {
  if (root != 0) refuse(call, "the root must be rank 0, the only rank of a world of one");
}

}  // namespace

// Starts the world of one. A launcher that started several processes (its PMI_SIZE, as MPICH's and
// Microsoft's mpiexec set it) asks for a world this library cannot make: refused.
int MPI_Init(int*, char***) {
  if (state != State::before_init) refuse("MPI_Init", "called twice");
  const char* size = std::getenv("PMI_SIZE");
  if (size != nullptr && std::strcmp(size, "1") != 0) {
    char why[160];
    std::snprintf(why, sizeof why, "the launcher started %.20s processes (PMI_SIZE), but this MPI, for tests only, "
                  "runs a world of exactly one", size);
    refuse("MPI_Init", why);
  }
  state = State::running;
  return success;
}

int MPI_Finalize(void) {
  check_call("MPI_Finalize", MPI_COMM_WORLD, 0);
  state = State::finalized;
  return success;
}

// Ends the process with errorcode, as the launcher of a real MPI ends every rank of the job.
int MPI_Abort(MPI_Comm comm, int errorcode) {
  check_call("MPI_Abort", comm, 0);
  std::fflush(nullptr);
  std::exit(errorcode);
}

int MPI_Comm_size(MPI_Comm comm, int* size) {
  check_call("MPI_Comm_size", comm, 0);
  *size = 1;
  return success;
}

int MPI_Comm_rank(MPI_Comm comm, int* rank) {
  check_call("MPI_Comm_rank", comm, 0);
  *rank = 0;
  return success;
}

// The computer's DNS host name (under Wine the Linux host name), at most MPI_MAX_PROCESSOR_NAME - 1
// characters.
int MPI_Get_processor_name(char* name, int* resultlen) {
  check_call("MPI_Get_processor_name", MPI_COMM_WORLD, 0);
  DWORD length = MPI_MAX_PROCESSOR_NAME;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &length)) refuse("MPI_Get_processor_name", "no host name");
  *resultlen = static_cast<int>(length);
  return success;
}

int MPI_Bcast(void*, int count, MPI_Datatype datatype, int root, MPI_Comm comm) {
  check_call("MPI_Bcast", comm, count);
  type_size("MPI_Bcast", datatype);
  check_root("MPI_Bcast", root);
  return success;
}

// The reduction over one rank is its own contribution, for MPI_SUM and MPI_MAX alike.
int MPI_Allreduce(const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op, MPI_Comm comm) {
  check_call("MPI_Allreduce", comm, count);
  size_t bytes = type_size("MPI_Allreduce", datatype) * static_cast<size_t>(count);
  if (op != MPI_SUM && op != MPI_MAX) refuse("MPI_Allreduce", "unknown operation");
  std::memmove(recvbuf, sendbuf, bytes);
  return success;
}

int MPI_Gather(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf, int recvcount,
               MPI_Datatype recvtype, int root, MPI_Comm comm) {
  check_call("MPI_Gather", comm, sendcount);
  check_root("MPI_Gather", root);
  size_t sent = type_size("MPI_Gather", sendtype) * static_cast<size_t>(sendcount);
  if (recvcount < 0 || type_size("MPI_Gather", recvtype) * static_cast<size_t>(recvcount) != sent) {
    refuse("MPI_Gather", "the receive count does not match the send count");
  }
  std::memmove(recvbuf, sendbuf, sent);
  return success;
}

// A rank of a world of one has no one to send to or receive from: a blocking call to itself
// would wait forever.
int MPI_Send(const void*, int count, MPI_Datatype, int dest, int, MPI_Comm comm) {
  check_call("MPI_Send", comm, count);
  char why[96];
  std::snprintf(why, sizeof why, "to rank %d: a world of one process has no partner for it", dest);
  refuse("MPI_Send", why);
}

int MPI_Recv(void*, int count, MPI_Datatype, int source, int, MPI_Comm comm, MPI_Status*) {
  check_call("MPI_Recv", comm, count);
  char why[96];
  std::snprintf(why, sizeof why, "from rank %d: a world of one process has no partner for it", source);
  refuse("MPI_Recv", why);
}

int MPI_Barrier(MPI_Comm comm) {
  check_call("MPI_Barrier", comm, 0);
  return success;
}
