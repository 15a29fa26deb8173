// jobmonitor-report: writes the report of a monitor's run beside its series. The steps: read the
// command line, find the run, write the reports, say where they are.
#include "report.h"
#include "zol2_version.h"

#include <cstdio>
#include <cstring>

namespace {

// Shared by the help on standard output and the bad usage message on standard error.
constexpr const char* usage_text =
    "Usage: jobmonitor-report <data folder | summary file | series file>\n"
    "       jobmonitor-report -h | --help | --version\n";

void print_usage() {
  std::fputs(usage_text, stdout);
  std::fputs(
      "\n"
      "Writes the report of one run of jobmonitor beside its series, as <stem>_report.txt (plain\n"
      "text) and <stem>_report.html (one self-contained page: it needs no network and no other file),\n"
      "from the series zol2_monitor_<stamp>.csv and, when it is there, the summary\n"
      "zol2_monitor_<stamp>.json. A data folder stands for its newest run. The report gives the job's\n"
      "efficiency (cores busy over cores expected), memory and I/O, every node worst first, a time x\n"
      "node heat map with the cluster's line, and notes in plain words. It prints the two files'\n"
      "paths.\n"
      "\n"
      "  -h, --help   print this help and end\n"
      "  --version    print the version and end\n"
      "\n"
      "Exit status: 0 written, 1 the run cannot be read or the reports cannot be written, 2 bad usage.\n",
      stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version count only as the sole argument; "--help x" falls through to the usage error
  // and status 2.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    print_usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("jobmonitor-report %s\n%s", ZOL2_VERSION_TEXT, ZOL2_COPYRIGHT_NOTICE);
    return 0;
  }
  // The argc test must stay first, since argv[1] may be null without arguments. A lone "-" is not
  // taken for an option and goes on to find_run as a path.
  if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fprintf(stderr, "jobmonitor-report: %s\n%s", argc != 2 ? "give one data folder, summary or series"
                 : "unknown option", usage_text);
    return 2;
  }
  // find_run gets no buffer sizes, so both arrays must have the path_size of report.h.
  char series[jobmonitor::report::path_size], summary[jobmonitor::report::path_size];
  if (!jobmonitor::report::find_run(argv[1], series, summary, stderr)) return 1;
  // Messages go to standard error and only the two report paths to standard output, so a script
  // can capture the paths. Either step failing ends with status 1, distinct from 2 for bad usage.
  if (!jobmonitor::report::write_report_files(series, summary, stderr, stdout)) return 1;
  return 0;
}
