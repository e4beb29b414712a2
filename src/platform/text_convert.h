#pragma once
// Text conversion service.
//   narrow  : the system's narrow code page (UTF-8 on Linux, the ANSI code
//             page on Windows): the texts of Config and the settings file
//   UTF-16  : everything that is drawn or typed
//   UTF-8   : the wire
// Both functions write at most `capacity` units including the terminating
// zero, always terminate when capacity > 0, and answer the number of units
// written without the zero. Input that does not fit is cut at a character
// boundary.
#include <cstddef>

int platform_narrow_to_utf16(const char* text, char16_t* out, int capacity);
int platform_utf16_to_utf8(const char16_t* text, char* out, int capacity);
int platform_utf16_to_narrow(const char16_t* text, char* out, int capacity);
