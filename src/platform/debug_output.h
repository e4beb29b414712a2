#pragma once
// Debug output service: one text to the debugger channel (standard error on
// Linux, OutputDebugStringA on Windows). Never shown to the user.
void platform_debug_output(const char* text);
