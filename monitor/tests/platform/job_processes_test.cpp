// The task listing inside a Slurm job: only the job's own processes, on fake process tables
// (JOBMONITOR_PROC_ROOT) and on the real /proc.
#include "platform.h"
#include "platform_posix/job_processes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace jobmonitor::test {
namespace {

using namespace std::string_literals;

constexpr const char* our_job = "123";
constexpr long long our_uid = 4000;
constexpr long long other_uid = 5000;
constexpr size_t chunk = static_cast<size_t>(platform::job_file_chunk);

// An environment variable as the test found it, put back when the test ends.
struct SavedVariable {
  std::string name;
  std::optional<std::string> value;

  explicit SavedVariable(const char* variable) : name(variable) {
    const char* found = std::getenv(variable);
    if (found != nullptr) value = found;
  }
  ~SavedVariable() {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;
};

// Sets variable to value, or unsets it for nullopt.
void set_variable(const char* variable, std::optional<std::string> value) {
  if (value) {
    setenv(variable, value->c_str(), 1);
  } else {
    unsetenv(variable);
  }
}

// One solver process of a fake table. nullopt leaves its file out.
struct JobProcess {
  const char* label;
  int pid;
  long long uid;                        // real uid; -1 leaves the Uid line out
  std::optional<std::string> cgroup;    // <pid>/cgroup
  std::optional<std::string> environ;   // <pid>/environ
  bool listed;                          // listed inside job 123 of user 4000
};

// Writes process p into the table at root as a running ZOL2.exe.
void add_solver(const std::string& root, const JobProcess& p) {
  std::string dir = root + "/" + std::to_string(p.pid);
  mkdir(dir.c_str(), 0755);
  write_file(dir + "/cmdline", "/opt/zol2/ZOL2.exe\0-np\0" "4\0"s);
  write_file(dir + "/stat", std::to_string(p.pid) + " (ZOL2.exe) R 1 " + std::to_string(p.pid) + " " +
                                std::to_string(p.pid) + " 0 -1 4194560 500 0 12 0 300 100 0 0 20 0 1 0 12345 1000 250\n");
  std::string status = "Name:\tZOL2.exe\nState:\tR (running)\n";
  if (p.uid >= 0) {
    std::string u = std::to_string(p.uid);
    status += "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\n";
  }
  write_file(dir + "/status", status + "VmRSS:\t 1000 kB\nThreads:\t1\n");
  if (p.cgroup) write_file(dir + "/cgroup", *p.cgroup);
  if (p.environ) write_file(dir + "/environ", *p.environ);
}

// A cgroup v1 file of a process in step 0 of job.
std::string cgroup_v1(const std::string& job) {
  std::string path = "/slurm/uid_4000/job_" + job + "/step_0";
  return "12:pids:/user.slice/user-4000.slice\n11:memory:" + path + "/task_0\n10:freezer:" + path +
         "\n4:cpuset:" + path + "\n1:name=systemd:/user.slice/user-4000.slice/session-3.scope\n";
}

// A cgroup v2 file of a process in step 0 of job.
std::string cgroup_v2(const std::string& job) {
  return "0::/system.slice/slurmstepd.scope/job_" + job + "/step_0/user/task_0\n";
}

// A cgroup file of a process outside Slurm.
const std::string session_cgroup = "0::/user.slice/user-4000.slice/session-3.scope\n";

// An environ file of the entries given, each ended by its NUL.
std::string environ_of(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + '\0';
  return text;
}

// An environ file whose entry begins at byte offset of a chunk boundary: the boundary falls
// within the entry, offset bytes after its start (offset == entry size: at its NUL).
std::string environ_split(const std::string& entry, size_t offset) {
  return "HOME=/home/u\0PAD="s + std::string(chunk - offset - 18, 'x') + '\0' + entry + '\0' + "TERM=xterm\0"s;
}

// A cgroup file whose line names job at a chunk boundary offset bytes after the 'j' of "job_".
std::string cgroup_split(const std::string& job, size_t offset) {
  std::string line = cgroup_v2(job);
  size_t at = line.find("job_") + offset;
  return "1:pids:/" + std::string(chunk - at - 9, 'p') + "\n" + line;
}

// True when the listing text has a line of pid.
bool lists_pid(const std::string& text, int pid) {
  return text.find("\",\"" + std::to_string(pid) + "\",\"") != std::string::npos;
}

// Every case with the verdict inside job 123 of user 4000.
std::vector<JobProcess> job_cases() {
  const std::string ours = "SLURM_JOB_ID="s + our_job;
  const std::string big = "BIG=" + std::string(3 * chunk, 'b');
  return {
      // The cgroup decides whenever it names a job.
      {"cgroup v1 of our job", 101, other_uid, cgroup_v1(our_job), std::nullopt, true},
      {"cgroup v2 of our job", 102, other_uid, cgroup_v2(our_job), environ_of({"SLURM_JOB_ID=456"}), true},
      {"cgroup v1 of another job", 103, our_uid, cgroup_v1("456"), environ_of({ours}), false},
      {"cgroup v2 of another job", 104, our_uid, cgroup_v2("456"), environ_of({ours}), false},
      {"cgroup job_12 is not job_123", 105, our_uid, cgroup_v2("12"), environ_of({ours}), false},
      {"cgroup job_1234 is not job_123", 106, our_uid, cgroup_v2("1234"), environ_of({ours}), false},
      {"cgroup of 21 digits", 107, our_uid, cgroup_v2("123000000000000000000"), environ_of({ours}), false},
      {"job component at the end of the file", 108, other_uid,
       "0::/system.slice/slurmstepd.scope/job_123"s, std::nullopt, true},
      {"cgroup job_12 at the end of the file", 109, our_uid, "0::/system.slice/slurmstepd.scope/job_12"s,
       environ_of({ours}), false},
      // Components that merely resemble a job's: the environ decides.
      {"job_123x is no job component", 110, our_uid, "0::/x/job_123x/step_0\n"s, environ_of({"SLURM_JOB_ID=456"}),
       false},
      {"xjob_123 is no job component", 111, our_uid, "0::/x/xjob_123/step_0\n"s, environ_of({"SLURM_JOB_ID=456"}),
       false},
      {"job_ without digits is no job component", 112, other_uid, "0::/x/job_/job_12a/step_0\n"s,
       environ_of({ours}), true},
      {"cgroup outside Slurm", 113, other_uid, session_cgroup, environ_of({"PATH=/bin", ours}), true},
      {"empty cgroup", 114, other_uid, ""s, environ_of({ours}), true},
      // Without a cgroup the environ decides when it holds SLURM_JOB_ID.
      {"environ of our job", 120, other_uid, std::nullopt, environ_of({"PATH=/bin", ours, "HOME=/"}), true},
      {"environ of another job", 121, our_uid, std::nullopt, environ_of({"SLURM_JOB_ID=456"}), false},
      {"environ job 1234 is not 123", 122, our_uid, std::nullopt, environ_of({"SLURM_JOB_ID=1234"}), false},
      {"environ job 12 is not 123", 123, our_uid, std::nullopt, environ_of({"SLURM_JOB_ID=12"}), false},
      {"environ's last entry without its NUL", 124, other_uid, std::nullopt, "A=1\0SLURM_JOB_ID=123"s, true},
      {"entry after one longer than a chunk", 125, other_uid, std::nullopt, environ_of({big, ours}), true},
      {"value longer than a chunk", 126, our_uid, std::nullopt,
       environ_of({"SLURM_JOB_ID=123" + std::string(2 * chunk, '4')}), false},
      // An entry across a chunk boundary.
      {"chunk boundary in the name", 130, other_uid, std::nullopt, environ_split(ours, 5), true},
      {"chunk boundary before the value", 131, other_uid, std::nullopt, environ_split(ours, 13), true},
      {"chunk boundary in the value", 132, other_uid, std::nullopt, environ_split(ours, 14), true},
      {"chunk boundary at the entry's NUL", 133, other_uid, std::nullopt, environ_split(ours, 16), true},
      {"chunk boundary after 123 of 1234", 134, our_uid, std::nullopt, environ_split("SLURM_JOB_ID=1234", 16),
       false},
      {"chunk boundary in the cgroup's job_", 135, other_uid, cgroup_split(our_job, 2), std::nullopt, true},
      {"chunk boundary after job_123 of job_1234", 136, our_uid, cgroup_split("1234", 7), environ_of({ours}),
       false},
      // Neither names a job: the user decides.
      {"environ without SLURM_JOB_ID, our user", 140, our_uid, session_cgroup,
       environ_of({"PATH=/bin", "XSLURM_JOB_ID=456", "SLURM_JOB_IDX=456"}), true},
      {"environ without SLURM_JOB_ID, another user", 141, other_uid, std::nullopt,
       environ_of({"PATH=/bin", "XSLURM_JOB_ID=123", "SLURM_JOB_IDX=123"}), false},
      {"no environ, our user", 142, our_uid, std::nullopt, std::nullopt, true},
      {"no environ, another user", 143, other_uid, std::nullopt, std::nullopt, false},
      {"no environ, no Uid line", 144, -1, std::nullopt, std::nullopt, false},
  };
}

class JobListingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    root = scratch.at("proc");
    mkdir(root.c_str(), 0755);
    setenv("JOBMONITOR_PROC_ROOT", root.c_str(), 1);
    listing = scratch.at("tasklist_zn01.txt");
  }

