#include "platform/profile.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/ini_text.h"

namespace {

enum { PATH_BYTES = 4096, MAX_FILE_BYTES = 16 << 20, LOCK_WAIT_MS = 5000 };

thread_local char failure_text[128];

void set_failure(const char* text) { std::snprintf(failure_text, sizeof failure_text, "%s", text); }
void set_failure_errno(int error) { set_failure(strerror(error)); }

// Reads a whole regular file; answers 1 (text filled), 0 when it is missing
// or unreadable (the failure text says why). *missing tells the two apart.
// The file is opened without waiting, so that a FIFO or a device in its
// place is refused at once instead of blocking the read.
int read_whole_file(const char* path, IniText& text, int* missing) {
  if (missing) *missing = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (missing) *missing = (errno == ENOENT || errno == ENOTDIR);
    set_failure_errno(errno);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE_BYTES) {
    set_failure(!S_ISREG(st.st_mode) ? "not a regular file" : "file too large");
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
  int read_failed = 0;
  while (got < want) {
    ssize_t r = read(fd, buf + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      set_failure_errno(errno);
      read_failed = 1;
    }
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  int ok = !read_failed && ini_text_assign(text, buf, got);
  free(buf);
  if (!ok && !read_failed) set_failure("out of memory");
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

// A signed decimal number: leading blanks, an optional sign, the digits up
// to the first other character; wraps at 32 bits.
int32_t parse_int(const char* value) {
  const char* p = value;
  while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

// Takes the advisory lock on "<path>.lock" (made for the owner only when
// missing), waiting at most LOCK_WAIT_MS for another program's save.
// Answers the lock's descriptor, or -1.
int take_lock(const char* path) {
  char name[PATH_BYTES + 8];
  std::snprintf(name, sizeof name, "%s.lock", path);
  make_parent_folders(path);
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    set_failure_errno(errno);
    return -1;
  }
  for (int waited = 0;; waited += 10) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      set_failure_errno(errno);
      break;
    }
    if (waited >= LOCK_WAIT_MS) {
      set_failure("locked by another program's save");
      break;
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  close(fd);
  return -1;
}

}  // namespace

struct ProfileUpdate {
  char path[PATH_BYTES];
  IniText text;
  int failed;
  int lock_fd;
  int keep_owner;  // a link's target: its mode and owner stay
  struct stat target;
};

struct ProfileView {
  IniText text;
};

const char* profile_failure() { return failure_text; }

ProfileView* profile_view_open(const char* path) {
  failure_text[0] = 0;
  ProfileView* v = static_cast<ProfileView*>(calloc(1, sizeof(ProfileView)));
  if (!v) {
    set_failure("out of memory");
    return nullptr;
  }
  int missing = 0;
  if (!read_whole_file(path, v->text, &missing)) {
    ini_text_free(v->text);
    if (!missing) {
      free(v);
      return nullptr;
    }
    v->text = IniText{};
    failure_text[0] = 0;
  }
  return v;
}

int profile_view_text(const ProfileView* v, const char* section, const char* key,
                      const char* fallback, char* out, int capacity) {
  if (capacity <= 0) return 0;
  if (!v || !ini_find_value(v->text.data, v->text.size, section, key, out, capacity))
    return copy_cut(fallback, out, capacity);
  return static_cast<int>(strlen(out));
}

int profile_view_has(const ProfileView* v, const char* section, const char* key) {
  char value[8];
  return v && ini_find_value(v->text.data, v->text.size, section, key, value, sizeof value);
}

int32_t profile_view_int(const ProfileView* v, const char* section, const char* key,
                         int32_t fallback) {
  char value[256];
  if (!v || !ini_find_value(v->text.data, v->text.size, section, key, value, sizeof value) ||
      !value[0])
    return fallback;
  return parse_int(value);
}

void profile_view_close(ProfileView* v) {
  if (!v) return;
  ini_text_free(v->text);
  free(v);
}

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
  return parse_int(value);
}

ProfileUpdate* profile_update_begin(const char* path) {
  failure_text[0] = 0;
  ProfileUpdate* u = static_cast<ProfileUpdate*>(calloc(1, sizeof(ProfileUpdate)));
  if (!u) {
    set_failure("out of memory");
    return nullptr;
  }
  u->lock_fd = -1;
  // A link to the settings file (a managed dot-file) keeps pointing at it:
  // the file it names is the one replaced, and it keeps its mode and owner.
  char real[PATH_MAX];
  struct stat st;
  const char* target = path;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (!realpath(path, real)) {
      if (errno != ENOENT) {
        set_failure_errno(errno);
        free(u);
        return nullptr;
      }
    } else {
      target = real;
      u->keep_owner = 1;
    }
  }
  if (copy_cut(target, u->path, sizeof u->path) != static_cast<int>(strlen(target))) {
    set_failure("file name too long");
    free(u);
    return nullptr;
  }
  if (stat(u->path, &u->target) == 0) {
    if (!S_ISREG(u->target.st_mode)) {
      set_failure("not a regular file");
      free(u);
      return nullptr;
    }
    // Not replaced behind the user's back: a file they made read-only
    // stays as it is.
    // (Its mode says so also where the system would let this user write.)
    if ((u->target.st_mode & 0222) == 0 || faccessat(AT_FDCWD, u->path, W_OK, AT_EACCESS) != 0) {
      set_failure((u->target.st_mode & 0222) != 0 && errno == EROFS ? "read-only file system"
                                                                     : "read-only file");
      free(u);
      return nullptr;
    }
  } else {
    u->keep_owner = 0;
  }
  u->lock_fd = take_lock(u->path);
  if (u->lock_fd < 0) {
    free(u);
    return nullptr;
  }
  int missing = 0;
  if (!read_whole_file(u->path, u->text, &missing) && !missing) {
    // The old file is there but cannot be read: writing a new one would
    // lose whatever it holds.
    profile_update_abandon(u);
    return nullptr;
  }
  failure_text[0] = 0;
  return u;
}

