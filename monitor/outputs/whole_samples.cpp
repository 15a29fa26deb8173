// Whole samples in the log and the series: each file is written unbuffered, and a sample whose
// lines cannot all be written (a full disk, a failing device) is cut off again, so that the file
// always ends with the last whole line of its last whole sample and never holds a torn one. The
// first failure and the recovery are said on standard error; at the end of the run, which files
// lost which samples, and the run ends with lost_output_status.
#include "monitor.h"

#include <cerrno>
#include <cstring>

namespace jobmonitor {

void begin_whole_sample(FILE* f, WholeSample& g) {
  g.failed_now = 0;
  g.error = 0;
  g.sample_start = f != nullptr ? platform::written_length(f) : -1;
}

void note_written(FILE* f, bool ok, WholeSample& g) {
  if (f == nullptr || (ok && std::ferror(f) == 0)) return;
  if (g.failed_now == 0) g.error = errno != 0 ? errno : EIO;
  g.failed_now = 1;
  std::clearerr(f);
}

// Names a sample of the log in out: its number, or the setting lines (0) or the run summary (-1).
static void name_sample(int32_t sample, char (&out)[32]) {
  if (sample == 0) {
    std::snprintf(out, sizeof out, "the setting lines");
  } else if (sample < 0) {
    std::snprintf(out, sizeof out, "the run summary");
  } else {
    std::snprintf(out, sizeof out, "sample %d", sample);
  }
}

// Adds sample to the lost samples of g, as the last of a range when it follows that range.
static void add_lost_sample(WholeSample& g, int32_t sample) {
  g.lost_count += 1;
  int32_t last = g.range_count - 1;
  if (last >= 0 && sample > 1 && g.lost[last][1] == sample - 1) {
    g.lost[last][1] = sample;
    return;
  }
  if (g.range_count == lost_ranges) {
    g.lost[lost_ranges - 1][1] = sample;  // beyond the room: the last range grows to this sample
    return;
  }
  g.lost[g.range_count][0] = sample;
  g.lost[g.range_count][1] = sample;
  g.range_count += 1;
}

void end_whole_sample(FILE* f, WholeSample& g, const char* what, const char* path, int32_t sample) {
  if (f == nullptr) return;
  if (g.failed_now == 0) {
    char name[32];
    name_sample(sample, name);
    if (g.failing != 0) warn("jobmonitor: the %s %s is written again from %s\n", what, path, name);
    g.failing = 0;
    return;
  }
  add_lost_sample(g, sample);
  bool cut = g.sample_start >= 0 && platform::cut_back(f, g.sample_start);
  if (g.failing == 0) {
    char name[32];
    name_sample(sample, name);
    warn("jobmonitor: the %s %s cannot be written: %s; left out: %s%s, and every later sample that cannot be "
         "written whole\n",
         what, path, std::strerror(g.error), name, cut ? " (the file ends with the last whole line before it)" : "");
  }
  g.failing = 1;
}

int32_t say_lost_samples(const WholeSample& g, const char* what, const char* path) {
  if (g.lost_count == 0) return 0;
  char ranges[fault_size] = "";
  int32_t used = 0;
  for (int32_t r = 0; r < g.range_count && used < fault_size - 32; ++r) {
    char first[32], last[32];
    name_sample(g.lost[r][0], first);
    name_sample(g.lost[r][1], last);
    int n = g.lost[r][0] == g.lost[r][1]
                ? std::snprintf(ranges + used, sizeof ranges - used, "%s%s", r == 0 ? "" : ", ", first)
                : std::snprintf(ranges + used, sizeof ranges - used, "%s%s to %d", r == 0 ? "" : ", ", first,
                                g.lost[r][1]);
    if (n > 0) used += n;
  }
  warn("jobmonitor: the %s %s lost %s\n", what, path, ranges);
  return 1;
}

}  // namespace jobmonitor
