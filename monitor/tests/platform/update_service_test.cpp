// The update-service stop of the POSIX layer, against a stand-in for systemctl
// (JOBMONITOR_SYSTEMCTL) that keeps unit states in files and records every call.
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace jobmonitor::test {
namespace {

constexpr const char* query_call = "is-active apt-daily.service apt-daily-upgrade.service packagekit.service\n";

// The stand-in: "is-active" prints the state file of each unit (inactive when there is none);
// "stop" marks each unit inactive, or follows the mode files deny, stuck (stays deactivating) and
// fail (ends failed, as a oneshot job ended by a signal does); the mode file hang makes
// "is-active" never answer.
constexpr const char* fake_systemctl = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
verb=$1
shift
case "$verb" in
is-active)
  [ -f "$dir/hang" ] && exec sleep 30
  rc=0
  for unit in "$@"; do
    state=inactive
    [ -f "$dir/$unit" ] && state=$(cat "$dir/$unit")
    echo "$state"
    [ "$state" = active ] || rc=3
  done
  exit $rc;;
stop)
  if [ -f "$dir/deny" ]; then echo "Access denied" >&2; exit 1; fi
  for unit in "$@"; do
    case "$unit" in
    --*) ;;
    *) if [ -f "$dir/stuck" ]; then echo deactivating > "$dir/$unit"
       elif [ -f "$dir/fail" ]; then echo failed > "$dir/$unit"
       else echo inactive > "$dir/$unit"; fi;;
    esac
  done
  exit 0;;
esac
exit 1
)";

class UpdateServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    tool = scratch.at("systemctl");
    write_file(tool, fake_systemctl);
    chmod(tool.c_str(), 0755);
    setenv("JOBMONITOR_SYSTEMCTL", tool.c_str(), 1);
    report = scratch.at("taskkill_10.0.0.1.txt");
  }
  void TearDown() override { unsetenv("JOBMONITOR_SYSTEMCTL"); }

  // Runs the stop and returns the report file's content.
  std::string stop() {
    platform::stop_update_service("", report.c_str());
    return read_file(report);
  }

  ScratchFolder scratch;
  std::string tool;
  std::string report;
};

TEST_F(UpdateServiceTest, ReportsSuccessExactlyWhenARunningUnitWasStopped) {
  struct Case {
    const char* name;
    const char* apt_daily;    // initial state of apt-daily.service ("" = inactive)
    const char* apt_upgrade;  // initial state of apt-daily-upgrade.service
    const char* mode;         // mode file of the stand-in ("" = none)
    const char* report;
    const char* stop_call;    // expected stop request ("" = none)
  };
  const Case cases[] = {
      {"nothing runs", "", "", "", "INFO: no update service was running.\n", ""},
      {"failed units are not running", "failed", "inactive", "", "INFO: no update service was running.\n", ""},
      {"oneshot job at work", "activating", "", "", "SUCCESS: stopped apt-daily.service.\n",
       "stop --no-block --no-ask-password apt-daily.service\n"},
      {"upgrade unit active", "", "active", "", "SUCCESS: stopped apt-daily-upgrade.service.\n",
       "stop --no-block --no-ask-password apt-daily-upgrade.service\n"},
      {"unit ends failed", "active", "", "fail", "SUCCESS: stopped apt-daily.service.\n",
       "stop --no-block --no-ask-password apt-daily.service\n"},
      {"stop refused", "active", "", "deny", "ERROR: systemctl could not stop apt-daily.service.\n",
       "stop --no-block --no-ask-password apt-daily.service\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"calls", "apt-daily.service", "apt-daily-upgrade.service", "deny", "fail"}) {
      std::remove(scratch.at(file).c_str());
    }
    if (c.apt_daily[0] != '\0') write_file(scratch.at("apt-daily.service"), std::string(c.apt_daily) + "\n");
    if (c.apt_upgrade[0] != '\0') write_file(scratch.at("apt-daily-upgrade.service"), std::string(c.apt_upgrade) + "\n");
    if (c.mode[0] != '\0') write_file(scratch.at(c.mode), "");
    EXPECT_EQ(stop(), c.report);
    std::string calls = read_file(scratch.at("calls"));
    ASSERT_EQ(calls.substr(0, std::string(query_call).size()), query_call);
    std::string after = calls.substr(std::string(query_call).size());
    EXPECT_EQ(first_line(after) + (after.empty() ? "" : "\n"), c.stop_call);
    EXPECT_EQ(after.find("kill"), std::string::npos);
  }
}

TEST_F(UpdateServiceTest, StoppedAndRunningUnitsAreAllReportedSuccessFirst) {
  write_file(scratch.at("apt-daily.service"), "active\n");
  write_file(scratch.at("packagekit.service"), "reloading\n");
  EXPECT_EQ(stop(), "SUCCESS: stopped apt-daily.service.\nSUCCESS: stopped packagekit.service.\n");
  EXPECT_NE(read_file(scratch.at("calls")).find("stop --no-block --no-ask-password apt-daily.service packagekit.service\n"),
            std::string::npos);
}

// A unit that finishes its current work before it stops is left to do so: no SUCCESS, no force.
// The report names it, and waiting for it costs a few systemctl calls, not one every few ms.
TEST_F(UpdateServiceTest, UnitStillStoppingAfterTheWaitIsNotSuccess) {
  write_file(scratch.at("apt-daily-upgrade.service"), "activating\n");
  write_file(scratch.at("stuck"), "");
  EXPECT_EQ(stop(), "ERROR: apt-daily-upgrade.service did not stop within 5 s; it is left to finish its current work.\n");
  const std::string calls = read_file(scratch.at("calls"));
  EXPECT_EQ(calls.find("kill"), std::string::npos);
  int call_count = 0;
  for (char c : calls) call_count += c == '\n';
  EXPECT_LE(call_count, 7) << calls;  // the first query, the stop request, at most five queries
}

TEST_F(UpdateServiceTest, SystemctlThatNeverAnswersIsCutOff) {
  write_file(scratch.at("hang"), "");
  EXPECT_EQ(stop(), "ERROR: the state of the update services could not be read.\n");
}

TEST_F(UpdateServiceTest, MissingSystemctlIsNotSuccess) {
  setenv("JOBMONITOR_SYSTEMCTL", scratch.at("no-such-systemctl").c_str(), 1);
  EXPECT_EQ(stop(), "INFO: systemd is not available on this node.\n");
}

TEST_F(UpdateServiceTest, NodeWithoutSystemdIsNotSuccess) {
  struct stat st{};
  if (lstat("/run/systemd/system", &st) == 0) GTEST_SKIP() << "systemd runs here; the real units are left alone";
  unsetenv("JOBMONITOR_SYSTEMCTL");
  EXPECT_EQ(stop(), "INFO: systemd is not available on this node.\n");
}

TEST_F(UpdateServiceTest, PlantedLinkAtTheReportIsNotFollowed) {
  std::string victim = scratch.at("victim.txt");
  write_file(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), report.c_str()), 0);
  EXPECT_EQ(stop(), "INFO: no update service was running.\n");
  EXPECT_EQ(read_file(victim), "precious\n");
}

}  // namespace
}  // namespace jobmonitor::test
