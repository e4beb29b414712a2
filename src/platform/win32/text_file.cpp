/*
 * Reads whole files into memory, replaces or appends to files, and names the log folder beside the
 * executable. Both writers create missing parent folders first and share one loop for partial
 * writes. A replacement goes to a neighbouring ".new" file that is then moved over the target, so
 * a failed write leaves the old content in place. A buffer from a successful read belongs to the
 * caller, who returns it through platform_file_free.
 */
#include "platform/text_file.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum { MAX_TEXT_FILE_BYTES = 64 << 20 };

void make_parents(const char* path) {
  char dir[MAX_PATH * 2];
  std::snprintf(dir, sizeof dir, "%s", path);
  for (char* p = dir + 1; *p; p++) {
    if (*p != '\\' && *p != '/') continue;
    // The separator of a drive root is passed over: "C:\a\b.txt" creates only "C:\a". The last
    // component has no separator after it and is left for the caller to create as a file.
    if (p[-1] == ':') continue;
    const char c = *p;
    *p = 0;
    // The result is ignored because the folder usually exists already; a real failure shows when
    // the caller opens its file.
    CreateDirectoryA(dir, nullptr);
    *p = c;
  }
}

int write_all(HANDLE h, const char* data, int length) {
  while (length > 0) {
    DWORD n = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(length), &n, nullptr) || n == 0) return 0;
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
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Lets the caller tell a file that does not exist yet from one that cannot be opened.
    if (missing) *missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    return 0;
  }
  LARGE_INTEGER size;
  // Pipes and devices are refused because they have no size to allocate by. The size limit also
  // makes the cast to int below lossless.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || size.QuadPart > MAX_TEXT_FILE_BYTES) {
    CloseHandle(h);
    return 0;
  }
  const int total = static_cast<int>(size.QuadPart);
  // The extra byte holds a terminator, so an empty file still gives a valid empty string with
  // length 0.
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(total) + 1));
  if (!buffer) {
    CloseHandle(h);
    return 0;
  }
  int got = 0;
  while (got < total) {
    DWORD n = 0;
    if (!ReadFile(h, buffer + got, static_cast<DWORD>(total - got), &n, nullptr) || n == 0) break;
    got += static_cast<int>(n);
  }
  CloseHandle(h);
  buffer[got] = 0;
  *data = buffer;
  *length = got;
  return 1;
}

void platform_file_free(char* data) { std::free(data); }

int platform_file_replace(const char* path, const char* data, int length) {
  char tmp[MAX_PATH * 2];
  if (std::snprintf(tmp, sizeof tmp, "%s.new", path) >= static_cast<int>(sizeof tmp)) return 0;
  make_parents(path);
  HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int ok = write_all(h, data, length);
  // The data must reach the disk before the move gives it the final name.
  ok = ok && FlushFileBuffers(h);
  // CloseHandle stands first so that it runs after a failed write too. The handle shares nothing,
  // so it must be closed before the file can be moved or deleted.
  ok = CloseHandle(h) && ok;
  ok = ok && MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    DeleteFileA(tmp);
    return 0;
  }
  return 1;
}

int platform_file_append(const char* path, const char* data, int length) {
  make_parents(path);
  // With append access alone, the system puts each write at the current end of the file, also when
  // another handle has made it longer.
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int ok = write_all(h, data, length);
  ok = CloseHandle(h) && ok;
  return ok;
}

int platform_log_folder(char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  char exe[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  // A result equal to the buffer size means the path was cut.
  if (n == 0 || n >= sizeof exe) return 0;
  char* slash = std::strrchr(exe, '\\');
  if (!slash) return 0;
  *slash = 0;
  const int w = std::snprintf(out, static_cast<size_t>(capacity), "%s\\log", exe);
  if (w < 0 || w >= capacity) {
    out[0] = 0;
    return 0;
  }
  return 1;
}
