// Small fixtures shared by the step tests: files in a scratch folder and a prepared Monitor.
#pragma once

#include "monitor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jobmonitor::test {

// Removes the scratch files and folders of this test program when it ends.
class ScratchFiles : public testing::Environment {
 public:
  static std::vector<std::string>& paths() {
    static std::vector<std::string> list;
    return list;
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& p : paths()) std::filesystem::remove_all(p, ignored);
  }
};
inline testing::Environment* const scratch_files = testing::AddGlobalTestEnvironment(new ScratchFiles);

// Writes text to a new file in the test scratch folder and returns its path.
inline std::string write_scratch_file(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "jobmonitor_" + std::to_string(getpid()) + "_" + name;
  ScratchFiles::paths().push_back(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f != nullptr) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

// The whole content of the file at path; empty when it cannot be read.
inline std::string read_all(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// A Monitor of rank `rank` among `size` ranks with settings 1 s, 2 processes, 6 cores.
inline std::unique_ptr<Monitor> make_monitor(int32_t rank, int32_t size) {
  auto m = std::make_unique<Monitor>();
  m->rank = rank;
  m->size = size;
  m->settings = RunSettings{1000, 2, 6, 0, 0};
  std::strcpy(m->own_ip, "10.0.0.1");
  std::strcpy(m->host_name, "node1");
  m->cf_width = cluster_factor_width(m->settings, size);
  reset_pid_table(m->pid_table);
  build_type_plan(0, m->settings, m->type_plan);
  m->active_count = size;
  return m;
}

// Sets the given environment variables for the life of the record, and unsets them at its end.
// Every variable of a Slurm job that the monitor reads is unset first, and the controller is a
// program that answers nothing (JOBMONITOR_SCONTROL=false) unless one is given.
struct JobEnvironment {
  std::vector<std::string> names;
  using Values = std::vector<std::pair<const char*, std::string>>;
  explicit JobEnvironment(const Values& values = {}) {
    for (const char* name : {"SLURM_JOB_ID", "SLURM_SUBMIT_DIR", "SLURM_JOB_NODELIST", "SLURM_JOB_CPUS_PER_NODE",
                             "SLURM_CPUS_PER_TASK", "PMI_SIZE", "OMPI_COMM_WORLD_SIZE", "SLURM_STEP_NUM_TASKS",
                             "JOBMONITOR_DATA_DIR", "JOBMONITOR_TASKS_PER_NODE", "SLURM_ARRAY_JOB_ID",
                             "SLURM_ARRAY_TASK_ID", "SLURM_STEP_ID", "JOBMONITOR_NODE_TIMEOUT"}) {
      unsetenv(name);
    }
    setenv("JOBMONITOR_SCONTROL", "false", 1);
    names.emplace_back("JOBMONITOR_SCONTROL");
    for (const auto& [name, value] : values) {
      setenv(name, value.c_str(), 1);
      names.emplace_back(name);
    }
  }
  ~JobEnvironment() {
    for (const auto& name : names) unsetenv(name.c_str());
  }
};

// Makes a scratch folder and returns its path.
inline std::string make_scratch_folder(const std::string& name) {
  std::string path = testing::TempDir() + "jobmonitor_" + std::to_string(getpid()) + "_" + name;
  ScratchFiles::paths().push_back(path);
  mkdir(path.c_str(), 0700);
  return path;
}

// Writes process pid into the fake process table at root with argv[0] and CPU seconds.
inline void put_fake_process(const std::string& root, int pid, const std::string& argv0, long cpu_seconds) {
  std::string dir = root + "/" + std::to_string(pid);
  mkdir(dir.c_str(), 0755);
  std::string comm = argv0.substr(argv0.find_last_of('/') + 1).substr(0, 15);
  long ticks = cpu_seconds * sysconf(_SC_CLK_TCK);
  const std::pair<const char*, std::string> files[] = {
      {"cmdline", argv0 + std::string(1, '\0')},
      {"stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) + " 0 0 0 20 0 1 0\n"},
      {"status", "Name:\t" + comm + "\nUid:\t0\t0\t0\t0\nVmRSS:\t1000 kB\n"}};
  for (const auto& [name, text] : files) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// Removes process pid from the fake process table at root.
inline void remove_fake_process(const std::string& root, int pid) {
  std::string dir = root + "/" + std::to_string(pid);
  for (const char* name : {"cmdline", "stat", "status"}) std::remove((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

// The report text built so far (without a closing NUL).
inline std::string report_text_of(const Monitor& m) { return std::string(m.report_buffer, m.report_length); }

}  // namespace jobmonitor::test
