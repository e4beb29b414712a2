/*
 * Opens an address through the shell, whose answers above 32 mean success.
 */
#include "platform/browser.h"

#include <windows.h>
#include <shellapi.h>

int platform_open_browser(const char* url) {
  HINSTANCE r = ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOW);
  return reinterpret_cast<INT_PTR>(r) > 32;
}
