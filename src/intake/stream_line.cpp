#include "intake/stream_line.h"

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "platform/debug_output.h"

namespace {

inline bool is_blank(unsigned char c) { return c >= 0x01 && c <= 0x20; }

inline char* skip_blanks(char* p) {
  while (is_blank(static_cast<unsigned char>(*p))) p++;
  return p;
}

inline bool flag_on(const std::atomic<int32_t>& f) { return f.load(std::memory_order_relaxed) != 0; }

// Byte classes, one bit each, for the scans' fast steps.
enum : uint8_t {
  OUTSIDE_STOP = 1,  // ends a run outside strings: NUL " [ ] { } , :
  STRING_STOP = 2,   // ends a run inside a string: NUL " backslash
  TEXT_PLAIN = 4,    // a text byte that is itself the unit: 0x20..0x7F but
                     // for backslash & " and the filter triggers R Q # @ h
};

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0x20; c < 0x80; c++) of[c] = TEXT_PLAIN;
    const char plain_not[] = "\\&\"RQ#@h";
    for (const char* q = plain_not; *q; q++) of[static_cast<unsigned char>(*q)] = 0;
    const char outside[] = "\"[]{},:";
    for (const char* q = outside; *q; q++) of[static_cast<unsigned char>(*q)] |= OUTSIDE_STOP;
    of[0] |= OUTSIDE_STOP | STRING_STOP;
    of[static_cast<unsigned char>('"')] |= STRING_STOP;
    of[static_cast<unsigned char>('\\')] |= STRING_STOP;
  }
};
constexpr ByteClasses byte_classes;

inline bool byte_is(const char* p, uint8_t cls) {
  return (byte_classes.of[static_cast<unsigned char>(*p)] & cls) != 0;
}

// The entity at p (its first byte is "&"): the unit it stands for and its
// length, or 0.
inline int entity_at(const char* p, char16_t* unit) {
  switch (p[1]) {
    case 'n':
      if (p[2] == 'b' && p[3] == 's' && p[4] == 'p' && p[5] == ';') { *unit = u' '; return 6; }
      return 0;
    case 'l':
      if (p[2] == 't' && p[3] == ';') { *unit = u'<'; return 4; }
      return 0;
    case 'g':
      if (p[2] == 't' && p[3] == ';') { *unit = u'>'; return 4; }
      return 0;
    case 'a':
      if (p[2] == 'm' && p[3] == 'p' && p[4] == ';') { *unit = u'&'; return 5; }
      return 0;
    case 'q':
      if (p[2] == 'u' && p[3] == 'o' && p[4] == 't' && p[5] == ';') { *unit = u'"'; return 6; }
      return 0;
    default: return 0;
  }
}

// "ttp:" or "ttps:" at p.
inline bool url_rest(const char* p) {
  return p[0] == 't' && p[1] == 't' && p[2] == 'p' && (p[3] == ':' || (p[3] == 's' && p[4] == ':'));
}

}  // namespace

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

char* json_match_key(const char* key, char* p) {
  p = skip_blanks(p);
  bool quoted = false;
  if (*p == '"') {
    quoted = true;
    p++;
  }
  for (const char* k = key; *k; k++, p++) {
    if (*p != *k) return nullptr;
  }
  if (quoted) {
    if (*p != '"') return nullptr;
    p++;
  }
  p = skip_blanks(p);
  if (*p != ':') return nullptr;
  return p + 1;
}

int json_skip_value(char** cursor) {
  char* p = *cursor;
  int depth = 0;
  for (;;) {
    // Outside a string: step over everything but the bytes that count.
    while (!byte_is(p, OUTSIDE_STOP)) p++;
    switch (*p) {
      case 0: return 0;
      case '"':
        p++;
        for (;;) {
          while (!byte_is(p, STRING_STOP)) p++;
          if (*p == '"') break;
          if (*p == 0) return 0;
          // A backslash: the byte after it is skipped, unless the line ends.
          if (p[1] == 0) return 0;
          p += 2;
        }
        break;
      case '[':
      case '{': depth++; break;
      case ']':
      case '}':
        if (depth == 0) return 0;
        depth--;
        break;
      default:  // ',' or ':'
        if (depth == 0) {
          *cursor = p;
          return 1;
        }
        break;
    }
    p++;
  }
}

