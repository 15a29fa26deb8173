// Whole runs of jobmonitor under an MPI launcher: run folders, fake process tables, the launcher
// process, and the comparison of the log with its golden text.
#include "run_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace jobmonitor::run {

using Clock = std::chrono::steady_clock;
static constexpr auto run_limit = std::chrono::seconds(120);  // hard limit of one mpiexec run

// ---- files -----------------------------------------------------------------------------------

void write_file(const std::string& path, const std::string& text) {
  std::string temporary = path + ".new";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  ASSERT_NE(f, nullptr) << temporary;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0) << path;  // readers never see half a file
}

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Removes a run folder that this test made.
void remove_tree(const std::string& path) {
  std::error_code ignored;
  if (path.rfind("/tmp/jobmonitor_run_", 0) == 0) std::filesystem::remove_all(path, ignored);
}

// ---- fake process table ----------------------------------------------------------------------

// Writes process pid into the table at root: argv[0], CPU seconds (as utime ticks), resident kB.
void put_process(const std::string& root, int pid, const std::string& argv0, long cpu_seconds, long rss_kb) {
  std::string dir = root + "/" + std::to_string(pid);
  mkdir(dir.c_str(), 0755);
  std::string base = argv0.substr(argv0.find_last_of("/\\") + 1);
  std::string comm = base.substr(0, 15);
  long ticks = cpu_seconds * sysconf(_SC_CLK_TCK);
  write_file(dir + "/cmdline", argv0 + std::string(1, '\0') + "-batch" + std::string(1, '\0'));
  write_file(dir + "/stat", std::to_string(pid) + " (" + comm + ") R 1 " + std::to_string(pid) + " " +
                                std::to_string(pid) + " 0 -1 4194560 100 0 0 0 " + std::to_string(ticks) +
                                " 0 0 0 20 0 1 0 1000 1000000 250 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 "
                                "0 0 0 0 0 0\n");
  write_file(dir + "/status", "Name:\t" + comm + "\nUmask:\t0022\nState:\tR (running)\nUid:\t0\t0\t0\t0\n"
                              "Gid:\t0\t0\t0\t0\nVmRSS:\t" + std::to_string(rss_kb) + " kB\nThreads:\t1\n");
}

void remove_process(const std::string& root, int pid) {
  std::string dir = root + "/" + std::to_string(pid);
  for (const char* name : {"cmdline", "stat", "status"}) unlink((dir + "/" + name).c_str());
  std::error_code ignored;
  std::filesystem::remove_all(dir + "/task", ignored);
  rmdir(dir.c_str());
}

void put_thread_waits(const std::string& root, int pid, const std::vector<std::pair<int, long long>>& waits) {
  std::string task = root + "/" + std::to_string(pid) + "/task";
  mkdir(task.c_str(), 0755);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(task, ignored)) {
    bool named = false;
    for (const auto& [tid, ns] : waits) named = named || entry.path().filename() == std::to_string(tid);
    if (!named) std::filesystem::remove_all(entry.path(), ignored);
  }
  for (const auto& [tid, ns] : waits) {
    std::string thread = task + "/" + std::to_string(tid);
    mkdir(thread.c_str(), 0755);
    write_file(thread + "/schedstat", "1000000 " + std::to_string(ns) + " 7\n");
  }
}

void put_node_memory(const std::string& root, long long kib) {
  write_file(root + "/meminfo", "MemTotal:       " + std::to_string(kib) + " kB\nMemFree:          1000 kB\n");
}

// ---- one run ---------------------------------------------------------------------------------

RunFolder make_run_folder(int ranks, const std::string& node_list) {
  char pattern[] = "/tmp/jobmonitor_run_XXXXXX";
  RunFolder folder{mkdtemp(pattern)};
  mkdir(folder.data().c_str(), 0755);
  mkdir(folder.temp().c_str(), 0700);
  for (int i = 0; i < ranks; ++i) mkdir(folder.node(i).c_str(), 0755);
  write_file(folder.data() + "/nodes.txt", node_list);
  return folder;
}

