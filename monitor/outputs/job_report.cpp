// The job's report: at the end of a run rank 0 reads the finished series and summary file and
// writes the report beside them, as jobmonitor-report would from the same files.
#include "monitor.h"
#include "report/report.h"

namespace jobmonitor {

void write_job_report(Monitor& m) {
  if (m.rank != 0 || m.series.path[0] == '\0' || m.series.file != nullptr) return;
  if (!report::write_run_report(m.series.path, m.summary.written != 0 ? m.summary.path : nullptr, stderr)) {
    warn("jobmonitor: the job's report beside %s cannot be written; the series and the summary stand as they are\n",
         m.series.path);
    return;
  }
  report::report_file_path(m.series.path, "_report.txt", m.report.text_path, sizeof m.report.text_path);
  report::report_file_path(m.series.path, "_report.html", m.report.page_path, sizeof m.report.page_path);
  m.report.written = 1;
}

}  // namespace jobmonitor
