// File locations: at the end of a run rank 0 says where the series, the summary and the report went, so that
// a user who started the monitor by hand finds them without knowing the data folder.
#include "monitor.h"

namespace jobmonitor {

void say_where_files_are(const Monitor& m) {
  if (m.rank != 0) return;
  if (m.series.path[0] != '\0') warn("jobmonitor: the series of every sample is %s\n", m.series.path);
  if (m.summary.written != 0) warn("jobmonitor: the run summary is %s\n", m.summary.path);
  if (m.report.written != 0) warn("jobmonitor: the job's report is %s and %s\n", m.report.text_path, m.report.page_path);
}

}  // namespace jobmonitor
