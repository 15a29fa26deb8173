// Fatal errors: print the message on standard output, flush, explain it on standard error (the
// program's name, the system's reason, a hint), end the process with status 1 (in a fuzz build:
// throw FatalRefusal), or hand both texts to the refusal handler that a distributed run sets.
// Warnings and other news go to standard error alone.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "symmetrizer.h"

namespace zol2sym {
namespace {

constexpr int refusal_capacity = 1024;  // bytes of a refusal's text; names fit in 256
constexpr const char own_name[] = "ZOL2_SYMMETRIZATION: ";  // how some refusal texts start

RefusalHandler refusal_handler = nullptr;
MessageSource source{"ZOL2_SYMMETRIZATION", "ZOL2_SYMMETRIZATION prefix n_procs n_threads hyper_threading", true};

// Prints the refusal text on standard output and its explanation on standard error, then ends.
[[noreturn]] void refuse_with(const char* reason, const char* hint, const char* format, va_list args) {
  char text[refusal_capacity];
  std::vsnprintf(text, sizeof text, format, args);
  char explanation[explanation_capacity];
  explain(text, reason, hint, explanation);
  if (refusal_handler != nullptr) {
    refusal_handler(text, explanation);
    std::abort();  // a handler that returns breaks its contract
  }
  std::fputs(text, stdout);
  std::fflush(stdout);
#if defined(ZOL2SYM_FUZZING)
  throw FatalRefusal{};
#else
  if (source.speaks) {
    std::fputs(explanation, stderr);
    std::fflush(stderr);
  }
  std::exit(1);
#endif
}

}  // namespace

void set_refusal_handler(RefusalHandler handler) { refusal_handler = handler; }

void set_message_source(const MessageSource& given) { source = given; }

const MessageSource& message_source() { return source; }

// Writes one line to standard error: the program's name, kind ("warning: " or nothing), then the
// text of format and args; nothing when this process does not speak.
static void say_on_stderr(const char* kind, const char* format, va_list args) {
  if (!source.speaks) return;
  char text[explanation_capacity];
  std::vsnprintf(text, sizeof text, format, args);
  std::fprintf(stderr, "%s: %s%s", source.program, kind, text);
  std::fflush(stderr);
}

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  say_on_stderr("warning: ", format, args);
  va_end(args);
}

void inform(const char* format, ...) {
  va_list args;
  va_start(args, format);
  say_on_stderr("", format, args);
  va_end(args);
}

const char* system_reason(int error) { return error != 0 ? std::strerror(error) : nullptr; }

void explain(const char* text, const char* reason, const char* hint, char (&explanation)[explanation_capacity]) {
  // Some texts name the single program already; the name goes first once, as the program's own.
  if (std::strncmp(text, own_name, sizeof own_name - 1) == 0) text += sizeof own_name - 1;
  int length = static_cast<int>(std::strcspn(text, "\n"));
  const bool has_reason = reason != nullptr && reason[0] != '\0';
  int used = std::snprintf(explanation, sizeof explanation, "%s: %.*s%s%s\n", source.program, length, text,
                           has_reason ? ": " : "", has_reason ? reason : "");
  if (used < 0 || used >= explanation_capacity || hint == nullptr) return;
  std::snprintf(explanation + used, sizeof explanation - used, "%s: %s\n", source.program, hint);
}

void explain_on_stderr(const char* text, const char* reason, const char* hint) {
  if (!source.speaks) return;
  char explanation[explanation_capacity];
  explain(text, reason, hint, explanation);
  std::fputs(explanation, stderr);
  std::fflush(stderr);
}

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  refuse_with(nullptr, nullptr, format, args);
}

void fatal_because(const char* reason, const char* format, ...) {
  va_list args;
  va_start(args, format);
  refuse_with(reason, nullptr, format, args);
}

void fatal_hinted(const char* reason, const char* hint, const char* format, ...) {
  va_list args;
  va_start(args, format);
  refuse_with(reason, hint, format, args);
}

}  // namespace zol2sym
