/*
 * Checks JSON text and reads members out of it without building a tree. json_is_valid moves a Scan
 * cursor over a text of known length and writes nothing. The readers take NUL-terminated text
 * instead, find a member through json_member and interpret the bytes there; they do not test the
 * whole text, so json_is_valid has to run first where that matters. Strings go through
 * decode_into, either over their own bytes or into a caller's buffer. The in-place form alters the
 * text, so other members must be looked up before it.
 */
#include "sources/json_text.h"

#include <cstdint>
#include <cstring>

#include "intake/stream_line.h"
#include "base/utf.h"

namespace {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Scan {
  const char* p;
  const char* end;
};

void skip_blanks(Scan* s) {
  while (s->p < s->end && blank(*s->p)) s->p++;
}

// The length test comes before memcmp, so a text that ends inside the word is refused without
// reading past end. What follows the word is not looked at: in "truex" the x is left for the
// caller to refuse.
bool literal(Scan* s, const char* word) {
  size_t n = strlen(word);
  if (static_cast<size_t>(s->end - s->p) < n || memcmp(s->p, word, n) != 0) return false;
  s->p += n;
  return true;
}

bool hex4(const char* p) {
  for (int i = 0; i < 4; i++) {
    char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool string_at(Scan* s) {
  s->p++;  // the quote
  while (s->p < s->end) {
    unsigned char c = static_cast<unsigned char>(*s->p);
    if (c == '"') {
      s->p++;
      return true;
    }
    // Raw control bytes, NUL among them, are refused inside a string; they have to come as
    // escapes.
    if (c < 0x20) return false;
    if (c == '\\') {
      if (s->end - s->p < 2) return false;
      char e = s->p[1];
      if (e == 'u') {
        if (s->end - s->p < 6 || !hex4(s->p + 2)) return false;
        s->p += 6;
        continue;
      }
      // strchr also matches the terminator of its list, so a zero byte needs its own test.
      if (!strchr("\"\\/bfnrt", e) || e == 0) return false;
      s->p += 2;
      continue;
    }
    s->p++;
  }
  return false;
}

bool digits(Scan* s) {
  const char* start = s->p;
  while (s->p < s->end && *s->p >= '0' && *s->p <= '9') s->p++;
  return s->p > start;
}

// Needs at least one byte at p. A leading zero ends the integer part, so 01 leaves the 1 behind
// and the caller refuses it.
bool number_at(Scan* s) {
  if (*s->p == '-') s->p++;
  if (s->p >= s->end) return false;
  if (*s->p == '0') {
    s->p++;
  } else if (!digits(s)) {
    return false;
  }
  if (s->p < s->end && *s->p == '.') {
    s->p++;
    if (!digits(s)) return false;
  }
  if (s->p < s->end && (*s->p == 'e' || *s->p == 'E')) {
    s->p++;
    if (s->p < s->end && (*s->p == '+' || *s->p == '-')) s->p++;
    if (!digits(s)) return false;
  }
  return true;
}

enum { MAX_DEPTH = 256 };

// Iterative, with the open brackets as bits: 1 for an object.
bool value_at(Scan* s) {
  // Bit depth - 1 describes the innermost open bracket; with 10 open it is bit 1 of byte 1.
  uint8_t kinds[MAX_DEPTH / 8] = {};
  int depth = 0;
  for (;;) {
    skip_blanks(s);
    if (s->p >= s->end) return false;
    char c = *s->p;
    bool opened = false;
    if (c == '{' || c == '[') {
      if (depth >= MAX_DEPTH) return false;
      // Both branches write the bit, since an earlier bracket at this depth may have left its own:
      // in [{},[1]] the object sets bit 1 and the inner array must clear it.
      if (c == '{') kinds[depth / 8] |= static_cast<uint8_t>(1u << (depth % 8));
      else kinds[depth / 8] &= static_cast<uint8_t>(~(1u << (depth % 8)));
      depth++;
      s->p++;
      skip_blanks(s);
      if (s->p < s->end && (*s->p == '}' || *s->p == ']')) {
        bool object = kinds[(depth - 1) / 8] & (1u << ((depth - 1) % 8));
        if (*s->p != (object ? '}' : ']')) return false;
        s->p++;
        depth--;
      } else {
        opened = true;
      }
    } else if (c == '"') {
      if (!string_at(s)) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number_at(s)) return false;
    } else if (!literal(s, "true") && !literal(s, "false") && !literal(s, "null")) {
      return false;
    }
    if (opened) {
      // The first member or element of the new bracket.
      if (kinds[(depth - 1) / 8] & (1u << ((depth - 1) % 8))) {
        if (s->p >= s->end || *s->p != '"' || !string_at(s)) return false;
        skip_blanks(s);
        if (s->p >= s->end || *s->p != ':') return false;
        s->p++;
      }
      continue;
    }
    // After a value: a comma, a closing bracket, or the end.
    for (;;) {
      skip_blanks(s);
      // Bytes after the outermost value are left to json_is_valid.
      if (depth == 0) return true;
      if (s->p >= s->end) return false;
      bool object = kinds[(depth - 1) / 8] & (1u << ((depth - 1) % 8));
      if (*s->p == ',') {
        s->p++;
        if (object) {
          skip_blanks(s);
          if (s->p >= s->end || *s->p != '"' || !string_at(s)) return false;
          skip_blanks(s);
          if (s->p >= s->end || *s->p != ':') return false;
          s->p++;
        }
        // Back to the outer loop, which demands a value: [1,] fails there on the bracket.
        break;
      }
      if (*s->p != (object ? '}' : ']')) return false;
      s->p++;
      depth--;
    }
  }
}

uint32_t read_hex4(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 4) | static_cast<uint32_t>(hex_digit_value(static_cast<unsigned char>(p[i])));
  return v;
}

}  // namespace