namespace {

// The end of the value at p: the "," or ":" at depth 0 after it, or the "}"
// that closes the object around it (the value is the object's last member).
// Null when the line ends first or a "]" closes at depth 0.
char* value_end(char* p) {
  char* end = p;
  if (json_skip_value(&end)) return end;
  // json_skip_value stopped without moving: find where, with its own rules.
  int depth = 0;
  for (;;) {
    while (!byte_is(p, OUTSIDE_STOP)) p++;
    switch (*p) {
      case 0: return nullptr;
      case '"':
        p++;
        for (;;) {
          while (!byte_is(p, STRING_STOP)) p++;
          if (*p == '"') break;
          if (*p == 0 || p[1] == 0) return nullptr;
          p += 2;
        }
        break;
      case '[':
      case '{': depth++; break;
      case ']':
      case '}':
        if (depth == 0) return *p == '}' ? p : nullptr;
        depth--;
        break;
      default: break;  // ',' or ':' inside brackets
    }
    p++;
  }
}

// A well-formed UTF-8 sequence of two to four bytes at p (its first byte is
// 0x80 or above): its length, with the code point in *cp; 0 for anything
// else (a stray continuation byte, an overlong form, a surrogate, a value
// past U+10FFFF, a sequence cut short).
inline int utf8_sequence(const unsigned char* p, uint32_t* cp) {
  const unsigned c = p[0];
  auto cont = [](unsigned b) { return (b & 0xC0u) == 0x80u; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(p[1])) return 0;
    *cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
    *cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
    *cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return 4;
  }
  return 0;
}

}  // namespace

char* json_find_key(const char* key, char* line) {
  char* p = line;
  while (is_blank(static_cast<unsigned char>(*p)) || *p == '{') p++;
  for (;;) {
    char* found = json_match_key(key, p);
    if (found) return found;
    if (!json_skip_value(&p) || *p != ':') return nullptr;
    p++;
    if (!json_skip_value(&p) || *p != ',') return nullptr;
    p++;
  }
}

void ingest_stream_line(char* line) {
  TweetSlot* slot = reserve_slot();
  if (!slot) {
    // The ring is full: drop the line.
    platform_debug_output("line buffer over\n");
    return;
  }
  char* p = json_find_key("text", line);
  if (!p) return;
  char* end = value_end(p);
  if (!end) return;
  *end = 0;

  p = skip_blanks(p);
  bool quoted = false;
  if (*p == '"') {
    quoted = true;
    p++;
  }

  const DisplayState& ds = display_state;
  char16_t* out = slot->text;
  const int limit = TWEET_TEXT_UNITS - 1;
  int n = 0;
  while (n < limit) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (byte_classes.of[c] & TEXT_PLAIN) {
      out[n++] = static_cast<char16_t>(c);
      p++;
      continue;
    }
    if (c == 0) break;
    if (c == '\\') {
      if (p[1] == 'u') {
        int present = 0;
        while (present < 4 && p[2 + present]) present++;
        if (present == 0) break;  // "\u" ends the value: the text ends
        unsigned unit = 0;
        for (int i = 0; i < present; i++)
          unit |= static_cast<unsigned>(hex_digit_value(static_cast<unsigned char>(p[2 + i]))) << (12 - 4 * i);
        out[n++] = static_cast<char16_t>(unit);
        if (present < 4) break;  // cut short: the text ends
        p += 6;
        continue;
      }
      if (p[1] == 0) break;  // a lone "\" at the end: the text ends
      out[n++] = u' ';
      p += 2;
      continue;
    }
    if (c == '&') {
      char16_t unit = u'&';
      int length = entity_at(p, &unit);
      out[n++] = unit;
      p += length ? length : 1;
      continue;
    }
    if (c >= 0x80) {
      // Raw UTF-8: a well-formed sequence is its character (two units past
      // the basic plane, and only when both fit); every other byte is a space.
      uint32_t cp = 0;
      const int length = utf8_sequence(reinterpret_cast<const unsigned char*>(p), &cp);
      if (length == 0) {
        out[n++] = u' ';
        p++;
      } else if (cp < 0x10000) {
        out[n++] = static_cast<char16_t>(cp);
        p += length;
      } else {
        if (n + 2 > limit) break;
        cp -= 0x10000;
        out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        p += length;
      }
      continue;
    }
    if (c < 0x20) {
      out[n++] = u' ';
      p++;
      continue;
    }
    if (c == '"') {
      if (quoted) break;
      out[n++] = u'"';
      p++;
      continue;
    }
    if ((c == 'R' || c == 'Q') && p[1] == 'T' && p[2] == ' ' && flag_on(ds.hide_rtweet)) {
      // A retweet or quote tail: keep what comes before it.
      if (n == 0) return;
      if (out[n - 1] == u' ') n--;
      break;
    }
    bool token = false;
    if (c == '#' && p[1] != ' ' && flag_on(ds.hide_hashtag)) token = true;
    else if (c == '@' && p[1] != ' ' && flag_on(ds.hide_userid)) token = true;
    else if (c == 'h' && url_rest(p + 1) && flag_on(ds.hide_url))
      token = true;
    if (token) {
      while (*p && *p != ' ') p++;
      if (n > 0 && out[n - 1] == u' ') {
        n--;  // the space after the token separates the neighbours
      } else if (*p == ' ') {
        p++;
      }
      continue;
    }
    out[n++] = static_cast<char16_t>(c);
    p++;
  }
  if (n == 0) return;
  publish_slot(n);
}
