#include "platform/profile.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The system's profile functions do the reading and writing. A rewrite goes
// to a copy beside the file, which is flushed and then moved over the file
// in one step, so the old file stays whole until the new one is.

namespace {

enum { PATH_BYTES = 4096, MAX_FILE_BYTES = 16 << 20, LOCK_WAIT_MS = 5000 };

thread_local char failure_text[128];

// Numbers the private copies: the system's profile functions keep what they
// read of a file by its name, so a name is never used twice by a process.
std::atomic<unsigned> copy_count{0};

void set_failure(const char* text) { std::snprintf(failure_text, sizeof failure_text, "%s", text); }

// The system's text for an error, on one line.
void set_failure_code(DWORD error) {
  char text[128];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                           0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
    n--;
  if (n == 0) {
    std::snprintf(failure_text, sizeof failure_text, "error %lu", static_cast<unsigned long>(error));
    return;
  }
  text[n] = 0;
  set_failure(text);
}

// The profile functions look for a bare or relative name in the Windows
// folder: give them the full name.
int full_name(const char* path, char* out, DWORD capacity) {
  DWORD n = GetFullPathNameA(path, capacity, out, nullptr);
  if (n == 0 || n >= capacity) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int copy_cut(const char* text, char* out, int capacity) {
  if (capacity <= 0) return 0;
  size_t n = std::strlen(text ? text : "");
  if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
  return static_cast<int>(n);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Creates the folders above `path` that are missing.
void make_parent_folders(const char* path) {
  char buf[PATH_BYTES];
  if (copy_cut(path, buf, sizeof buf) != static_cast<int>(std::strlen(path))) return;
  for (char* p = buf + 3; *p; p++) {
    if (*p != '\\' && *p != '/') continue;
    char c = *p;
    *p = 0;
    CreateDirectoryA(buf, nullptr);
    *p = c;
  }
}

}  // namespace

namespace {

// Takes the advisory lock on "<path>.lock" (LockFileEx on its first byte),
// waiting at most LOCK_WAIT_MS for another program's save. Answers the
// lock file's handle, or INVALID_HANDLE_VALUE.
HANDLE take_lock(const char* path) {
  char name[PATH_BYTES + 8];
  std::snprintf(name, sizeof name, "%s.lock", path);
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_failure_code(GetLastError());
    return h;
  }
  for (int waited = 0;; waited += 10) {
    OVERLAPPED at = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return h;
    DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      set_failure_code(error);
      break;
    }
    if (waited >= LOCK_WAIT_MS) {
      set_failure("locked by another program's save");
      break;
    }
    Sleep(10);
  }
  CloseHandle(h);
  return INVALID_HANDLE_VALUE;
}

// Reads at most MAX_FILE_BYTES of the file `full` into a fresh buffer.
// Answers 1 (with *data, *size; free the data), 0 when it cannot be read;
// *missing says it is not there.
int read_whole_file(const char* full, char** data, DWORD* size, int* missing) {
  *data = nullptr;
  *size = 0;
  *missing = 0;
  DWORD attributes = GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (!*missing) set_failure_code(error);
    return 0;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    set_failure("not a regular file");
    return 0;
  }
  HANDLE h = CreateFileA(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_failure_code(GetLastError());
    return 0;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    set_failure("not a regular file");
    CloseHandle(h);
    return 0;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(h, &length) || length.QuadPart > MAX_FILE_BYTES) {
    set_failure("file too large");
    CloseHandle(h);
    return 0;
  }
  DWORD want = static_cast<DWORD>(length.QuadPart);
  char* buf = static_cast<char*>(std::malloc(want ? want : 1));
  DWORD got = 0;
  int ok = buf != nullptr;
  while (ok && got < want) {
    DWORD n = 0;
    if (!ReadFile(h, buf + got, want - got, &n, nullptr)) {
      set_failure_code(GetLastError());
      ok = 0;
    } else if (n == 0) {
      break;
    }
    got += n;
  }
  CloseHandle(h);
  if (!ok) {
    std::free(buf);
    return 0;
  }
  *data = buf;
  *size = got;
  return 1;
}

