#include "platform/process_stats.h"

#include <windows.h>
#include <tlhelp32.h>

int platform_open_handle_count() {
  DWORD n = 0;
  // A running process always holds some handles: a count of 0 means the
  // system does not keep the figure (Wine answers 0), so it is not known.
  if (!GetProcessHandleCount(GetCurrentProcess(), &n) || n == 0) return -1;
  return static_cast<int>(n);
}

int platform_thread_count() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  DWORD self = GetCurrentProcessId();
  THREADENTRY32 e;
  e.dwSize = sizeof e;
  int n = 0;
  if (Thread32First(snap, &e)) {
    do {
      if (e.th32OwnerProcessID == self) n++;
      e.dwSize = sizeof e;
    } while (Thread32Next(snap, &e));
  }
  CloseHandle(snap);
  return n;
}
