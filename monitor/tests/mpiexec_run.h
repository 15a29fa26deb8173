// Runs of jobmonitor under mpiexec on this machine for the fault and load tests: a run folder with
// the node list, the listing folder and one fake process table per rank, the mpiexec process, and
// the ranks' own processes found in the process table.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace jobmonitor::e2e {

using Clock = std::chrono::steady_clock;

inline void write_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::rename(temporary.c_str(), path.c_str());  // a reader never sees half a file
}

inline std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Writes process pid into the fake process table at root: argv[0], CPU seconds, resident kB.
inline void put_process(const std::string& root, int pid, const std::string& argv0, long cpu_seconds, long rss_kb) {
  const std::string dir = root + "/" + std::to_string(pid);
  mkdir(dir.c_str(), 0755);
  const std::string comm = argv0.substr(argv0.find_last_of("/\\") + 1).substr(0, 15);
  const long ticks = cpu_seconds * sysconf(_SC_CLK_TCK);
  write_file(dir + "/cmdline", argv0 + std::string(1, '\0'));
  write_file(dir + "/stat", std::to_string(pid) + " (" + comm + ") R 1 " + std::to_string(pid) + " " + std::to_string(pid) +
                                " 0 -1 4194560 100 0 0 0 " + std::to_string(ticks) + " 0 0 0 20 0 1 0 1000 1000000 250\n");
  write_file(dir + "/status", "Name:\t" + comm + "\nUid:\t0\t0\t0\t0\nVmRSS:\t" + std::to_string(rss_kb) + " kB\n");
}

inline void remove_process(const std::string& root, int pid) {
  const std::string dir = root + "/" + std::to_string(pid);
  for (const char* name : {"cmdline", "stat", "status"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

// A run folder: data (node list, log), temp (listings), node<i> (process table of rank i).
struct RunFolder {
  std::string root;
  std::string data() const { return root + "/data"; }
  std::string temp() const { return root + "/temp"; }
  std::string node(int i) const { return root + "/node" + std::to_string(i); }
  std::string log() const { return data() + "/zol2_monitor.log"; }
  std::string console() const { return root + "/console.txt"; }
};

inline RunFolder make_run_folder(const std::string& tag, int ranks, const std::string& node_list) {
  std::string pattern = "/tmp/jobmonitor_" + tag + "_XXXXXX";
  RunFolder folder{mkdtemp(pattern.data())};
  chmod(folder.root.c_str(), 0755);
  mkdir(folder.data().c_str(), 0755);
  mkdir(folder.temp().c_str(), 0700);
  for (int i = 0; i < ranks; ++i) mkdir(folder.node(i).c_str(), 0755);
  write_file(folder.data() + "/nodes.txt", node_list);
  return folder;
}

// One rank of a run: its extra environment, NAME=VALUE.
struct Rank {
  std::vector<std::string> environment;
};

// The program a run as run_as_uid starts: the build's own, or for another user a copy in the run
// folder, since the build folder may lie where that user cannot go (a checkout in /root).
inline std::string program_for(const RunFolder& folder, int run_as_uid) {
  if (run_as_uid < 0) return JOBMONITOR_PROGRAM;
  const std::string copy = folder.root + "/jobmonitor";
  std::filesystem::copy_file(JOBMONITOR_PROGRAM, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  return copy;
}

// Starts mpiexec with one segment per rank (its own process table) in a process group of its own,
// in the run folder; console and errors go into it. run_as_uid >= 0: the whole job runs as that
// user, from a copy of the program in the run folder.
inline pid_t start_mpiexec(const RunFolder& folder, const std::vector<Rank>& ranks,
                           const std::vector<std::string>& arguments, int run_as_uid = -1) {
  const std::string program = program_for(folder, run_as_uid);
  std::vector<std::string> words{MPIEXEC_PROGRAM, "-genv", "JOBMONITOR_DATA_DIR", folder.data(),
                                 "-genv", "JOBMONITOR_TEMP_DIR", folder.temp()};
  for (size_t i = 0; i < ranks.size(); ++i) {
    if (i > 0) words.push_back(":");
    words.insert(words.end(), {"-n", "1", "-env", "JOBMONITOR_PROC_ROOT", folder.node(static_cast<int>(i))});
    for (const auto& pair : ranks[i].environment) {
      const size_t eq = pair.find('=');
      words.insert(words.end(), {"-env", pair.substr(0, eq), pair.substr(eq + 1)});
    }
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string out = folder.console();
  const std::string err = folder.root + "/errors.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int n = open("/dev/null", O_RDONLY);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    // The launcher starts the ranks in its own working folder, which the job's user must reach.
    if (chdir(folder.root.c_str()) != 0) _exit(126);
    if (run_as_uid >= 0 && (setgid(static_cast<gid_t>(run_as_uid)) != 0 || setuid(static_cast<uid_t>(run_as_uid)) != 0)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// Waits for the run until deadline; past it kills its process group. Returns the exit status,
// 128 + signal, or -1 when it had to be killed.
inline int wait_for_exit(pid_t pid, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The process of each rank of the run in folder (-1 while not found): the jobmonitor process whose
// environment names the rank's process table.
inline std::vector<pid_t> rank_processes(const RunFolder& folder, int ranks) {
  std::vector<pid_t> pids(static_cast<size_t>(ranks), -1);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    const std::string cmdline = read_file(base + "/cmdline");
    if (std::string(cmdline.c_str()) != JOBMONITOR_PROGRAM) continue;  // argv[0]
    const std::string environment = read_file(base + "/environ");
    for (int i = 0; i < ranks; ++i) {
      const std::string wanted = "JOBMONITOR_PROC_ROOT=" + folder.node(i) + std::string(1, '\0');
      if (environment.find(wanted) != std::string::npos) pids[static_cast<size_t>(i)] = pid;
    }
  }
  closedir(proc);
  return pids;
}

// Resident memory of process pid in kB (VmRSS of its status), -1 when it has gone.
inline long resident_kb(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// True while process pid runs (exists and is not a zombie waiting to be reaped).
inline bool is_running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Number of lines of text that begin with prefix.
inline int count_lines_starting(const std::string& text, const std::string& prefix) {
  int count = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++count;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

inline void remove_tree(const std::string& path) {
  std::error_code ignored;
  if (path.rfind("/tmp/jobmonitor_", 0) == 0) std::filesystem::remove_all(path, ignored);
}

}  // namespace jobmonitor::e2e
