/*
 * Turns UTF-16, UTF-8 or a single code point into folded code points through base/unicode.h, with
 * a shortcut for one ASCII character.
 */
#include "moderation/fold.h"

#include "base/unicode.h"

uint32_t fold_code_point(uint32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  uint32_t out[32];
  return unicode_nfkc_fold(&cp, 1, out, 32) == 1 ? out[0] : cp;
}

int fold_utf16(const char16_t* text, int length, uint32_t* out, int capacity) {
  int n = 0;
  for (int i = 0; i < length; i++) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      i++;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (!unicode_nfkc_append(cp, 1, out, capacity, &n)) break;
  }
  // Composition comes last because a mark may be appended later than its letter.
  return unicode_compose(out, n);
}

int fold_utf8(const char* text, int length, uint32_t* out, int capacity) {
  return unicode_nfkc_fold_utf8(text, length, out, capacity);
}
