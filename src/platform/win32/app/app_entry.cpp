// The program's entry on Windows: the GUI entry point hands the Win32 front
// end to the shell, which runs start-up, the message loop and shut-down.
#include <windows.h>

#include "platform/win32/app/win32_front_end.h"
#include "shell/overlay.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  win32_front_end_start(reinterpret_cast<uintptr_t>(instance));
  return run_application(win32_shell_platform(), show);
}
