#include "intake/stream_line.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QM_SCAN_BLOCKS 1
#endif

#include "core/display_state.h"
#include "moderation/queue.h"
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

// hex_digit_value as a table.
struct HexValues {
  uint8_t of[256];
  constexpr HexValues() : of() {
    for (int c = '0'; c <= '9'; c++) of[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; c++) of[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; c++) of[c] = static_cast<uint8_t>(c - 'A' + 10);
  }
};
constexpr HexValues hex_values;

inline unsigned hex_at(const char* p) { return hex_values.of[static_cast<unsigned char>(*p)]; }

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

namespace {

enum ScanStop { SCAN_END = 0, SCAN_DELIMITER = 1, SCAN_CLOSE = 2 };

// How far a value is scanned a byte at a time before the blocks take over.
enum { SCAN_FIRST_BYTES = 32 };

// The scan's state between bytes: the depth of brackets and whether it is
// inside a string.
struct ScanState {
  int depth;
  bool in_string;
};

// The rules of json_skip_value, a byte at a time, from p up to `until` (or
// to a stop, whichever comes first; with Bounded false, to a stop). Answers
// the stop and leaves its byte in *stop, or answers -1 at the bound with
// *stop where the scan goes on (a backslash step may end one byte past the
// bound).
template <bool Bounded>
inline int scan_bytes(char* p, const char* until, ScanState* st, char** stop) {
  for (;;) {
    if (!st->in_string) {
      // Outside a string: step over everything but the bytes that count.
      while ((!Bounded || p < until) && !byte_is(p, OUTSIDE_STOP)) p++;
      if (Bounded && p >= until) {
        *stop = p;
        return -1;
      }
      switch (*p) {
        case 0: *stop = p; return SCAN_END;
        case '"': st->in_string = true; break;
        case '[':
        case '{': st->depth++; break;
        case ']':
        case '}':
          if (st->depth == 0) {
            *stop = p;
            return SCAN_CLOSE;
          }
          st->depth--;
          break;
        default:  // ',' or ':'
          if (st->depth == 0) {
            *stop = p;
            return SCAN_DELIMITER;
          }
          break;
      }
      p++;
    } else {
      while ((!Bounded || p < until) && !byte_is(p, STRING_STOP)) p++;
      if (Bounded && p >= until) {
        *stop = p;
        return -1;
      }
      if (*p == 0) {
        *stop = p;
        return SCAN_END;
      }
      if (*p == '"') {
        st->in_string = false;
        p++;
        continue;
      }
      // A backslash: the byte after it is skipped, unless the line ends.
      if (p[1] == 0) {
        *stop = p + 1;
        return SCAN_END;
      }
      p += 2;
    }
  }
}

#ifdef QM_SCAN_BLOCKS

// The bytes of one 64-byte block that the scan looks at, one bit a byte.
struct BlockBits {
  uint64_t quote, backslash, open, close, delimiter, nul;
};

inline uint64_t bits_of(__m128i eq, int chunk) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(eq))) << (16 * chunk);
}

// base is 64-byte aligned and holds the byte the scan stands on, which is
// at or before the line's NUL: the block lies in the same page as that
// byte, so reading all of it is safe, though it may reach past the line's
// buffer. The sanitizers are told so (the bytes past the NUL are never used).
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("address", "thread")))
#endif
inline void block_bits(const char* base, BlockBits* b) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), case_bit = _mm_set1_epi8(0x20),
                open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), comma = _mm_set1_epi8(','),
                colon = _mm_set1_epi8(':'), zero = _mm_setzero_si128();
  *b = BlockBits{0, 0, 0, 0, 0, 0};
#define QM_CHUNK(i)                                                                                    \
  {                                                                                                    \
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 16 * (i)));              \
    const __m128i folded = _mm_or_si128(v, case_bit); /* "[" -> "{", "]" -> "}" */                    \
    b->quote |= bits_of(_mm_cmpeq_epi8(v, quote), i);                                                  \
    b->backslash |= bits_of(_mm_cmpeq_epi8(v, backslash), i);                                          \
    b->open |= bits_of(_mm_cmpeq_epi8(folded, open), i);                                               \
    b->close |= bits_of(_mm_cmpeq_epi8(folded, close), i);                                             \
    b->delimiter |= bits_of(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, colon)), i);      \
    b->nul |= bits_of(_mm_cmpeq_epi8(v, zero), i);                                                     \
  }
  QM_CHUNK(0) QM_CHUNK(1) QM_CHUNK(2) QM_CHUNK(3)
#undef QM_CHUNK
}

// Bit i: the parity of the bits 0..i.
inline uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

inline int lowest_bit(uint64_t x) { return __builtin_ctzll(x); }

inline uint64_t above(uint64_t bit) { return ~((bit << 1) - 1); }  // the bits after `bit`

// One bit for each of the 16 bytes of v that is TEXT_PLAIN.
inline int plain_bytes(__m128i v) {
  // 0x20..0x7F are the bytes above 0x1F when read as signed.
  __m128i plain = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F));
  __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('R')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('Q')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('@')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('h')));
  return _mm_movemask_epi8(_mm_andnot_si128(special, plain));
}

#endif