// Time stamp of a file (inode, change time, size); empty while it does not exist.
static std::string file_stamp(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}

// Starts the launcher with one context per rank in its own process group; output into the folder.
static pid_t start_mpiexec(const Launcher& launcher, const RunFolder& folder, const std::vector<Rank>& ranks,
                           const std::vector<std::string>& arguments) {
  std::vector<std::vector<launch::Setting>> settings;
  for (size_t i = 0; i < ranks.size(); ++i) {
    std::vector<launch::Setting> own{{"JOBMONITOR_DATA_DIR", folder.data()},
                                     {"JOBMONITOR_TEMP_DIR", folder.temp()},
                                     {"JOBMONITOR_PROC_ROOT", folder.node(static_cast<int>(i))}};
    for (const auto& pair : ranks[i].environment) own.push_back(launch::setting(pair));
    settings.push_back(own);
  }
  std::vector<std::string> words = launch::mpiexec_words(launcher, settings, arguments);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = launch::launcher_environment(launcher);
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string out = folder.root + "/console.txt";
  std::string err = folder.root + "/errors.txt";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// Waits for the mpiexec run until deadline; kills its process group when it is still running.
static int wait_for_exit(pid_t pid, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// True once the run has ended (without reaping it).
static bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

RunResult run_monitor(const Launcher& launcher, const RunFolder& folder, const std::vector<Rank>& ranks,
                      const std::vector<std::string>& arguments, const std::vector<std::function<void()>>& steps,
                      pid_t* launcher_pid) {
  auto deadline = Clock::now() + run_limit;
  std::vector<std::string> listings;
  for (const auto& r : ranks) listings.push_back(folder.temp() + "/tasklist_" + r.ip + ".txt");
  std::vector<std::string> stamps(ranks.size());
  pid_t pid = start_mpiexec(launcher, folder, ranks, arguments);
  if (launcher_pid != nullptr) *launcher_pid = pid;
  for (const auto& step : steps) {
    bool listed = false;
    while (!listed && Clock::now() < deadline && !has_ended(pid)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      listed = true;
      for (size_t i = 0; i < ranks.size(); ++i) {
        listed = listed && (!ranks[i].watched || file_stamp(listings[i]) != stamps[i]);
      }
    }
    if (!listed) break;
    // Every rank has listed; rank 0 may still list the symmetrizer. Wait until the listings have
    // kept still for 250 ms (the next sample is a 1 s pause away), then change the tables.
    bool still = false;
    while (!still && Clock::now() < deadline) {
      for (size_t i = 0; i < ranks.size(); ++i) stamps[i] = file_stamp(listings[i]);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      still = true;
      for (size_t i = 0; i < ranks.size(); ++i) still = still && file_stamp(listings[i]) == stamps[i];
    }
    step();
  }
  RunResult result;
  result.exit_status = wait_for_exit(pid, deadline);
  result.log = read_file(folder.data() + "/zol2_monitor.log");
  result.console = read_file(folder.root + "/console.txt");
  result.errors = read_file(folder.root + "/errors.txt");
  return result;
}

std::vector<pid_t> rank_processes(const Launcher& launcher, const RunFolder& folder, int ranks) {
  std::vector<pid_t> pids(static_cast<size_t>(ranks), -1);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file("/proc/" + name + "/cmdline");
    if (std::string(cmdline.c_str()) != launcher.program) continue;  // argv[0]
    std::string environment = read_file("/proc/" + name + "/environ");
    for (int i = 0; i < ranks; ++i) {
      std::string wanted = "JOBMONITOR_PROC_ROOT=" + folder.node(i) + std::string(1, '\0');
      if (environment.find(wanted) != std::string::npos) pids[static_cast<size_t>(i)] = std::stoi(name);
    }
  }
  return pids;
}

std::string only_file(const std::string& folder, const std::string& prefix, const std::string& suffix) {
  std::string found;
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.size() < prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    found = entry.path().string();
    ++count;
  }
  return count == 1 ? found : "";
}

