#include "platform/profile.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/ini_text.h"

namespace {

enum { PATH_BYTES = 4096, MAX_FILE_BYTES = 16 << 20 };

// Reads a whole regular file; answers 1 (text filled), 0 when it is missing
// or unreadable. *missing tells the two apart.
int read_whole_file(const char* path, IniText& text, int* missing) {
  if (missing) *missing = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = (errno == ENOENT || errno == ENOTDIR);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE_BYTES) {
    close(fd);
    return 0;
  }
  size_t want = static_cast<size_t>(st.st_size);
  char* buf = static_cast<char*>(malloc(want ? want : 1));
  if (!buf) {
    close(fd);
    return 0;
  }
  size_t got = 0;
  while (got < want) {
    ssize_t r = read(fd, buf + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  int ok = ini_text_assign(text, buf, got);
  free(buf);
  return ok;
}

int copy_cut(const char* text, char* out, int capacity) {
  if (capacity <= 0) return 0;
  size_t n = strlen(text ? text : "");
  if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
  if (n) memcpy(out, text, n);
  out[n] = 0;
  return static_cast<int>(n);
}

// Looks the key up; answers 1 with the value in out, or 0.
int find_in_file(const char* path, const char* section, const char* key, char* out, int capacity) {
  IniText text = {};
  int found = 0;
  if (read_whole_file(path, text, nullptr))
    found = ini_find_value(text.data, text.size, section, key, out, capacity);
  ini_text_free(text);
  return found;
}

// Creates the folders above `path` that are missing (owner only).
void make_parent_folders(const char* path) {
  char buf[PATH_BYTES];
  if (copy_cut(path, buf, sizeof buf) != static_cast<int>(strlen(path))) return;
  for (char* p = buf + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    mkdir(buf, 0700);
    *p = '/';
  }
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return 1;
}

}  // namespace

struct ProfileUpdate {
  char path[PATH_BYTES];
  IniText text;
  int failed;
};

int profile_read_text(const char* path, const char* section, const char* key,
                      const char* fallback, char* out, int capacity) {
  if (capacity <= 0) return 0;
  if (!find_in_file(path, section, key, out, capacity)) return copy_cut(fallback, out, capacity);
  return static_cast<int>(strlen(out));
}

int32_t profile_read_int(const char* path, const char* section, const char* key,
                         int32_t fallback) {
  char value[256];
  if (!find_in_file(path, section, key, value, sizeof value) || !value[0]) return fallback;
  const char* p = value;
  while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

ProfileUpdate* profile_update_begin(const char* path) {
  ProfileUpdate* u = static_cast<ProfileUpdate*>(calloc(1, sizeof(ProfileUpdate)));
  if (!u) return nullptr;
  // A link to the settings file (a managed dot-file) keeps pointing at it:
  // the file it names is the one replaced.
  char real[PATH_MAX];
  struct stat st;
  const char* target = path;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, real)) target = real;
  if (copy_cut(target, u->path, sizeof u->path) != static_cast<int>(strlen(target))) {
    free(u);
    return nullptr;
  }
  int missing = 0;
  if (!read_whole_file(u->path, u->text, &missing) && !missing) {
    // The old file is there but cannot be read: writing a new one would
    // lose whatever it holds.
    ini_text_free(u->text);
    free(u);
    return nullptr;
  }
  return u;
}

int profile_update_write(ProfileUpdate* u, const char* section, const char* key,
                         const char* value) {
  if (!u || u->failed) return 0;
  if (!ini_set_value(u->text, section, key, value ? value : "")) u->failed = 1;
  return !u->failed;
}

void profile_update_abandon(ProfileUpdate* u) {
  if (!u) return;
  ini_text_free(u->text);
  free(u);
}

namespace {

// A save that was killed between making its temporary copy and renaming it
// leaves that copy ("<file>.XXXXXX") behind. Copies older than ten minutes
// cannot belong to a save still under way: they go.
void remove_stale_copies(const char* path) {
  char dir[PATH_BYTES];
  copy_cut(path, dir, sizeof dir);
  char* slash = strrchr(dir, '/');
  const char* base = slash ? slash + 1 : path;
  if (slash == dir) slash[1] = 0;
  else if (slash) *slash = 0;
  else copy_cut(".", dir, sizeof dir);
  const size_t base_len = strlen(base);
  DIR* d = opendir(dir);
  if (!d) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (strlen(n) != base_len + 7 || strncmp(n, base, base_len) != 0 || n[base_len] != '.') continue;
    struct stat st;
    if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_uid != geteuid() || now - st.st_mtime < 600) continue;
    unlinkat(dirfd(d), n, 0);
  }
  closedir(d);
}

}  // namespace

int profile_update_commit(ProfileUpdate* u) {
  if (!u) return 0;
  if (u->failed) {
    profile_update_abandon(u);
    return 0;
  }
  make_parent_folders(u->path);
  char tmp[PATH_BYTES + 8];
  std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", u->path);
  int fd = mkostemp(tmp, O_CLOEXEC);  // owner read and write only
  int ok = fd >= 0;
  if (ok) {
    ok = fchmod(fd, 0600) == 0 && write_all(fd, u->text.data, u->text.size) && fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    if (ok) ok = rename(tmp, u->path) == 0;
    if (!ok) unlink(tmp);
  }
  if (ok) {
    remove_stale_copies(u->path);
    // Make the rename itself durable. The new file is complete either way,
    // so a folder that cannot be synced does not fail the save.
    char dir[PATH_BYTES];
    copy_cut(u->path, dir, sizeof dir);
    char* slash = strrchr(dir, '/');
    if (slash == dir) slash[1] = 0;
    else if (slash) *slash = 0;
    else copy_cut(".", dir, sizeof dir);
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  profile_update_abandon(u);
  return ok;
}

int profile_default_file(char* out, int capacity) {
  if (capacity > 0) out[0] = 0;
  const char* base = getenv("XDG_CONFIG_HOME");
  char home_config[PATH_BYTES];
  if (!base || base[0] != '/') {
    const char* home = getenv("HOME");
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (!home || !home[0]) {
      if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !pw.pw_dir)
        return 0;
      home = pw.pw_dir;
    }
    int n = std::snprintf(home_config, sizeof home_config, "%s/.config", home);
    if (n < 0 || n >= static_cast<int>(sizeof home_config)) return 0;
    base = home_config;
  }
  int n = std::snprintf(out, static_cast<size_t>(capacity), "%s/quillmere/quillmere.ini", base);
  if (n < 0 || n >= capacity) {
    if (capacity > 0) out[0] = 0;
    return 0;
  }
  return 1;
}

int platform_module_path(char* out, int capacity) {
  if (capacity <= 0) return 0;
  ssize_t n = readlink("/proc/self/exe", out, static_cast<size_t>(capacity));
  if (n <= 0 || n >= capacity) {
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  return 1;
}
