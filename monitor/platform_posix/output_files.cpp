// POSIX platform layer: the output files, made anew, never through a link, and replaced in one step.
#if defined(_WIN32)
#error "The POSIX platform layer is for POSIX builds only"
#endif

#include "output_files.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobmonitor::platform {

FILE* create_output_file(const char* path) {
  // O_NONBLOCK keeps open from waiting on a pipe that has no reader; O_NOFOLLOW makes it fail when
  // the last path component is a link.
  constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path, flags | O_TRUNC, 0600);
  struct stat st{};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    unlink(path);
    // O_EXCL makes this fail if the name was taken again after the unlink.
    fd = open(path, flags | O_EXCL, 0600);
    if (fd < 0) return nullptr;
  }
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    unlink(path);
  }
  return f;
}

bool finish_output_file(FILE* f, const char* path, bool ok) {
  bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
  // Kept because fclose may change errno even when it succeeds; when fclose fails, its own errno
  // stands.
  int error = errno;
  bool closed = std::fclose(f) == 0;
  if (closed) errno = error;
  bool good = ok && flushed && closed;
  if (!good) {
    error = errno;
    unlink(path);
    errno = error;
  }
  return good;
}

// cap must be at least 1, since cap - 1 would wrap at 0. With cap 5, the value a,bcd is cut to
// a,bc and stored as a_bc.
void copy_csv_value(std::string_view src, char* out, size_t cap) {
  size_t n = std::min(src.size(), cap - 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    out[i] = (c == '"' || c == ',' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
  }
  out[n] = '\0';
}

FILE* create_new_file(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    int error = errno;
    close(fd);
    unlink(path);
    errno = error;
  }
  return f;
}

// rename replaces an existing target atomically, and fails when the paths lie on different file
// systems.
bool replace_file(const char* from, const char* to) { return rename(from, to) == 0; }

bool remove_file(const char* path) {
  // unlink never removes a folder: one standing at path stays, and the call fails.
  return unlink(path) == 0 || errno == ENOENT;
}

// The position counts bytes still in the stream's buffer, so no flush is needed first.
int64_t written_length(FILE* f) {
  off_t at = ftello(f);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

bool cut_back(FILE* f, int64_t length) {
  clearerr(f);
  if (length < 0 || ftruncate(fileno(f), static_cast<off_t>(length)) != 0) return false;
  // ftruncate does not move the file offset; without this seek a later write could leave a gap of
  // zero bytes.
  return fseeko(f, static_cast<off_t>(length), SEEK_SET) == 0;
}

}  // namespace jobmonitor::platform
