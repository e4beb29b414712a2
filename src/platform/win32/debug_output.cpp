/*
 * Passes text unchanged to an attached debugger through OutputDebugStringA.
 */
#include "platform/debug_output.h"

#include <windows.h>

void platform_debug_output(const char* text) { OutputDebugStringA(text); }