// A value of the file `full`: 1 with it in out, or 0 when the key is not
// there (told apart from an empty value by a fallback no value can hold).
int find_value(const char* full, const char* section, const char* key, char* out, int capacity) {
  char probe[8];
  char* target = capacity >= static_cast<int>(sizeof probe) ? out : probe;
  DWORD room = capacity >= static_cast<int>(sizeof probe) ? static_cast<DWORD>(capacity) : sizeof probe;
  // (Short, so that it fits any room of 3 bytes and more whole.)
  GetPrivateProfileStringA(section, key, "\x01\x02", target, room, full);
  if (!std::strcmp(target, "\x01\x02")) {
    if (capacity > 0) out[0] = 0;
    return 0;
  }
  if (target == probe && capacity > 0) copy_cut(probe, out, capacity);
  return 1;
}

}  // namespace

struct ProfileView {
  char copy[MAX_PATH + 16];  // a private copy of the file, read once; "" for none
};

const char* profile_failure() { return failure_text; }

ProfileView* profile_view_open(const char* path) {
  failure_text[0] = 0;
  ProfileView* v = static_cast<ProfileView*>(std::calloc(1, sizeof(ProfileView)));
  char full[PATH_BYTES];
  if (!v || !full_name(path, full, sizeof full)) {
    set_failure(v ? "file name too long" : "out of memory");
    std::free(v);
    return nullptr;
  }
  char* data;
  DWORD size;
  int missing;
  if (!read_whole_file(full, &data, &size, &missing)) {
    if (missing) {
      failure_text[0] = 0;
      return v;
    }
    std::free(v);
    return nullptr;
  }
  // The system's reader takes a file: it reads the private copy, so that
  // every key comes from the one reading.
  char folder[MAX_PATH];
  DWORD n = GetTempPathA(sizeof folder, folder);
  const unsigned number = copy_count.fetch_add(1, std::memory_order_relaxed);
  int ok = n > 0 && n < sizeof folder &&
           std::snprintf(v->copy, sizeof v->copy, "%sqm-%lu-%u.ini", folder,
                         static_cast<unsigned long>(GetCurrentProcessId()), number) < static_cast<int>(sizeof v->copy);
  if (ok) {
    HANDLE h = CreateFileA(v->copy, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    DWORD written = 0;
    ok = h != INVALID_HANDLE_VALUE && WriteFile(h, data, size, &written, nullptr) && written == size;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) set_failure_code(GetLastError());
  } else {
    set_failure_code(GetLastError());
  }
  std::free(data);
  if (!ok) {
    if (v->copy[0]) DeleteFileA(v->copy);
    std::free(v);
    return nullptr;
  }
  return v;
}

int profile_view_text(const ProfileView* v, const char* section, const char* key,
                      const char* fallback, char* out, int capacity) {
  if (capacity <= 0) return 0;
  if (!v || !v->copy[0]) return copy_cut(fallback, out, capacity);
  return static_cast<int>(GetPrivateProfileStringA(section, key, fallback ? fallback : "", out,
                                                   static_cast<DWORD>(capacity), v->copy));
}

int32_t profile_view_int(const ProfileView* v, const char* section, const char* key,
                         int32_t fallback) {
  if (!v || !v->copy[0]) return fallback;
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, fallback, v->copy));
}

int profile_view_has(const ProfileView* v, const char* section, const char* key) {
  char value[8];
  return v && v->copy[0] && find_value(v->copy, section, key, value, sizeof value);
}

void profile_view_close(ProfileView* v) {
  if (!v) return;
  if (v->copy[0]) DeleteFileA(v->copy);
  std::free(v);
}

struct ProfileUpdate {
  char path[PATH_BYTES];
  char temp[PATH_BYTES + 32];
  int failed;
  HANDLE lock;
};

int profile_read_text(const char* path, const char* section, const char* key,
                      const char* fallback, char* out, int capacity) {
  if (capacity <= 0) return 0;
  char full[PATH_BYTES];
  if (!full_name(path, full, sizeof full)) return copy_cut(fallback, out, capacity);
  return static_cast<int>(GetPrivateProfileStringA(section, key, fallback ? fallback : "", out,
                                                   static_cast<DWORD>(capacity), full));
}

int32_t profile_read_int(const char* path, const char* section, const char* key,
                         int32_t fallback) {
  char full[PATH_BYTES];
  if (!full_name(path, full, sizeof full)) return fallback;
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, fallback, full));
}