  // Lists the solver into the listing file and returns its content.
  std::string list() {
    platform::produce_task_list("", "ZOL2.exe", listing.c_str());
    return read_file(listing);
  }

  SavedVariable saved_root{"JOBMONITOR_PROC_ROOT"};
  SavedVariable saved_job{"SLURM_JOB_ID"};
  SavedVariable saved_uid{"SLURM_JOB_UID"};
  ScratchFolder scratch;
  std::string root;
  std::string listing;
};

TEST_F(JobListingTest, InsideAJobOnlyTheJobsProcessesAreListed) {
  const std::vector<JobProcess> cases = job_cases();
  for (const JobProcess& p : cases) add_solver(root, p);
  setenv("SLURM_JOB_ID", our_job, 1);
  setenv("SLURM_JOB_UID", std::to_string(our_uid).c_str(), 1);
  std::string text = list();
  for (const JobProcess& p : cases) EXPECT_EQ(lists_pid(text, p.pid), p.listed) << p.label;
}

TEST_F(JobListingTest, OutsideAJobEveryMatchingProcessIsListed) {
  const std::vector<JobProcess> cases = job_cases();
  for (const JobProcess& p : cases) add_solver(root, p);
  setenv("SLURM_JOB_UID", std::to_string(our_uid).c_str(), 1);
  const std::optional<std::string> not_a_job[] = {
      std::nullopt, ""s, "12a"s, " 123"s, "-123"s, "123000000000000000000"s};
  for (const std::optional<std::string>& id : not_a_job) {
    SCOPED_TRACE(id ? "SLURM_JOB_ID=\"" + *id + "\"" : "SLURM_JOB_ID unset"s);
    set_variable("SLURM_JOB_ID", id);
    std::string text = list();
    for (const JobProcess& p : cases) EXPECT_TRUE(lists_pid(text, p.pid)) << p.label;
  }
}

