/*
 * Turns a status's HTML into plain text in one forward pass, writing no faster than it reads so
 * that both may share a buffer. The main loop takes the input as a tag, an entity or a character.
 * Tags are parsed into a small record that decides whether text is written, a break or ellipsis is
 * added, or a whole element is skipped. Output goes through one bounded writer, which stops the
 * loop once something does not fit.
 */
#include "sources/html_text.h"

#include <cstdint>
#include <cstring>

#include "base/utf.h"

namespace {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

enum { TAG_NAME_BYTES = 16, SPAN_LEVELS = 16 };

struct Tag {
  char name[TAG_NAME_BYTES];  // lower case, cut
  int closing;                // </name>
  int self_closing;           // <name/>
  int invisible;              // class has "invisible"
  int ellipsis;               // class has "ellipsis"
  int quote_inline;           // class has "quote-inline"
  int mention_or_tag;         // class has "mention" or "hashtag"
  int has_href;
};

// 1 when the space-separated class list [p, end) holds word.
bool has_class(const char* p, const char* end, const char* word) {
  size_t n = strlen(word);
  while (p < end) {
    while (p < end && blank(*p)) p++;
    const char* s = p;
    while (p < end && !blank(*p)) p++;
    // Lengths are compared first, so "mentions" does not count as "mention".
    if (static_cast<size_t>(p - s) == n && !memcmp(s, word, n)) return true;
  }
  return false;
}

// Reads the tag at p (its "<"); answers the byte after its ">", or null when
// the text ends first.
const char* read_tag(const char* p, Tag* t) {
  memset(t, 0, sizeof *t);
  p++;
  if (*p == '/') {
    t->closing = 1;
    p++;
  }
  int n = 0;
  while (*p && *p != '>' && *p != '/' && !blank(*p)) {
    // A longer name is cut to 15 bytes, but the rest is still consumed so that it is not taken for
    // an attribute.
    if (n < TAG_NAME_BYTES - 1) t->name[n++] = lower(*p);
    p++;
  }
  t->name[n] = 0;
  for (;;) {
    while (blank(*p)) p++;
    if (*p == 0) return nullptr;
    if (*p == '>') return p + 1;
    if (*p == '/') {
      t->self_closing = 1;
      p++;
      continue;
    }
    // An attribute: name, then an optional value.
    const char* an = p;
    while (*p && *p != '=' && *p != '>' && *p != '/' && !blank(*p)) p++;
    size_t an_len = static_cast<size_t>(p - an);
    while (blank(*p)) p++;
    const char* v = p;
    const char* v_end = p;
    if (*p == '=') {
      p++;
      while (blank(*p)) p++;
      if (*p == '"' || *p == '\'') {
        char q = *p++;
        v = p;
        while (*p && *p != q) p++;
        if (*p == 0) return nullptr;
        v_end = p;
        p++;
      } else {
        v = p;
        while (*p && *p != '>' && !blank(*p)) p++;
        v_end = p;
      }
    }
    if (an_len == 5 && !strncmp(an, "class", 5)) {
      t->invisible = has_class(v, v_end, "invisible");
      t->ellipsis = has_class(v, v_end, "ellipsis");
      t->quote_inline = has_class(v, v_end, "quote-inline");
      t->mention_or_tag = has_class(v, v_end, "mention") || has_class(v, v_end, "hashtag");
    } else if (an_len == 4 && !strncmp(an, "href", 4)) {
      t->has_href = 1;
    }
  }
}

struct Entity {
  const char* name;
  uint32_t cp;
};
const Entity kEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '},
};

