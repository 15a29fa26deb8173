// File locations: at the end of a run rank 0 says where the series and the summary went, so that
// a user who started the monitor by hand finds them without knowing the data folder.
#include "monitor.h"

namespace jobmonitor {

void say_where_files_are(const Monitor& m) {
  if (m.rank != 0) return;
  if (m.series_path[0] != '\0') warn("jobmonitor: the series of every sample is %s\n", m.series_path);
  if (m.summary_written != 0) warn("jobmonitor: the run summary is %s\n", m.summary_path);
}

}  // namespace jobmonitor
