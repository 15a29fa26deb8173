// The temporary folder of the POSIX layer: the given folder, and the private default that no
// other local user can redirect. Cases with other owners need root; they run in a child process
// that takes a spare uid.
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace jobmonitor::test {
namespace {

// The uid the default-folder cases run as: a spare one when we are root (so that another owner
// can be tried), else our own.
uid_t test_uid() { return geteuid() == 0 ? static_cast<uid_t>(40000 + getpid() % 20000) : geteuid(); }

// Result of temp_file_path in a child process.
struct Outcome {
  bool ok = false;
  std::string path;
};

// Calls temp_file_path("tasklist_", node) in a child running as uid (group uid too), with
// JOBMONITOR_TEMP_DIR unset and XDG_RUNTIME_DIR set to runtime_dir (unset when nullptr).
Outcome default_path_as(uid_t uid, const char* runtime_dir, const char* node) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    unsetenv("JOBMONITOR_TEMP_DIR");
    if (runtime_dir != nullptr) {
      setenv("XDG_RUNTIME_DIR", runtime_dir, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
    char out[platform::path_capacity];
    bool ok = platform::temp_file_path("tasklist_", node, out);
    std::string answer = (ok ? "1" : "0") + std::string(out);
    ssize_t written = write(fds[1], answer.data(), answer.size());
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 3);
  }
  close(fds[1]);
  std::string answer;
  char buffer[600];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) return {};
  return {answer[0] == '1', answer.substr(1)};
}

// True when path is a real directory of uid with mode 0700.
bool is_private_folder(const std::string& path, uid_t uid) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == 0700;
}

TEST(TempFolder, GivenFolderIsUsedAsItStands) {
  ScratchFolder scratch;
  setenv("JOBMONITOR_TEMP_DIR", scratch.path.c_str(), 1);
  char out[platform::path_capacity];
  EXPECT_TRUE(platform::temp_file_path("tasklist_", "10.0.0.7", out));
  EXPECT_EQ(std::string(out), scratch.path + "/tasklist_10.0.0.7.txt");
  EXPECT_TRUE(platform::temp_file_path("taskkill_", "node-b", out));
  EXPECT_EQ(std::string(out), scratch.path + "/taskkill_node-b.txt");
  unsetenv("JOBMONITOR_TEMP_DIR");
}

TEST(TempFolder, NodeThatWouldLeadElsewhereOrNotFitIsRefused) {
  ScratchFolder scratch;
  setenv("JOBMONITOR_TEMP_DIR", scratch.path.c_str(), 1);
  std::string long_node(platform::path_capacity, 'n');
  const char* nodes[] = {"../../etc/cron.d/x", "a/b", long_node.c_str()};
  for (const char* node : nodes) {
    SCOPED_TRACE(node);
    char out[platform::path_capacity];
    EXPECT_FALSE(platform::temp_file_path("tasklist_", node, out));
  }
  unsetenv("JOBMONITOR_TEMP_DIR");
}

// What stands at $XDG_RUNTIME_DIR/jobmonitor before the call; runtime_missing: not even
// $XDG_RUNTIME_DIR (a batch job's node without the login's runtime folder).
enum class Planted {
  nothing, own_private, own_readable, group_writable, other_writable, foreign_owner, link, file, runtime_missing
};

