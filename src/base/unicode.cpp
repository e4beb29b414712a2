/*
 * Normalises text to NFKC, with or without case folding, and counts grapheme clusters. Code
 * points, decoded from UTF-8 where needed, are decomposed one at a time into the caller's buffer,
 * which keeps its marks in canonical order as it grows; one composing pass over the whole buffer
 * then shortens it in place. Composition has to come last, since a later mark can still move in
 * front of earlier ones. Cluster counting uses the same decoder but feeds a small cursor that
 * remembers just enough of the preceding text to decide each break.
 */
#include "base/unicode.h"

#include <cstddef>

#include "base/unicode_tables.h"

namespace {

using namespace unicode_tables;

// Hangul needs no tables: 19 * 21 * 28 = 11172 syllables lie in order of lead, vowel and tail.
// kJamoT is one below the first tail consonant, so tail index 0 means no tail.
const uint32_t kHangulBase = 0xAC00, kHangulCount = 11172;
const uint32_t kJamoL = 0x1100, kJamoV = 0x1161, kJamoT = 0x11A7;
const uint32_t kJamoLCount = 19, kJamoVCount = 21, kJamoTCount = 28;

// The index of key in the sorted keys, or -1.
template <class T>
int find_key(const T* keys, int count, T key) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) >> 1;
    if (keys[mid] < key) lo = mid + 1;
    else if (keys[mid] > key) hi = mid - 1;
    else return mid;
  }
  return -1;
}

// The value of the run holding cp in ranges of {first, last, value}, or 0.
template <size_t N>
uint32_t range_value(const uint32_t (&ranges)[N][3], uint32_t cp) {
  // The runs must be sorted and must not overlap; both ends belong to the run.
  int lo = 0, hi = static_cast<int>(N) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) >> 1;
    if (ranges[mid][1] < cp) lo = mid + 1;
    else if (ranges[mid][0] > cp) hi = mid - 1;
    else return ranges[mid][2];
  }
  return 0;
}

// A mapping ends where the next one starts, so starts needs one entry more than keys. On a miss,
// length is left untouched.
template <size_t K, size_t S, size_t P>
const uint32_t* mapping(const uint32_t (&keys)[K], const uint16_t (&starts)[S], const uint32_t (&pool)[P],
                        uint32_t cp, int* length) {
  int i = find_key(keys, static_cast<int>(K), cp);
  if (i < 0) return nullptr;
  *length = starts[i + 1] - starts[i];
  return pool + starts[i];
}

// Answers 0 when the pair has no composite. U+1112 + U+1161 gives 0xAC00 + (18 * 21 + 0) * 28 =
// U+D558; adding U+11AB, tail index 4, gives U+D55C.
uint32_t compose_pair(uint32_t a, uint32_t b) {
  if (a >= kJamoL && a < kJamoL + kJamoLCount && b >= kJamoV && b < kJamoV + kJamoVCount)
    return kHangulBase + ((a - kJamoL) * kJamoVCount + (b - kJamoV)) * kJamoTCount;
  if (a >= kHangulBase && a < kHangulBase + kHangulCount && (a - kHangulBase) % kJamoTCount == 0 && b > kJamoT &&
      b < kJamoT + kJamoTCount)
    return a + (b - kJamoT);
  // Both halves must fit in 21 bits, or b would spill into a's part of the 64-bit key.
  if (a > 0x1FFFFF || b > 0x1FFFFF) return 0;
  int i = find_key(kCompositionKeys, static_cast<int>(sizeof kCompositionKeys / sizeof kCompositionKeys[0]),
                   static_cast<uint64_t>(a) << 21 | b);
  return i < 0 ? 0 : kCompositionValues[i];
}

// Appends c in canonical order: a mark goes back past the marks of a
// higher class before it.
inline void put_ordered(uint32_t c, uint32_t* out, int* n) {
  int cc = c < 0x300 ? 0 : unicode_combining_class(c);
  int j = *n;
  if (cc != 0) {
    // Stopping at an equal class keeps such marks in their given order, and a starter, class 0, is
    // never passed. After U+0301 (230), U+0323 (220) is put in front of it.
    while (j > 0 && unicode_combining_class(out[j - 1]) > cc) {
      out[j] = out[j - 1];
      j--;
    }
  }
  out[j] = c;
  (*n)++;
}