TEST_F(JobListingTest, JobUserIsSlurmJobUidWhenItIsDigitsElseTheCaller) {
  const long long caller = static_cast<long long>(getuid());
  const long long stranger = caller + 1;
  add_solver(root, {"caller's process", 201, caller, std::nullopt, std::nullopt, true});
  add_solver(root, {"stranger's process", 202, stranger, std::nullopt, std::nullopt, true});
  struct Case {
    std::optional<std::string> job_uid;
    bool caller_listed;
    bool stranger_listed;
  };
  const Case cases[] = {
      {std::nullopt, true, false},
      {""s, true, false},
      {"4x"s, true, false},
      {"-" + std::to_string(stranger), true, false},
      {std::to_string(stranger), false, true},
  };
  setenv("SLURM_JOB_ID", our_job, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job_uid ? "SLURM_JOB_UID=\"" + *c.job_uid + "\"" : "SLURM_JOB_UID unset"s);
    set_variable("SLURM_JOB_UID", c.job_uid);
    std::string text = list();
    EXPECT_EQ(lists_pid(text, 201), c.caller_listed);
    EXPECT_EQ(lists_pid(text, 202), c.stranger_listed);
  }
}

// A child of the test, /bin/sleep with the environment given, ended by its pid when the test ends.
struct SleepingChild {
  pid_t pid = -1;

  explicit SleepingChild(std::vector<std::string> environment) {
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
  }
  ~SleepingChild() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
};

// A scope of job id for user uid.
platform::JobScope scope_of(const char* id, int64_t uid) {
  platform::JobScope scope{};
  scope.in_job = true;
  std::snprintf(scope.job_id, sizeof scope.job_id, "%s", id);
  scope.uid = uid;
  return scope;
}

TEST(JobProcessesOnProc, ChildStartedWithSlurmJobIdBelongsToThatJobOnly) {
  if (read_file("/proc/self/cgroup").find("/job_") != std::string::npos) {
    GTEST_SKIP() << "this test runs in a Slurm job's cgroup, which decides for its children";
  }
  const int64_t caller = static_cast<int64_t>(getuid());
  SleepingChild in_job({"PATH=/usr/bin:/bin", "SLURM_JOB_ID=987654321", "HOME=/"});
  SleepingChild outside({"PATH=/usr/bin:/bin"});
  ASSERT_GT(in_job.pid, 0);
  ASSERT_GT(outside.pid, 0);
  // posix_spawn may return before the child has become /bin/sleep: until then its environment is
  // still the test's. Wait until the child shows the environment it was given.
  std::string environ_path = "/proc/" + std::to_string(in_job.pid) + "/environ";
  for (int tries = 0; tries < 500 && read_file(environ_path).find("SLURM_JOB_ID=987654321") == std::string::npos;
       ++tries) {
    usleep(10000);
  }
  ASSERT_NE(read_file(environ_path).find("SLURM_JOB_ID=987654321"), std::string::npos);
  int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  EXPECT_TRUE(platform::process_in_job(scope_of("987654321", caller), proc, in_job.pid, caller));
  EXPECT_FALSE(platform::process_in_job(scope_of("987654322", caller), proc, in_job.pid, caller));
  EXPECT_FALSE(platform::process_in_job(scope_of("98765432", caller), proc, in_job.pid, caller));
  // Without SLURM_JOB_ID in its environment, its user decides.
  EXPECT_TRUE(platform::process_in_job(scope_of("987654321", caller), proc, outside.pid, caller));
  EXPECT_FALSE(platform::process_in_job(scope_of("987654321", caller + 1), proc, outside.pid, caller));
  close(proc);
}

}  // namespace
}  // namespace jobmonitor::test