ProfileUpdate* profile_update_begin(const char* path) {
  failure_text[0] = 0;
  ProfileUpdate* u = static_cast<ProfileUpdate*>(std::calloc(1, sizeof(ProfileUpdate)));
  if (!u) {
    set_failure("out of memory");
    return nullptr;
  }
  u->lock = INVALID_HANDLE_VALUE;
  if (!full_name(path, u->path, sizeof u->path)) {
    set_failure("file name too long");
    std::free(u);
    return nullptr;
  }
  std::snprintf(u->temp, sizeof u->temp, "%s.%lu.%u.tmp", u->path,
                static_cast<unsigned long>(GetCurrentProcessId()),
                copy_count.fetch_add(1, std::memory_order_relaxed));
  make_parent_folders(u->path);
  DWORD attributes = GetFileAttributesA(u->path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      set_failure("not a regular file");
      std::free(u);
      return nullptr;
    }
    // Not replaced behind the user's back: a file they made read-only
    // stays as it is.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      set_failure("read-only file");
      std::free(u);
      return nullptr;
    }
  }
  u->lock = take_lock(u->path);
  if (u->lock == INVALID_HANDLE_VALUE) {
    std::free(u);
    return nullptr;
  }
  DeleteFileA(u->temp);
  attributes = GetFileAttributesA(u->path);
  if (attributes != INVALID_FILE_ATTRIBUTES && !CopyFileA(u->path, u->temp, FALSE)) {
    // The old file is there but cannot be copied: writing a new one would
    // lose whatever it holds.
    set_failure_code(GetLastError());
    profile_update_abandon(u);
    return nullptr;
  }
  return u;
}

int profile_update_read(ProfileUpdate* u, const char* section, const char* key, char* out,
                        int capacity) {
  if (capacity > 0) out[0] = 0;
  if (!u || GetFileAttributesA(u->temp) == INVALID_FILE_ATTRIBUTES) return 0;
  return find_value(u->temp, section, key, out, capacity);
}

int profile_update_write(ProfileUpdate* u, const char* section, const char* key,
                         const char* value) {
  if (!u || u->failed) return 0;
  // A value holds no line end. The reader drops blanks at the ends of a value
  // and one pair of quotes around it: quote such a value so it reads back.
  char line[1024];
  const char* v = value ? value : "";
  size_t n = std::strcspn(v, "\r\n");
  if (n > sizeof line - 3) n = sizeof line - 3;
  bool quote = n > 0 && (is_blank(v[0]) || is_blank(v[n - 1]) ||
                         (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]));
  size_t m = 0;
  if (quote) line[m++] = '"';
  std::memcpy(line + m, v, n);
  m += n;
  if (quote) line[m++] = '"';
  line[m] = 0;
  if (!WritePrivateProfileStringA(section, key, line, u->temp)) {
    u->failed = 1;
    set_failure_code(GetLastError());
  }
  return !u->failed;
}

void profile_update_abandon(ProfileUpdate* u) {
  if (!u) return;
  DeleteFileA(u->temp);
  if (u->lock != INVALID_HANDLE_VALUE) CloseHandle(u->lock);  // the lock goes with it
  std::free(u);
}

int profile_update_commit(ProfileUpdate* u) {
  if (!u) return 0;
  int ok = !u->failed;
  if (ok) {
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, u->temp);  // flush any cache
    HANDLE h = CreateFileA(u->temp, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ok = h != INVALID_HANDLE_VALUE;
    if (!ok) set_failure_code(GetLastError());
    if (ok) {
      ok = FlushFileBuffers(h) != 0;
      if (!ok) set_failure_code(GetLastError());
      CloseHandle(h);
    }
  }
  if (ok && !MoveFileExA(u->temp, u->path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = 0;
    set_failure_code(GetLastError());
  }
  profile_update_abandon(u);
  return ok ? 1 : 0;
}

int profile_default_file(char* out, int capacity) {
  if (capacity > 0) out[0] = 0;
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || n < 4) return 0;
  std::memcpy(exe + n - 4, ".ini", 5);
  if (static_cast<int>(n) >= capacity) return 0;
  std::memcpy(out, exe, n + 1);
  return 1;
}

int platform_module_path(char* out, int capacity) {
  if (capacity <= 0) return 0;
  DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(capacity));
  if (n == 0 || n >= static_cast<DWORD>(capacity)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}