int json_is_valid(const char* text, int length) {
  Scan s = {text, text + length};
  if (!value_at(&s)) return 0;
  skip_blanks(&s);
  return s.p == s.end;
}

char* json_member(char* object, const char* key) {
  while (blank(*object)) object++;
  if (*object != '{') return nullptr;
  char* p = json_find_key(key, object);
  if (!p) return nullptr;
  while (blank(*p)) p++;
  return p;
}

int json_is_null(const char* value) { return value && !strncmp(value, "null", 4); }

namespace {

// Decodes the string body at in (just after its opening quote) into out, up
// to the closing quote or the text's end. out may be in itself: it never
// runs ahead. At most room bytes are written (room < 0: no bound); *whole
// says whether all of it fitted. Answers the bytes written.
int decode_into(const char* in, char* out, int room, int* whole) {
  int n = 0;
  *whole = 1;
  while (*in && *in != '"') {
    char unit[4];
    int len = 1;
    if (*in != '\\') {
      unit[0] = *in++;
    } else if (in[1] == 0) {
      break;
    } else if (in[1] == 'u' && hex4(in + 2)) {
      uint32_t cp = read_hex4(in + 2);
      in += 6;
      if (cp >= 0xD800 && cp < 0xDC00) {
        uint32_t low = 0;
        // Anything but a low half leaves in where it is, so the next escape is decoded on its own.
        // With D83D and DE00, cp becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (in[0] == '\\' && in[1] == 'u' && hex4(in + 2)) low = read_hex4(in + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          in += 6;
        } else {
          cp = 0xFFFD;
        }
      } else if (cp >= 0xDC00 && cp < 0xE000) {
        cp = 0xFFFD;
      }
      len = utf8_put(unit, cp);
    } else {
      char e = in[1];
      switch (e) {
        case 'n': unit[0] = '\n'; break;
        case 't': unit[0] = '\t'; break;
        case 'r': unit[0] = '\r'; break;
        case 'b': unit[0] = '\b'; break;
        case 'f': unit[0] = '\f'; break;
        default: unit[0] = e; break;  // " \ / and anything else as itself
      }
      in += 2;
    }
    // Tested before the copy, so a character that came from an escape is written whole or not at
    // all.
    if (room >= 0 && n + len > room) {
      *whole = 0;
      break;
    }
    memcpy(out + n, unit, static_cast<size_t>(len));
    n += len;
  }
  return n;
}

}  // namespace

char* json_decode_string(char* value) {
  if (!value || *value != '"') return nullptr;
  int whole;
  int n = decode_into(value + 1, value + 1, -1, &whole);
  value[1 + n] = 0;
  return value + 1;
}

// One byte of capacity is kept for the terminator. A string that does not fit leaves out empty,
// not shortened.
int json_copy_string(char* object, const char* key, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  char* v = json_member(object, key);
  if (!v || *v != '"') return 0;
  int whole;
  int n = decode_into(v + 1, out, capacity - 1, &whole);
  out[n] = 0;
  if (!whole) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int json_read_int(char* object, const char* key, int* value) {
  char* v = json_member(object, key);
  if (!v) return 0;
  const char* p = v;
  int negative = 0;
  if (*p == '-') {
    negative = 1;
    p++;
  }
  if (*p < '0' || *p > '9') return 0;
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    // Tested at each digit, so n stays far from the 64-bit limit however long the number is:
    // 2147483648 stops here and *value is left alone.
    if (n > 2147483647) return 0;
    p++;
  }
  *value = static_cast<int>(negative ? -n : n);
  return 1;
}
