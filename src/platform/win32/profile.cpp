#include "platform/profile.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The system's profile functions do the reading and writing. A rewrite goes
// to a copy beside the file, which is flushed and then moved over the file
// in one step, so the old file stays whole until the new one is.

namespace {

enum { PATH_BYTES = 4096 };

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

struct ProfileUpdate {
  char path[PATH_BYTES];
  char temp[PATH_BYTES + 32];
  int failed;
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
  ProfileUpdate* u = static_cast<ProfileUpdate*>(std::calloc(1, sizeof(ProfileUpdate)));
  if (!u) return nullptr;
  if (!full_name(path, u->path, sizeof u->path)) {
    std::free(u);
    return nullptr;
  }
  std::snprintf(u->temp, sizeof u->temp, "%s.%lu.tmp", u->path,
                static_cast<unsigned long>(GetCurrentProcessId()));
  DeleteFileA(u->temp);
  make_parent_folders(u->path);
  DWORD attributes = GetFileAttributesA(u->path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !CopyFileA(u->path, u->temp, FALSE))) {
    // The old file is there but cannot be copied: writing a new one would
    // lose whatever it holds.
    DeleteFileA(u->temp);
    std::free(u);
    return nullptr;
  }
  return u;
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
  if (!WritePrivateProfileStringA(section, key, line, u->temp)) u->failed = 1;
  return !u->failed;
}

void profile_update_abandon(ProfileUpdate* u) {
  if (!u) return;
  DeleteFileA(u->temp);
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
    if (ok) {
      ok = FlushFileBuffers(h) != 0;
      CloseHandle(h);
    }
  }
  ok = ok && MoveFileExA(u->temp, u->path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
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
