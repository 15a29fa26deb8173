// What a rank sees at a file's name: whether it can open the file, and the file's size and times
// as the file system keeps them. Ranks that share a folder see the same values for the same file;
// a copy of it has at least another time of its last change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "distributed.h"

namespace zol2sym::distributed {

FileView view_file(const char* name) {
  FileView view;
  // Opened, not only looked up: a network file system checks its cached attributes at the open.
  const int file = open(name, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    view.error = errno;
    return view;
  }
  struct stat status {};
  if (fstat(file, &status) != 0) {
    view.error = errno;
    close(file);
    return view;
  }
  close(file);
  view.found = 1;
  view.size = static_cast<uint64_t>(status.st_size);
  view.modified_s = static_cast<int64_t>(status.st_mtim.tv_sec);
  view.modified_ns = static_cast<int64_t>(status.st_mtim.tv_nsec);
  view.changed_s = static_cast<int64_t>(status.st_ctim.tv_sec);
  view.changed_ns = static_cast<int64_t>(status.st_ctim.tv_nsec);
  return view;
}

void describe_view(const FileView& view, bool modified, char (&text)[view_text_capacity]) {
  const time_t seconds = static_cast<time_t>(modified ? view.modified_s : view.changed_s);
  const long long nanoseconds = modified ? view.modified_ns : view.changed_ns;
  char when[32] = "?";
  struct tm local {};
  if (localtime_r(&seconds, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text, sizeof text, "%llu bytes, last %s %s.%09lld", static_cast<unsigned long long>(view.size),
                modified ? "written" : "changed", when, nanoseconds);
}

}  // namespace zol2sym::distributed
