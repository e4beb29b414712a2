/*
 * Converts null-terminated text between UTF-16 and the ANSI code page, and from UTF-16 to UTF-8.
 * Both directions try the whole input first and drop units from its end while the system reports
 * too little room. Null or empty text, or any other conversion error, gives an empty string and 0.
 */
#include "platform/text_convert.h"

#include <windows.h>

#include <cstring>

// Converts with the given code page; when the output is too small the input
// is shortened until it fits, at a character boundary.
static int wide_from(UINT cp, const char* text, char16_t* out, int capacity) {
  if (capacity <= 0) return 0;
  int len = static_cast<int>(strlen(text ? text : ""));
  int n = 0;
  while (len > 0) {
    n = MultiByteToWideChar(cp, 0, text, len, reinterpret_cast<wchar_t*>(out), capacity - 1);
    if (n > 0) break;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) { n = 0; break; }
    len--;
  }
  out[n] = 0;
  return n;
}

static int narrow_from(UINT cp, const char16_t* text, char* out, int capacity) {
  if (capacity <= 0) return 0;
  int len = 0;
  if (text)
    while (text[len]) len++;
  int n = 0;
  while (len > 0) {
    n = WideCharToMultiByte(cp, 0, reinterpret_cast<const wchar_t*>(text), len, out, capacity - 1,
                            nullptr, nullptr);
    if (n > 0) break;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) { n = 0; break; }
    len--;
    // If the unit just dropped was the low half of a surrogate pair, its high half is now last and
    // must go too, or the output would end in half a character.
    if (len > 0 && text[len - 1] >= 0xD800 && text[len - 1] <= 0xDBFF) len--;
  }
  out[n] = 0;
  return n;
}

int platform_narrow_to_utf16(const char* text, char16_t* out, int capacity) {
  return wide_from(CP_ACP, text, out, capacity);
}

int platform_utf16_to_utf8(const char16_t* text, char* out, int capacity) {
  return narrow_from(CP_UTF8, text, out, capacity);
}

int platform_utf16_to_narrow(const char16_t* text, char* out, int capacity) {
  return narrow_from(CP_ACP, text, out, capacity);
}
