// Console and monitor log: every reported line goes to the console, then to rank 0's log.
#include "monitor.h"
#include "platform.h"

#include <mpi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace jobmonitor {

static FILE* monitor_log = nullptr;  // open on rank 0 from start-up to the end of the run
static char log_path[path_size];     // its path, for messages
static WholeSample log_guard{};      // its samples written whole or cut off
static bool mpi_started = false;     // true between MPI_Init and MPI_Finalize

// Writes format/args to the console and the log; flushes both when flush is true.
static void write_both(bool flush, const char* format, va_list args) {
  va_list log_args;
  va_copy(log_args, args);
  std::vfprintf(stdout, format, args);
  if (flush) std::fflush(stdout);
  if (monitor_log != nullptr) {
    bool ok = std::vfprintf(monitor_log, format, log_args) >= 0;
    if (flush) ok = std::fflush(monitor_log) == 0 && ok;
    note_written(monitor_log, ok, log_guard);
  }
  va_end(log_args);
}

void report_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_both(true, format, args);
  va_end(args);
}

void report_text_unflushed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_both(false, format, args);
  va_end(args);
}

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

void fail_run(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_both(true, format, args);
  va_end(args);
  // A rank that stops alone would leave the others waiting in their next collective call. The
  // launcher forwards the rank's output on its own time: give it a moment to carry the message
  // before the abort ends the job.
  if (mpi_started) {
    platform::pause_ms(abort_grace_ms);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
#if defined(JOBMONITOR_FUZZING)
  throw RunRefused{};
#else
  std::exit(1);
#endif
}

void set_monitor_log(FILE* log, const char* path) {
  monitor_log = log;
  std::snprintf(log_path, sizeof log_path, "%s", path);
  log_guard = WholeSample{};
  if (log != nullptr) std::setvbuf(log, nullptr, _IONBF, 0);  // what a write could not take is known at once
  begin_log_sample();  // the setting lines
}

void begin_log_sample() { begin_whole_sample(monitor_log, log_guard); }

void end_log_sample(int32_t sample) { end_whole_sample(monitor_log, log_guard, "log", log_path, sample); }

int32_t say_lost_log_samples() { return say_lost_samples(log_guard, "log", log_path); }

void close_monitor_log() {
  if (monitor_log != nullptr) std::fclose(monitor_log);
  monitor_log = nullptr;
}

void set_mpi_started(bool started) { mpi_started = started; }

}  // namespace jobmonitor
