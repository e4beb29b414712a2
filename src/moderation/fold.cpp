#include "moderation/fold.h"

namespace {

// U+FF61..U+FF9F: the half-width forms and their full-width kana.
const uint16_t half_width_kana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x3099, 0x309A,
};

// The kana that take the voiced mark: the next code point is the voiced one.
bool takes_voiced(uint32_t cp) {
  if (cp >= 0x30AB && cp <= 0x30C2) return (cp - 0x30AB) % 2 == 0;  // カ..チ
  if (cp >= 0x30C4 && cp <= 0x30C8) return (cp - 0x30C4) % 2 == 0;  // ツ テ ト
  if (cp >= 0x30CF && cp <= 0x30DD) return (cp - 0x30CF) % 3 == 0;  // ハ ヒ フ ヘ ホ
  if (cp >= 0x304B && cp <= 0x3062) return (cp - 0x304B) % 2 == 0;  // か..ち
  if (cp >= 0x3064 && cp <= 0x3068) return (cp - 0x3064) % 2 == 0;
  if (cp >= 0x306F && cp <= 0x307D) return (cp - 0x306F) % 3 == 0;
  return false;
}

bool takes_semi_voiced(uint32_t cp) {
  return (cp >= 0x30CF && cp <= 0x30DD && (cp - 0x30CF) % 3 == 0) ||
         (cp >= 0x306F && cp <= 0x307D && (cp - 0x306F) % 3 == 0);
}

// Folds cp onto the output, joining a sound mark with the kana before it.
inline void put(uint32_t cp, uint32_t* out, int capacity, int* n) {
  cp = fold_code_point(cp);
  if ((cp == 0x3099 || cp == 0x309A) && *n > 0) {
    uint32_t& prev = out[*n - 1];
    if (cp == 0x3099 && takes_voiced(prev)) {
      prev += 1;
      return;
    }
    if (cp == 0x3099 && prev == 0x30A6) {
      prev = 0x30F4;  // ヴ
      return;
    }
    if (cp == 0x309A && takes_semi_voiced(prev)) {
      prev += 2;
      return;
    }
  }
  if (*n < capacity) out[(*n)++] = cp;
}

}  // namespace

uint32_t fold_code_point(uint32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  else if (cp == 0x3000) cp = 0x20;
  else if (cp >= 0xFF61 && cp <= 0xFF9F) cp = half_width_kana[cp - 0xFF61];
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

int fold_utf16(const char16_t* text, int length, uint32_t* out, int capacity) {
  int n = 0;
  for (int i = 0; i < length; i++) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      i++;
    }
    put(cp, out, capacity, &n);
  }
  return n;
}

int fold_utf8(const char* text, int length, uint32_t* out, int capacity) {
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int i = 0;
  while (i < length) {
    uint32_t c = p[i];
    int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    if (i + len > length) len = 1;
    for (int k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) {
        len = 1;
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    if (len == 1 && c >= 0x80) cp = 0xFFFD;
    put(cp, out, capacity, &n);
    i += len;
  }
  return n;
}
