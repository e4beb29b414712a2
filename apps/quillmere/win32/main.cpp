// The program's entry on Windows:
//   quillmere.exe [--config FILE]
// The GUI entry point hands the Win32 front end to the shell, which runs
// start-up, the message loop and shut-down. The command line is read in
// UTF-16 (GetCommandLineW): the narrow argv of the run-time library turns
// every character outside the ANSI code page into "?".
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

#include "platform/text_convert.h"
#include "quillmere/win32/win32_front_end.h"
#include "settings/config.h"
#include "shell/frame_timing.h"
#include "shell/overlay.h"
#include "shell/resources.h"

namespace {

// A settings file named on the command line, in the narrow form that the
// profile functions take. Answers 0 when the name cannot be written in the
// ANSI code page.
int use_config_file(const wchar_t* path) {
  static char narrow[CONFIG_PATH_BYTES];
  const char16_t* wide = reinterpret_cast<const char16_t*>(path);
  platform_utf16_to_narrow(wide, narrow, CONFIG_PATH_BYTES);
  char16_t back[CONFIG_PATH_BYTES];
  platform_narrow_to_utf16(narrow, back, CONFIG_PATH_BYTES);
  if (wcscmp(reinterpret_cast<const wchar_t*>(back), path) != 0) return 0;
  set_config_file_override(narrow);
  return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int ok = 1;
  for (int i = 1; argv && i < argc && ok; i++) {
    if (wcscmp(argv[i], L"--config") == 0 && i + 1 < argc)
      ok = use_config_file(argv[++i]);
    else if (wcsncmp(argv[i], L"--config=", 9) == 0)
      ok = use_config_file(argv[i] + 9);
    // Anything else (a file dropped on the program, say) is left alone.
  }
  if (argv) LocalFree(argv);
  if (!ok) {
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(kUnusableConfigPath),
                reinterpret_cast<const wchar_t*>(kProgramCaption), MB_OK | MB_ICONERROR);
    return 0;
  }
  win32_front_end_start(reinterpret_cast<uintptr_t>(instance));
  // QUILLMERE_FRAME_TIMES=FILE and QUILLMERE_ARRIVAL_TIMES=FILE: the start
  // and length of every timer frame, and each entry's wait for its first
  // present, written to FILE at exit (for load measurements).
  frame_timing_start(getenv("QUILLMERE_FRAME_TIMES"));
  arrival_timing_start(getenv("QUILLMERE_ARRIVAL_TIMES"));
  const int result = run_application(win32_shell_platform(), show);
  frame_timing_finish();
  // A settings file that could not be used at start, or saved at the end:
  // the user is told which and why (the exit code stays as it is).
  if ((!result || settings_save_failed()) && config_failure()[0]) {
    static char16_t text[CONFIG_PATH_BYTES + 256];
    static char16_t reason[CONFIG_PATH_BYTES + 200];
    platform_narrow_to_utf16(config_failure(), reason, CONFIG_PATH_BYTES + 200);
    const char16_t* head = result ? kSettingsNotSaved : kSettingsUnusable;
    size_t n = 0;
    for (const char16_t* p = head; *p && n < CONFIG_PATH_BYTES; p++) text[n++] = *p;
    text[n++] = u'\n';
    for (const char16_t* p = reason; *p && n + 1 < sizeof text / sizeof text[0]; p++) text[n++] = *p;
    text[n] = 0;
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text), reinterpret_cast<const wchar_t*>(kProgramCaption),
                MB_OK | MB_ICONWARNING);
  }
  return result;
}