// The entity at p (its "&"): its code point and length, or 0.
int entity_at(const char* p, uint32_t* cp) {
  if (p[1] == '#') {
    const char* q = p + 2;
    int hex = 0;
    if (*q == 'x' || *q == 'X') {
      hex = 1;
      q++;
    }
    uint32_t v = 0;
    int digits = 0;
    for (;;) {
      char c = *q;
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      // Accumulation stops once v reaches 0x110000, so it cannot wrap round to a valid code point
      // however many digits follow; they are still consumed to find the ";".
      if (v < 0x110000) v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      digits++;
      q++;
    }
    if (digits == 0 || *q != ';') return 0;
    // Zero would end the output string early, and surrogates are not characters, so these and
    // values out of range become U+FFFD.
    if (v == 0 || v >= 0x110000 || (v >= 0xD800 && v < 0xE000)) v = 0xFFFD;
    *cp = v;
    return static_cast<int>(q + 1 - p);
  }
  for (const Entity& e : kEntities) {
    size_t n = strlen(e.name);
    if (!strncmp(p + 1, e.name, n) && p[1 + n] == ';') {
      *cp = e.cp;
      // The 2 counts "&" and ";": "&amp;" gives 3 + 2 = 5.
      return static_cast<int>(n + 2);
    }
  }
  return 0;
}

struct Writer {
  char* out;
  int room;  // capacity - 1
  int n;
  int full;
};

// Whole characters only: a sequence that does not fit ends the text.
void put(Writer* w, const char* bytes, int len) {
  if (w->full) return;
  if (w->n + len > w->room) {
    // full stays set so that a shorter character later cannot slip in after the gap. With room 4
    // and 3 bytes written, a 3-byte character is refused and n stays 3.
    w->full = 1;
    return;
  }
  // memmove, because the source may lie in the same buffer as the output.
  memmove(w->out + w->n, bytes, static_cast<size_t>(len));
  w->n += len;
}

int utf8_length(unsigned char c) {
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

}  // namespace

int html_to_text(const char* html, char* out, int capacity, int flags) {
  if (capacity <= 0) return 0;
  Writer w = {out, capacity - 1, 0, 0};
  // Content being dropped: the element's name and how deep in it we are.
  char drop_name[TAG_NAME_BYTES] = {};
  int drop_level = 0;
  // Open spans, innermost last: 1 for an ellipsis span.
  uint8_t spans[SPAN_LEVELS];
  int span_depth = 0;
  const char* p = html;
  while (*p && !w.full) {
    char c = *p;
    if (c == '<') {
      Tag t;
      const char* next = read_tag(p, &t);
      if (!next) break;
      p = next;
      if (drop_level) {
        // Only tags of the dropped element's own name count, so a nested span does not end the
        // skip early: span, span, /span, /span takes the level 1, 2, 1, 0.
        if (!strcmp(t.name, drop_name) && !t.self_closing) drop_level += t.closing ? -1 : 1;
        continue;
      }
      if (t.closing) {
        if (!strcmp(t.name, "p")) put(&w, "\n", 1);
        else if (!strcmp(t.name, "span") && span_depth > 0) {
          span_depth--;
          if (span_depth < SPAN_LEVELS && spans[span_depth]) put(&w, "\xE2\x80\xA6", 3);
        }
        continue;
      }
      if (!strcmp(t.name, "br")) {
        put(&w, "\n", 1);
        continue;
      }
      bool drop = t.quote_inline || (!strcmp(t.name, "span") && t.invisible) ||
                  ((flags & HTML_DROP_LINKS) && !strcmp(t.name, "a") && t.has_href && !t.mention_or_tag);
      if (drop && !t.self_closing) {
        memcpy(drop_name, t.name, sizeof drop_name);
        drop_level = 1;
        continue;
      }
      if (!strcmp(t.name, "span") && !t.self_closing) {
        // Spans past SPAN_LEVELS are counted but not recorded, so closing tags still pair up;
        // those deep ones just get no ellipsis.
        if (span_depth < SPAN_LEVELS) spans[span_depth] = t.ellipsis ? 1 : 0;
        span_depth++;
      }
      continue;
    }
    if (drop_level) {
      p++;
      continue;
    }
    if (c == '&') {
      uint32_t cp;
      int len = entity_at(p, &cp);
      if (len) {
        char unit[4];
        put(&w, unit, utf8_put(unit, cp));
        p += len;
        continue;
      }
    }
    int len = utf8_length(static_cast<unsigned char>(c));
    // Stops at the terminator, so a sequence cut short at the end of the input is not read past.
    int have = 1;
    while (have < len && p[have]) have++;
    put(&w, p, have);
    p += have;
  }
  // Trailing line breaks say nothing.
  while (w.n > 0 && out[w.n - 1] == '\n') w.n--;
  out[w.n] = 0;
  return w.n;
}