int profile_update_read(ProfileUpdate* u, const char* section, const char* key, char* out,
                        int capacity) {
  if (capacity > 0) out[0] = 0;
  return u && ini_find_value(u->text.data, u->text.size, section, key, out, capacity);
}

int profile_update_write(ProfileUpdate* u, const char* section, const char* key,
                         const char* value) {
  if (!u || u->failed) return 0;
  if (!ini_set_value(u->text, section, key, value ? value : "")) {
    u->failed = 1;
    set_failure("out of memory");
  }
  return !u->failed;
}

void profile_update_abandon(ProfileUpdate* u) {
  if (!u) return;
  ini_text_free(u->text);
  if (u->lock_fd >= 0) close(u->lock_fd);  // the lock goes with it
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
  if (!ok) set_failure_errno(errno);
  if (ok) {
    const mode_t mode = u->keep_owner ? (u->target.st_mode & 07777) : 0600;
    ok = fchmod(fd, mode) == 0;
    if (!ok) set_failure_errno(errno);
    if (ok && u->keep_owner && (u->target.st_uid != geteuid() || u->target.st_gid != getegid()) &&
        fchown(fd, u->target.st_uid, u->target.st_gid) != 0) {
      ok = 0;
      set_failure("the target's owner cannot be kept");
    }
    if (ok && !write_all(fd, u->text.data, u->text.size)) {
      ok = 0;
      set_failure_errno(errno ? errno : EIO);
    }
    if (ok && fsync(fd) != 0) {
      ok = 0;
      set_failure_errno(errno);
    }
    if (close(fd) != 0 && ok) {
      ok = 0;
      set_failure_errno(errno);
    }
    if (ok && rename(tmp, u->path) != 0) {
      ok = 0;
      set_failure_errno(errno);
    }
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