// json_skip_value's scan from p, which is outside any string at depth 0:
// where it stops and why. The first bytes one at a time; from there, where
// SSE2 is at hand, the aligned blocks of 64 bytes, one at a time: the
// quotes that are not escaped give the strings, and only the brackets and
// delimiters outside them are walked. A block whose escapes could fall
// outside a string (where a backslash is an ordinary byte), or that holds
// the line's NUL, is scanned a byte at a time.
int scan_value(char* p, char** stop) {
  ScanState st{0, false};
#ifdef QM_SCAN_BLOCKS
  // Most values are short: the first bytes one at a time.
  int r = scan_bytes<true>(p, p + SCAN_FIRST_BYTES, &st, stop);
  if (r >= 0) return r;
  p = *stop;
  for (;;) {
    char* base = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(63));
    const uint64_t valid = ~0ull << (p - base);
    BlockBits b;
    block_bits(base, &b);
    if (b.nul & valid) return scan_bytes<false>(p, nullptr, &st, stop);
    // Escaped bytes, as if every backslash stood in a string.
    uint64_t escaped = 0;
    uint64_t escapers = 0;
    bool carry = false;
    for (uint64_t rest = b.backslash & valid; rest;) {
      const uint64_t bit = rest & (0 - rest);
      escapers |= bit;
      const uint64_t next = bit << 1;
      if (!next) carry = true;
      escaped |= next;
      rest &= ~(bit | next);
    }
    const uint64_t quotes = b.quote & valid & ~escaped;
    const uint64_t strings = prefix_xor(quotes) ^ (st.in_string ? ~0ull : 0);
    if (escapers & ~strings) {
      // A backslash outside a string: this block by the plain rules.
      r = scan_bytes<true>(p, base + 64, &st, stop);
      if (r >= 0) return r;
      p = *stop;
      continue;
    }
    const uint64_t outside = ~strings & valid;
    uint64_t opens = b.open & outside, closes = b.close & outside, delimiters = b.delimiter & outside;
    if (st.depth > 0 && !closes) {
      if (opens) st.depth += __builtin_popcountll(opens);
    } else {
      for (;;) {
        const uint64_t events = st.depth == 0 ? (opens | closes | delimiters) : (opens | closes);
        if (!events) break;
        const uint64_t bit = events & (0 - events);
        if (st.depth == 0 && (bit & delimiters)) {
          *stop = base + lowest_bit(bit);
          return SCAN_DELIMITER;
        }
        if (bit & opens) {
          st.depth++;
        } else if (st.depth == 0) {
          *stop = base + lowest_bit(bit);
          return SCAN_CLOSE;
        } else {
          st.depth--;
        }
        const uint64_t later = above(bit);
        opens &= later;
        closes &= later;
        delimiters &= later;
      }
    }
    st.in_string = (strings >> 63) != 0;
    // The byte after a backslash that ends the block is skipped, unless it
    // is the line's end.
    p = base + 64;
    if (carry) {
      if (*p == 0) {
        *stop = p;
        return SCAN_END;
      }
      p++;
    }
  }
#else
  return scan_bytes<false>(p, nullptr, &st, stop);
#endif
}

// The end of the value at p: the "," or ":" at depth 0 after it, or the "}"
// that closes the object around it (the value is the object's last member).
// Null when the line ends first or a "]" closes at depth 0.
char* value_end(char* p) {
  char* stop = nullptr;
  switch (scan_value(p, &stop)) {
    case SCAN_DELIMITER: return stop;
    case SCAN_CLOSE: return *stop == '}' ? stop : nullptr;
    default: return nullptr;
  }
}

}  // namespace

int json_skip_value(char** cursor) {
  char* stop = nullptr;
  if (scan_value(*cursor, &stop) != SCAN_DELIMITER) return 0;
  *cursor = stop;
  return 1;
}

namespace {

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

// The status's user.screen_name into the slot, or an empty author. Screen
// names are letters, digits and "_": the copy ends at the closing quote, at
// an escape or at the end of the line.
void copy_author(char* line, TweetSlot* slot) {
  slot->author[0] = 0;
  char* user = json_find_key("user", line);
  if (!user) return;
  user = skip_blanks(user);
  if (*user != '{') return;
  char* name = json_find_key("screen_name", user);
  if (!name) return;
  name = skip_blanks(name);
  if (*name != '"') return;
  name++;
  int n = 0;
  while (name[n] && name[n] != '"' && name[n] != '\\' && n < TWEET_AUTHOR_BYTES - 1) n++;
  set_slot_author(slot, name, n);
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

namespace {

void ingest_into_ring(char* line) {
  TweetSlot* slot = reserve_slot();
  if (!slot) {
    // The ring is full: drop the line.
    platform_debug_output("line buffer over\n");
    return;
  }
  // The author first: terminating the text below would hide what follows it.
  copy_author(line, slot);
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
#ifdef QM_SCAN_BLOCKS
      // Eight plain bytes (all inside the value) become eight units at once.
      if (end - p >= 8 && limit - n >= 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        if (plain_bytes(v) == 0xFF) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
          n += 8;
          p += 8;
          continue;
        }
      }
#endif
      out[n++] = static_cast<char16_t>(c);
      p++;
      continue;
    }
    if (c == 0) break;
    if (c == '\\') {
      if (p[1] == 'u') {
        if (p[2] && p[3] && p[4] && p[5]) {
          out[n++] = static_cast<char16_t>((hex_at(p + 2) << 12) | (hex_at(p + 3) << 8) | (hex_at(p + 4) << 4) |
                                           hex_at(p + 5));
          p += 6;
          continue;
        }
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
  // The moderation rules and queue: a post they hide never reaches the
  // screen, one that waits is published by the pump.
  if (!moderation_admit(slot, n, now_ms())) return;
  publish_slot(n);
}

}  // namespace

void ingest_stream_line(char* line) {
  ring_producer_take();
  ingest_into_ring(line);
  ring_producer_give();
}