// ---- comparison ------------------------------------------------------------------------------

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return std::string(name).substr(0, std::string(name).find('.'));
}

// Expands {-N} and {=N} into runs of N characters.
static std::string expand_runs(const std::string& golden) {
  static const std::regex run(R"(\{([-=])(\d+)\})");
  std::string out;
  auto begin = std::sregex_iterator(golden.begin(), golden.end(), run);
  size_t at = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += golden.substr(at, it->position() - at);
    out += std::string(std::stoul((*it)[2]), (*it)[1].str()[0]);
    at = it->position() + it->length();
  }
  return out + golden.substr(at);
}

// Pattern of one golden line: literal text, {host}, ##### and #.
static std::regex line_pattern(const std::string& line, const std::string& host) {
  std::string pattern;
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, 5, "#####") == 0) {
      pattern += R"([ 0-9][0-9]\.[0-9]{2})";
      i += 5;
    } else if (line[i] == '#') {
      pattern += "[0-9]+";
      i += 1;
    } else if (line.compare(i, 6, "{host}") == 0) {
      pattern += std::regex_replace(host, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
      i += 6;
    } else {
      if (std::strchr(".^$|()[]{}*+?\\", line[i]) != nullptr) pattern += '\\';
      pattern += line[i];
      i += 1;
    }
  }
  return std::regex(pattern);
}

static std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Compares text line by line with the golden text; every line must end in a newline.
void expect_text(const std::string& what, const std::string& text, const std::string& golden) {
  std::string host = host_name();
  std::vector<std::string> expected = split_lines(expand_runs(golden));
  std::vector<std::string> actual = split_lines(text);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << what << " does not end with a newline";
  for (size_t i = 0; i < expected.size() || i < actual.size(); ++i) {
    std::string e = i < expected.size() ? expected[i] : "(none)";
    std::string a = i < actual.size() ? actual[i] : "(none)";
    if (i >= expected.size() || i >= actual.size() || !std::regex_match(a, line_pattern(e, host))) {
      ADD_FAILURE() << what << " line " << i + 1 << "\n  expected: " << e << "\n  actual:   " << a << "\n"
                    << what << ":\n" << text;
      return;
    }
  }
}

// The console of rank 0 is the log, after the greeting lines of all ranks (in any order).
void expect_console_is_log(const RunResult& r, int ranks) {
  std::string console = r.console;
  for (int i = 0; i < ranks; ++i) {
    std::string greeting = "Hello world from processor " + host_name() + ", rank " + std::to_string(i) +
                           " out of " + std::to_string(ranks) + " processors\n";
    size_t at = console.find(greeting);
    ASSERT_NE(at, std::string::npos) << greeting << console;
    console.erase(at, greeting.size());
  }
  EXPECT_EQ(console, r.log);
}

const std::string windows_zol2 = "C:\\Program Files\\Corvane\\ZOL 2018\\ZOL2.exe";

// A fake systemctl: units named by files <unit>.active beside it run until they are stopped.
void put_fake_systemctl(const std::string& folder, const std::vector<std::string>& running) {
  std::string path = folder + "/systemctl";
  write_file(path,
             "#!/bin/sh\n"
             "dir=$(dirname \"$0\")\n"
             "command=$1; shift\n"
             "case \"$command\" in\n"
             "is-active)\n"
             "  status=0\n"
             "  for unit in \"$@\"; do\n"
             "    if [ -f \"$dir/$unit.active\" ]; then echo active; else echo inactive; status=3; fi\n"
             "  done\n"
             "  exit $status;;\n"
             "stop)\n"
             "  for unit in \"$@\"; do case \"$unit\" in --*) ;; *) rm -f \"$dir/$unit.active\";; esac; done\n"
             "  exit 0;;\n"
             "esac\n"
             "exit 1\n");
  chmod(path.c_str(), 0755);
  for (const auto& unit : running) write_file(folder + "/" + unit + ".active", "");
}

}  // namespace jobmonitor::run
