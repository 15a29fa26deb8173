// Test library, preloaded into a program under test (LD_PRELOAD), that makes chosen calls of the
// program itself fail; the calls of the libraries it uses (MPI's own threads and buffers) pass.
//
//   ZOL2SYM_FAULT_THREADS=n         threads whose body lies in the program start for the first n
//                                   calls; every later one fails with EAGAIN
//   ZOL2SYM_FAULT_ALLOCATION=bytes:k the k-th aligned allocation (k from 1) of exactly bytes bytes
//                                   that the program makes returns nothing
//
// Sanitizer runtimes replace the allocator and wrap every thread's body: the tests that use this
// library do not run under them.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using AlignedFunction = void* (*)(size_t, size_t);

long threads_allowed = -1;          // long: program threads that may start, -1 when not asked
unsigned long failing_bytes = 0;    // size of the allocation that fails, 0 when not asked
long failing_call = 0;              // long: which allocation of that size fails, from 1
std::atomic<long> threads_started{0};
std::atomic<long> allocations_seen{0};
char program[PATH_MAX];             // the program's own file, resolved

// Reads the settings once, when the library is loaded.
__attribute__((constructor)) void read_settings() {
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  program[n > 0 ? n : 0] = '\0';
  if (const char* text = getenv("ZOL2SYM_FAULT_THREADS")) threads_allowed = strtol(text, nullptr, 10);
  if (const char* text = getenv("ZOL2SYM_FAULT_ALLOCATION")) {
    char* end = nullptr;
    failing_bytes = strtoul(text, &end, 10);
    if (*end == ':') failing_call = strtol(end + 1, nullptr, 10);
  }
}

// True when address lies in the program's own file, not in a library.
bool in_program(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || program[0] == '\0') return false;
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) != nullptr && strcmp(resolved, program) == 0;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  if (threads_allowed >= 0 && in_program(reinterpret_cast<const void*>(body)) && threads_started++ >= threads_allowed) {
    return EAGAIN;
  }
  return real(thread, attributes, body, argument);
}

extern "C" void* aligned_alloc(size_t alignment, size_t bytes) {
  static const auto real = reinterpret_cast<AlignedFunction>(dlsym(RTLD_NEXT, "aligned_alloc"));
  if (failing_bytes != 0 && bytes == failing_bytes && in_program(__builtin_return_address(0)) &&
      ++allocations_seen == failing_call) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(alignment, bytes);
}