// One code point of UTF-8 at text[*i] (of length bytes), moving *i past it.
uint32_t next_utf8(const unsigned char* p, int length, int* i) {
  uint32_t c = p[*i];
  if (c < 0x80) {
    (*i)++;
    return c;
  }
  int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? (c < 0xF0 ? 3 : 0) : c >= 0xC2 ? 2 : 0;
  // A bad sequence uses up just its first byte, so the bytes after it are decoded afresh and the
  // index still moves forward on every call.
  if (len == 0 || *i + len > length) {
    (*i)++;
    return 0xFFFD;
  }
  uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; k++) {
    if ((p[*i + k] & 0xC0) != 0x80) {
      (*i)++;
      return 0xFFFD;
    }
    cp = (cp << 6) | (p[*i + k] & 0x3Fu);
  }
  // Over-long forms, surrogates and code points past U+10FFFF.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000)) {
    (*i)++;
    return 0xFFFD;
  }
  *i += len;
  return cp;
}

}  // namespace

int unicode_combining_class(uint32_t cp) { return cp < 0x300 ? 0 : static_cast<int>(range_value(kCombiningRanges, cp)); }

int unicode_nfkc_append(uint32_t cp, int fold, uint32_t* out, int capacity, int* n) {
  if (cp < 0x80) {
    if (*n >= capacity) return 0;
    out[(*n)++] = fold && cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return 1;
  }
  if (cp >= kHangulBase && cp < kHangulBase + kHangulCount) {
    uint32_t s = cp - kHangulBase;
    uint32_t t = s % kJamoTCount;
    // Room for the whole syllable is checked before the first write, so a refusal leaves no
    // partial syllable.
    if (*n + (t ? 3 : 2) > capacity) return 0;
    out[(*n)++] = kJamoL + s / (kJamoVCount * kJamoTCount);
    // U+D55C has s = 10588: lead 10588 / 588 = 18, vowel 4 / 28 = 0, tail 10588 % 28 = 4, giving
    // U+1112, U+1161, U+11AB.
    out[(*n)++] = kJamoV + (s % (kJamoVCount * kJamoTCount)) / kJamoTCount;
    if (t) out[(*n)++] = kJamoT + t;
    return 1;
  }
  int length = 1;
  // The folding table comes first; a code point it lacks falls back to its plain decomposition,
  // then to itself.
  const uint32_t* m = fold ? mapping(kFoldKeys, kFoldStarts, kFoldPool, cp, &length) : nullptr;
  if (!m) m = mapping(kDecompKeys, kDecompStarts, kDecompPool, cp, &length);
  if (!m) {
    m = &cp;
    length = 1;
  }
  if (*n + length > capacity) return 0;
  for (int k = 0; k < length; k++) put_ordered(m[k], out, n);
  return 1;
}

int unicode_compose(uint32_t* text, int length) {
  int starter = -1;  // where the last starter was written
  int last_class = 0;
  // The write index never passes the read index, which is what makes composing in place possible.
  int w = 0;
  for (int r = 0; r < length; r++) {
    uint32_t c = text[r];
    int cc = unicode_combining_class(c);
    // Not blocked: right after the starter, or after marks of a lower class.
    // A starter composes with the one before only where the tables say so.
    int may_compose = cc != 0 || (c >= kJamoV && c < kJamoT + kJamoTCount) ||
                      find_key(kComposingStarters, static_cast<int>(sizeof kComposingStarters / sizeof kComposingStarters[0]), c) >= 0;
    // A composed mark is not written out, so the next one still counts as adjacent: a + U+0323
    // becomes U+1EA1, and U+0302 then makes it U+1EAD. With marks left between, a starter is
    // blocked, as its class 0 is not above last_class.
    if (may_compose && starter >= 0 && (w - 1 == starter || (last_class != 0 && last_class < cc))) {
      uint32_t composite = compose_pair(text[starter], c);
      if (composite) {
        text[starter] = composite;
        continue;
      }
    }
    if (cc == 0) {
      starter = w;
      last_class = 0;
    } else {
      last_class = cc;
    }
    text[w++] = c;
  }
  return w;
}

