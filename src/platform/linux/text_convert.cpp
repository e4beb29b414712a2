/*
 * Passes each conversion straight to the shared UTF-8 and UTF-16 routines, so capacity rules and
 * results are theirs, and both outward conversions give the same bytes.
 */
#include "platform/text_convert.h"

#include "base/utf.h"

// The narrow character set on Linux is UTF-8.
int platform_narrow_to_utf16(const char* text, char16_t* out, int capacity) {
  return utf8_to_utf16(text, out, capacity);
}

int platform_utf16_to_utf8(const char16_t* text, char* out, int capacity) {
  return utf16_to_utf8(text, out, capacity);
}

int platform_utf16_to_narrow(const char16_t* text, char* out, int capacity) {
  return utf16_to_utf8(text, out, capacity);
}