// Where the default goes when the runtime folder cannot be had: /tmp/jobmonitor-<uid>, with the
// same checks.
TEST(TempFolder, DefaultUnderRuntimeFolderIsPrivateElseUnderTmp) {
  struct Case {
    const char* name;
    Planted planted;
    bool under_runtime;  // false: under /tmp
  };
  const Case cases[] = {
      {"nothing", Planted::nothing, true},
      {"own private folder", Planted::own_private, true},
      {"own folder others may read", Planted::own_readable, true},
      {"group-writable folder", Planted::group_writable, false},
      {"folder others may write", Planted::other_writable, false},
      {"folder of another user", Planted::foreign_owner, false},
      {"link to a private folder", Planted::link, false},
      {"file", Planted::file, false},
      {"no runtime folder", Planted::runtime_missing, false},
  };
  uid_t uid = test_uid();
  std::string fallback = "/tmp/jobmonitor-" + std::to_string(uid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.planted == Planted::foreign_owner && geteuid() != 0) continue;  // needs root to chown
    ScratchFolder scratch;
    chmod(scratch.path.c_str(), 0755);
    std::string runtime = scratch.at("run-user");
    std::string folder = runtime + "/jobmonitor";
    std::string elsewhere = scratch.at("elsewhere");
    if (c.planted != Planted::runtime_missing) {
      ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
      ASSERT_EQ(chown(runtime.c_str(), uid, uid), 0);
    }
    if (geteuid() == 0) rmdir(fallback.c_str());  // the spare uid's, left by an earlier run
    switch (c.planted) {
      case Planted::nothing:
      case Planted::runtime_missing:
        break;
      case Planted::own_private:
      case Planted::own_readable:
      case Planted::group_writable:
      case Planted::other_writable:
      case Planted::foreign_owner: {
        const mode_t modes[] = {0, 0700, 0755, 0770, 0703, 0700};
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), modes[static_cast<int>(c.planted)]), 0);
        uid_t owner = c.planted == Planted::foreign_owner ? uid + 1 : uid;
        ASSERT_EQ(chown(folder.c_str(), owner, owner), 0);
        break;
      }
      case Planted::link:
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(chown(elsewhere.c_str(), uid, uid), 0);
        ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
        ASSERT_EQ(lchown(folder.c_str(), uid, uid), 0);
        break;
      case Planted::file:
        write_file(folder, "");
        ASSERT_EQ(chown(folder.c_str(), uid, uid), 0);
        break;
    }
    Outcome got = default_path_as(uid, runtime.c_str(), "10.0.0.7");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.path, (c.under_runtime ? folder : fallback) + "/tasklist_10.0.0.7.txt");
    if (c.planted == Planted::nothing) {
      EXPECT_TRUE(is_private_folder(folder, uid));
    }
    if (!c.under_runtime) {
      EXPECT_TRUE(is_private_folder(fallback, uid));
    }
    if (geteuid() == 0) rmdir(fallback.c_str());
  }
}

TEST(TempFolder, DefaultWithoutRuntimeFolderIsPerUserUnderTmp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try a spare uid and a planted folder";
  uid_t uid = test_uid();
  std::string folder = "/tmp/jobmonitor-" + std::to_string(uid);
  rmdir(folder.c_str());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);  // planted by root, i.e. by someone else
  EXPECT_FALSE(default_path_as(uid, nullptr, "n1").ok);
  EXPECT_FALSE(default_path_as(uid, "/nonexistent/run/user", "n1").ok) << "no safe folder at all is refused";
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  Outcome got = default_path_as(uid, "relative/run", "n1");  // a relative runtime folder is not used
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.path, folder + "/tasklist_n1.txt");
  EXPECT_TRUE(is_private_folder(folder, uid));
  rmdir(folder.c_str());
}

TEST(TempFolder, DefaultForRootIsUnderRun) {
  if (geteuid() != 0) GTEST_SKIP() << "root's default only";
  unsetenv("JOBMONITOR_TEMP_DIR");
  char out[platform::path_capacity];
  EXPECT_TRUE(platform::temp_file_path("taskkill_", "n1", out));
  EXPECT_EQ(std::string(out), "/run/jobmonitor/taskkill_n1.txt");
  EXPECT_TRUE(is_private_folder("/run/jobmonitor", 0));
  // Two Slurm jobs on one node keep their listings apart.
  std::string job = "/run/jobmonitor/slurm-" + std::to_string(900000 + getpid());
  setenv("SLURM_JOB_ID", job.c_str() + std::strlen("/run/jobmonitor/slurm-"), 1);
  EXPECT_TRUE(platform::temp_file_path("tasklist_", "zn01", out));
  unsetenv("SLURM_JOB_ID");
  EXPECT_EQ(std::string(out), job + "/tasklist_zn01.txt");
  EXPECT_TRUE(is_private_folder(job, 0));
  rmdir(job.c_str());
}

}  // namespace
}  // namespace jobmonitor::test
