// Helpers of the platform tests: scratch folders and whole-file reads and writes.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace jobmonitor::test {

// A fresh private folder under /tmp, removed with everything in it (links are not followed).
struct ScratchFolder {
  std::string path;

  ScratchFolder() {
    char pattern[] = "/tmp/jobmonitor-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made != nullptr ? made : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Returns the path of name inside the folder.
  std::string at(const std::string& name) const { return path + "/" + name; }
};

// Writes bytes (which may hold NULs) to path, replacing the file.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns the whole content of path, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the first line of text, without its line feed.
inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Nanoseconds summed over the threads of pid from field (0: run time, 1: run-queue wait) of their
// /proc/<pid>/task/<tid>/schedstat, the kernel's own figures; -1 when they cannot be read.
inline double schedstat_nanoseconds(pid_t pid, int field) {
  std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1.0;
  double total = 0.0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream fields(read_file(folder + "/" + entry->d_name + "/schedstat"));
    double value = 0.0;
    for (int k = 0; k <= field; ++k) fields >> value;
    total += value;
  }
  closedir(dir);
  return total;
}

}  // namespace jobmonitor::test
