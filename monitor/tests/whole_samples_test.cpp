// Whole samples: a file that cannot take a sample's lines (a full disk, here a file-size limit)
// is cut back to its last whole sample, says so once on stderr and again when it recovers, and at
// the end names the samples it lost.
#include "monitor_fixture.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>

namespace jobmonitor {
namespace {

// Limits the files this process writes to bytes (a full disk for every write beyond them).
void limit_file_size(rlim_t bytes) {
  rlimit limit{bytes, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Writes one sample of three 20-byte lines into f under g, with the file size limited to room
// bytes while the lines are written (standard error, a file here, stays free of it).
void write_sample(FILE* f, WholeSample& g, const char* path, int32_t sample, rlim_t room) {
  begin_whole_sample(f, g);
  limit_file_size(room);
  for (int line = 0; line < 3; ++line) {
    note_written(f, std::fprintf(f, "sample %4d line %d\n", sample, line) >= 0, g);
  }
  limit_file_size(RLIM_INFINITY);
  end_whole_sample(f, g, "series", path, sample);
}

TEST(WholeSamplesDeathTest, AFileThatFillsUpKeepsOnlyWholeSamplesAndNamesTheLostOnes) {
  std::string path = test::make_scratch_folder("whole") + "/series.csv";
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
        FILE* f = std::fopen(path.c_str(), "wb");
        std::setvbuf(f, nullptr, _IONBF, 0);
        WholeSample g{};
        write_sample(f, g, path.c_str(), 1, RLIM_INFINITY);
        write_sample(f, g, path.c_str(), 2, 60 + 30);  // room for half of sample 2
        write_sample(f, g, path.c_str(), 3, 60 + 30);
        write_sample(f, g, path.c_str(), 4, RLIM_INFINITY);  // space freed
        write_sample(f, g, path.c_str(), 5, 120 + 10);
        write_sample(f, g, path.c_str(), 6, RLIM_INFINITY);
        std::fclose(f);
        int32_t lost = say_lost_samples(g, "series", path.c_str());
        std::string text = test::read_all(path);
        bool whole = text == "sample    1 line 0\nsample    1 line 1\nsample    1 line 2\n"
                             "sample    4 line 0\nsample    4 line 1\nsample    4 line 2\n"
                             "sample    6 line 0\nsample    6 line 1\nsample    6 line 2\n";
        std::exit(whole && lost == 1 && g.lost_count == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^jobmonitor: the series [^ ]+ cannot be written: File too large; left out: sample 2 \\(the file ends "
      "with the last whole line before it\\), and every later sample that cannot be written whole\n"
      "jobmonitor: the series [^ ]+ is written again from sample 4\n"
      "jobmonitor: the series [^ ]+ cannot be written: File too large; left out: sample 5 [^\n]*\n"
      "jobmonitor: the series [^ ]+ is written again from sample 6\n"
      "jobmonitor: the series [^ ]+ lost sample 2 to 3, sample 5\n$");
}

// A log on a device that takes nothing: every sample is lost, none can be cut back, and the end
// says so; nothing else is written but the console.
TEST(WholeSamplesDeathTest, ALogOnAFullDeviceLosesEverySampleAndSaysSo) {
  EXPECT_EXIT(
      {
        FILE* log = std::fopen("/dev/full", "w");
        set_monitor_log(log, "/dev/full");
        report_text("Sleep Time(ms): %d\n", 1000);
        end_log_sample(0);
        for (int32_t sample = 1; sample <= 3; ++sample) {
          begin_log_sample();
          report_text("IP: %16s No ZOL2 jobs are currently running.\n", "10.0.0.1");
          end_log_sample(sample);
        }
        close_monitor_log();
        std::exit(say_lost_log_samples() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^jobmonitor: the log /dev/full cannot be written: No space left on device; left out: the setting lines, "
      "and every later sample that cannot be written whole\n"
      "jobmonitor: the log /dev/full lost the setting lines, sample 1 to 3\n$");
}

}  // namespace
}  // namespace jobmonitor