static int nfkc_of(const uint32_t* text, int length, uint32_t* out, int capacity, int fold) {
  int n = 0;
  // Stops at the first mapping that does not fit; going on would let a shorter later one in and
  // leave a gap in the text. The output must not overlap the input, as decomposing can write ahead
  // of the reading position.
  for (int i = 0; i < length; i++)
    if (!unicode_nfkc_append(text[i], fold, out, capacity, &n)) break;
  return unicode_compose(out, n);
}

int unicode_nfkc(const uint32_t* text, int length, uint32_t* out, int capacity) {
  return nfkc_of(text, length, out, capacity, 0);
}

int unicode_nfkc_fold(const uint32_t* text, int length, uint32_t* out, int capacity) {
  return nfkc_of(text, length, out, capacity, 1);
}

int unicode_nfkc_fold_utf8(const char* text, int length, uint32_t* out, int capacity) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int n = 0;
  int i = 0;
  while (i < length) {
    if (!unicode_nfkc_append(next_utf8(p, length, &i), 1, out, capacity, &n)) break;
  }
  return unicode_compose(out, n);
}

void grapheme_cursor_reset(GraphemeCursor* c) {
  c->started = 0;
  c->previous = GB_OTHER;
  c->regional_run = 0;
  c->emoji = 0;
}

int grapheme_cursor_next(GraphemeCursor* c, uint32_t cp) {
  int now = cp < 0x20 ? (cp == '\r' ? GB_CR : cp == '\n' ? GB_LF : GB_CONTROL)
            : cp < 0x7F ? GB_OTHER
                        : static_cast<int>(range_value(kGraphemeRanges, cp));
  int p = c->previous;
  int boundary;
  // The first matching rule decides, so the order matters: CR LF must be joined before the rule
  // that breaks after any control.
  if (!c->started) boundary = 1;                                            // GB1
  else if (p == GB_CR && now == GB_LF) boundary = 0;                        // GB3
  else if (p == GB_CONTROL || p == GB_CR || p == GB_LF) boundary = 1;       // GB4
  else if (now == GB_CONTROL || now == GB_CR || now == GB_LF) boundary = 1;  // GB5
  else if (p == GB_L && (now == GB_L || now == GB_V || now == GB_LV || now == GB_LVT)) boundary = 0;  // GB6
  else if ((p == GB_LV || p == GB_V) && (now == GB_V || now == GB_T)) boundary = 0;                  // GB7
  else if ((p == GB_LVT || p == GB_T) && now == GB_T) boundary = 0;                                  // GB8
  else if (now == GB_EXTEND || now == GB_ZWJ || now == GB_SPACINGMARK) boundary = 0;  // GB9, GB9a
  else if (p == GB_PREPEND) boundary = 0;                                              // GB9b
  else if (p == GB_ZWJ && now == GB_EXTENDED_PICTOGRAPHIC && c->emoji == 2) boundary = 0;  // GB11
  else if (p == GB_REGIONAL_INDICATOR && now == GB_REGIONAL_INDICATOR) boundary = c->regional_run % 2 == 0;  // GB12, GB13
  else boundary = 1;                                                                                          // GB999
  c->started = 1;
  c->previous = now;
  // Counts indicators up to and including this one. Of four in a row, the second sees 1 and joins,
  // the third sees 2 and breaks, the fourth sees 3 and joins: two clusters.
  c->regional_run = now == GB_REGIONAL_INDICATOR ? c->regional_run + 1 : 0;
  // Extend marks keep state 1 and a ZWJ makes it 2; a pictograph joined there returns to 1, so
  // longer ZWJ chains stay one cluster.
  if (now == GB_EXTENDED_PICTOGRAPHIC) c->emoji = 1;
  else if (now == GB_EXTEND && c->emoji == 1) c->emoji = 1;
  else if (now == GB_ZWJ && c->emoji == 1) c->emoji = 2;
  else c->emoji = 0;
  return boundary;
}

int unicode_graphemes_utf8(const char* text, int length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  GraphemeCursor cursor;
  grapheme_cursor_reset(&cursor);
  // Empty text gives 0; otherwise the first code point always counts, and each malformed byte is
  // taken as a U+FFFD.
  int count = 0;
  int i = 0;
  while (i < length) count += grapheme_cursor_next(&cursor, next_utf8(p, length, &i));
  return count;
}

const char* unicode_tables_version() { return kVersion; }
