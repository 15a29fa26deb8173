// Fatal errors: print, flush, end the process with status 1 (in a fuzz build: throw FatalRefusal),
// or hand the text to the refusal handler that a distributed run sets.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "symmetrizer.h"

namespace zol2sym {
namespace {

constexpr int refusal_capacity = 1024;  // bytes of a refusal's text; names fit in 256

RefusalHandler refusal_handler = nullptr;

}  // namespace

void set_refusal_handler(RefusalHandler handler) { refusal_handler = handler; }

void fatal(const char* format, ...) {
  char text[refusal_capacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (refusal_handler != nullptr) {
    refusal_handler(text);
    std::abort();  // a handler that returns breaks its contract
  }
  std::fputs(text, stdout);
  std::fflush(stdout);
#if defined(ZOL2SYM_FUZZING)
  throw FatalRefusal{};
#else
  std::exit(1);
#endif
}

}  // namespace zol2sym
