/*
 * Converts zero-terminated text between UTF-8 and UTF-16 into the caller's buffers, with helpers
 * that measure, copy and step through UTF-16. Both converters decode one whole code point, check
 * that it fits along with the final zero, and only then write it. No state is kept between calls.
 */
#include "base/utf.h"

#include <cstdint>

int utf8_to_utf16(const char* text, char16_t* out, int capacity) {
  if (capacity <= 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  int n = 0;
  while (*p) {
    uint32_t cp;
    int len;
    unsigned char c = p[0];
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { cp = 0xFFFD; len = 1; }
    int ok = 1;
    // The terminating zero is no continuation byte, so a sequence cut short by the end of the text
    // fails here before anything past the end is read.
    for (int i = 1; i < len && ok; i++) {
      if ((p[i] & 0xC0) != 0x80) ok = 0;
      else cp = (cp << 6) | (p[i] & 0x3F);
    }
    // A broken sequence gives up only its first byte; the byte that broke it is decoded afresh.
    if (!ok) { cp = 0xFFFD; len = 1; }
    else if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
             cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // len stays, so the whole sequence becomes one U+FFFD: C0 80 decodes to 0, which is below
      // 0x80, and both bytes are skipped.
      cp = 0xFFFD;
    }
    int need = cp >= 0x10000 ? 2 : 1;
    // With capacity 3 and n at 1, a pair would need 3 units against the 2 that the zero leaves, so
    // it is left out whole.
    if (n + need > capacity - 1) break;
    if (need == 2) {
      // U+1F600 leaves 0xF600 here: the upper bits 0x3D give D83D, the lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
    p += len;
  }
  out[n] = 0;
  return n;
}

// cp is not checked: a surrogate would come out as three bytes, so utf16_to_utf8 replaces lone
// ones before the call. No zero is added.
int utf8_put(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

int utf16_to_utf8(const char16_t* text, char* out, int capacity) {
  if (capacity <= 0) return 0;
  int n = 0;
  const char16_t* p = text ? text : u"";
  while (*p) {
    uint32_t cp = *p++;
    // cp was not the terminator, so *p can be read; a high surrogate at the end of the text meets
    // the zero and counts as unpaired.
    if (cp >= 0xD800 && cp <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*p++ - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    // Encoded aside first, because the length must be known before out is touched.
    char buf[4];
    const int len = utf8_put(buf, cp);
    if (n + len > capacity - 1) break;
    for (int i = 0; i < len; i++) out[n++] = buf[i];
  }
  out[n] = 0;
  return n;
}

int utf16_length(const char16_t* text, int capacity) {
  int n = 0;
  while (n < capacity && text[n]) n++;
  return n;
}

int utf16_copy(char16_t* out, int capacity, const char16_t* text) {
  if (capacity <= 0) return 0;
  int n = 0;
  if (text) {
    // The cut counts units, not characters: capacity 4 keeps three units.
    while (n < capacity - 1 && text[n]) {
      out[n] = text[n];
      n++;
    }
  }
  out[n] = 0;
  return n;
}

uint32_t utf16_next(const char16_t* text, int length, int* i) {
  uint32_t cp = text[*i];
  (*i)++;
  // The bound is tested before the second unit is read, so a high surrogate in the last place is
  // unpaired.
  if (cp >= 0xD800 && cp < 0xDC00 && *i < length && text[*i] >= 0xDC00 && text[*i] < 0xE000) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (text[*i] - 0xDC00u);
    (*i)++;
  } else if (cp >= 0xD800 && cp < 0xE000) {
    cp = 0xFFFD;  // a lone surrogate
  }
  return cp;
}
