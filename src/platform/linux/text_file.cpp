/*
 * Reads, replaces and appends to files through plain descriptors, and builds the log folder's
 * path. A read hands over a malloc'd, zero-terminated buffer that goes back through
 * platform_file_free. A replacement is written to a sibling file and renamed over the old one, so
 * a failure before the rename leaves the old content in place.
 */
#include "platform/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

enum { MAX_TEXT_FILE_BYTES = 64 << 20 };

// Creates every folder above the file (0700), as the settings file does.
void make_parents(const char* path) {
  char dir[4096];
  std::snprintf(dir, sizeof dir, "%s", path);
  // Starts past the first character so that a leading slash is not cut to an empty name:
  // /a/b/c.txt makes /a, then /a/b. An existing folder makes mkdir fail too, so its result is
  // ignored.
  for (char* p = dir + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    mkdir(dir, 0700);
    *p = '/';
  }
}

int write_all(int fd, const char* data, int length) {
  while (length > 0) {
    ssize_t n = write(fd, data, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    length -= static_cast<int>(n);
  }
  return 1;
}

}  // namespace

int platform_file_read(const char* path, char** data, int* length, int* missing) {
  *data = nullptr;
  *length = 0;
  if (missing) *missing = 0;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file test below
  // then refuses it.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT || errno == ENOTDIR;
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_TEXT_FILE_BYTES) {
    close(fd);
    return 0;
  }
  const int size = static_cast<int>(st.st_size);
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (!buffer) {
    close(fd);
    return 0;
  }
  int got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, static_cast<size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  close(fd);
  buffer[got] = 0;
  *data = buffer;
  *length = got;
  return 1;
}

void platform_file_free(char* data) { free(data); }

int platform_file_replace(const char* path, const char* data, int length) {
  char tmp[4096];
  // A path of 4091 bytes just fits with its suffix and terminator; a longer one is refused, as a
  // cut name would be another file.
  if (std::snprintf(tmp, sizeof tmp, "%s.new", path) >= static_cast<int>(sizeof tmp)) return 0;
  make_parents(path);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return 0;
  // The mode given to open counts only for a new file, so a leftover .new gets it here.
  int ok = fchmod(fd, 0600) == 0;
  ok = ok && write_all(fd, data, length);
  // Flushed before the rename, so that a crash cannot leave the name on unwritten data.
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp, path) == 0;
  if (!ok) {
    unlink(tmp);
    return 0;
  }
  // The rename itself made durable: the folder flushed.
  char dir[4096];
  std::snprintf(dir, sizeof dir, "%s", path);
  char* slash = std::strrchr(dir, '/');
  if (slash && slash != dir) {
    *slash = 0;
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  return 1;
}

int platform_file_append(const char* path, const char* data, int length) {
  make_parents(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return 0;
  int ok = write_all(fd, data, length);
  ok = close(fd) == 0 && ok;
  return ok;
}

int platform_log_folder(char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  const char* data = getenv("XDG_DATA_HOME");
  int n;
  if (data && data[0] == '/') {
    n = std::snprintf(out, static_cast<size_t>(capacity), "%s/quillmere/log", data);
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') return 0;
    n = std::snprintf(out, static_cast<size_t>(capacity), "%s/.local/share/quillmere/log", home);
  }
  // A path that did not fit is emptied, so the caller never sees a cut one.
  if (n < 0 || n >= capacity) {
    out[0] = 0;
    return 0;
  }
  return 1;
}
