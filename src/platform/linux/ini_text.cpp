/*
 * Finds and edits values in INI text held as bytes, without building a tree. Lookup and editing
 * both walk the text line by line: read_line finds a line's bounds and classify records its kind
 * and the offsets of its name and value. Edits go through splice, which alone resizes the buffer,
 * so untouched lines keep their bytes. Offsets and pointers taken before a splice must not be used
 * after it.
 */
#include "platform/linux/ini_text.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

int ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool same_name(const char* a, size_t n, const char* b) {
  size_t bl = std::strlen(b);
  if (bl != n) return false;
  for (size_t i = 0; i < n; i++)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

enum LineKind { LINE_OTHER, LINE_BLANK, LINE_SECTION, LINE_KEY };

// One line of the text: [begin, end) is its content, next the start of the
// line after it.
struct Line {
  size_t begin, end, next;
  LineKind kind;
  size_t name_begin, name_end;    // section or key name
  size_t value_begin, value_end;  // key value, quotes removed
};

void trim(const char* d, size_t* b, size_t* e) {
  while (*b < *e && is_blank(static_cast<unsigned char>(d[*b]))) (*b)++;
  while (*e > *b && is_blank(static_cast<unsigned char>(d[*e - 1]))) (*e)--;
}

// Name offsets are set only for LINE_SECTION and LINE_KEY, value offsets only for LINE_KEY; for
// other kinds they hold stale data, so test kind first.
void classify(const char* d, Line& l) {
  size_t s = l.begin, e = l.end;
  trim(d, &s, &e);
  l.kind = LINE_OTHER;
  if (s == e) {
    l.kind = LINE_BLANK;
    return;
  }
  if (d[s] == '[') {
    // Without a closing bracket the name runs to the end of the line; text after a bracket is
    // ignored.
    size_t nb = s + 1, ne = nb;
    while (ne < e && d[ne] != ']') ne++;
    trim(d, &nb, &ne);
    l.kind = LINE_SECTION;
    l.name_begin = nb;
    l.name_end = ne;
    return;
  }
  if (d[s] == ';') return;
  size_t eq = s;
  while (eq < e && d[eq] != '=') eq++;
  if (eq == e) return;
  size_t nb = s, ne = eq, vb = eq + 1, ve = e;
  trim(d, &nb, &ne);
  trim(d, &vb, &ve);
  // At least two bytes are required so that a lone quote is not taken as both ends. Blanks inside
  // the quotes stay, because trimming came first.
  if (ve - vb >= 2 && (d[vb] == '"' || d[vb] == '\'') && d[ve - 1] == d[vb]) {
    vb++;
    ve--;
  }
  l.kind = LINE_KEY;
  l.name_begin = nb;
  l.name_end = ne;
  l.value_begin = vb;
  l.value_end = ve;
}

// Reads the line that starts at `pos` (pos < size).
void read_line(const char* d, size_t size, size_t pos, Line& l) {
  l.begin = pos;
  size_t e = pos;
  while (e < size && d[e] != '\n' && d[e] != '\r') e++;
  l.end = e;
  if (e < size && d[e] == '\r') e++;
  // LF is consumed as the first line end or as the second half of CR LF. "a\r\nb" gives end 1 and
  // next 3; in "a\n\rb" next is 2, so the CR ends an empty line of its own.
  if (e < size && d[e] == '\n' && (e == l.end || d[e - 1] == '\r')) e++;
  l.next = e;
  classify(d, l);
}

// Skipping the mark lets a header on the first line be recognised, since classify looks at the
// first non-blank byte.
size_t text_start(const char* d, size_t size) {
  if (size >= 3 && static_cast<unsigned char>(d[0]) == 0xEF &&
      static_cast<unsigned char>(d[1]) == 0xBB && static_cast<unsigned char>(d[2]) == 0xBF)
    return 3;
  return 0;
}

// Replaces bytes [a, b) of the text with n bytes of s.
int splice(IniText& t, size_t a, size_t b, const char* s, size_t n) {
  size_t new_size = t.size - (b - a) + n;
  if (new_size > t.capacity) {
    size_t cap = t.capacity ? t.capacity : 256;
    while (cap < new_size) cap *= 2;
    char* p = static_cast<char*>(std::realloc(t.data, cap));
    if (!p) return 0;
    t.data = p;
    t.capacity = cap;
  }
  // The tail moves before the new bytes are copied, or a longer replacement would overwrite it.
  if (t.size > b) std::memmove(t.data + a + n, t.data + b, t.size - b);
  if (n) std::memcpy(t.data + a, s, n);
  t.size = new_size;
  return 1;
}

}  // namespace

int ini_find_value(const char* data, size_t size, const char* section, const char* key,
                   char* out, int capacity) {
  if (capacity > 0) out[0] = 0;
  if (!data) return 0;
  bool in_section = false;
  Line l;
  for (size_t pos = text_start(data, size); pos < size; pos = l.next) {
    read_line(data, size, pos, l);
    if (l.kind == LINE_SECTION) {
      in_section = same_name(data + l.name_begin, l.name_end - l.name_begin, section);
    } else if (l.kind == LINE_KEY && in_section &&
               same_name(data + l.name_begin, l.name_end - l.name_begin, key)) {
      // A capacity of 0 still answers 1 for a key that exists. With capacity 4, "hello" is stored
      // as "hel".
      if (capacity > 0) {
        size_t n = l.value_end - l.value_begin;
        if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
        std::memcpy(out, data + l.value_begin, n);
        out[n] = 0;
      }
      return 1;
    }
  }
  return 0;
}

int ini_set_value(IniText& t, const char* section, const char* key, const char* value) {
  size_t vlen = 0;
  while (value[vlen] && value[vlen] != '\r' && value[vlen] != '\n') vlen++;
  // A value already wrapped in quotes gets a second pair, as reading strips just one: 'a' is
  // written as "'a'" and comes back as 'a'.
  bool quote = vlen > 0 &&
               (is_blank(static_cast<unsigned char>(value[0])) ||
                is_blank(static_cast<unsigned char>(value[vlen - 1])) ||
                (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]));
  size_t klen = std::strlen(key), slen = std::strlen(section);

  // The new line's content, then room for the section header and line ends.
  size_t line_len = klen + 1 + vlen + (quote ? 2 : 0);
  char* line = static_cast<char*>(std::malloc(line_len + slen + 8));
  if (!line) return 0;
  size_t n = 0;
  std::memcpy(line + n, key, klen);
  n += klen;
  line[n++] = '=';
  if (quote) line[n++] = '"';
  std::memcpy(line + n, value, vlen);
  n += vlen;
  if (quote) line[n++] = '"';

  const char* d = t.data;
  bool in_section = false, found_section = false, first_open = false;
  size_t insert_at = 0;  // after the last non-blank line of the first matching section
  Line l;
  // Stays -1 while no matching key has been met; otherwise it holds splice's answer.
  int ok = -1;
  for (size_t pos = text_start(d, t.size); pos < t.size; pos = l.next) {
    read_line(d, t.size, pos, l);
    if (l.kind == LINE_SECTION) {
      in_section = same_name(d + l.name_begin, l.name_end - l.name_begin, section);
      // True just inside the first matching section. Later sections of that name are still
      // searched for the key, but do not move insert_at.
      first_open = in_section && !found_section;
      if (first_open) {
        found_section = true;
        insert_at = l.next;
      }
      continue;
    }
    if (!in_section) continue;
    if (l.kind == LINE_KEY && same_name(d + l.name_begin, l.name_end - l.name_begin, key)) {
      // Only the content is replaced, so the line keeps its own line end. The loop must stop here
      // because splice may have moved the buffer that d points to.
      ok = splice(t, l.begin, l.end, line, n);
      break;
    }
    // Comments and unrecognised lines also advance the point, so a new key lands after them but
    // before the blank lines that separate the next section.
    if (first_open && l.kind != LINE_BLANK) insert_at = l.next;
  }
  if (ok < 0) {
    if (found_section) {
      // The point may follow a last line without a line end.
      bool need_break = insert_at > 0 && d[insert_at - 1] != '\n' && d[insert_at - 1] != '\r';
      size_t m = 0;
      char* s = static_cast<char*>(std::malloc(n + 2));
      if (!s) {
        std::free(line);
        return 0;
      }
      if (need_break) s[m++] = '\n';
      std::memcpy(s + m, line, n);
      m += n;
      s[m++] = '\n';
      // Header and key, or line break and key, go in with a single splice, so running out of
      // memory cannot leave half an edit.
      ok = splice(t, insert_at, insert_at, s, m);
      std::free(s);
    } else {
      size_t m = 0;
      char* s = static_cast<char*>(std::malloc(n + slen + 8));
      if (!s) {
        std::free(line);
        return 0;
      }
      if (t.size > 0 && d[t.size - 1] != '\n' && d[t.size - 1] != '\r') s[m++] = '\n';
      s[m++] = '[';
      std::memcpy(s + m, section, slen);
      m += slen;
      s[m++] = ']';
      s[m++] = '\n';
      std::memcpy(s + m, line, n);
      m += n;
      s[m++] = '\n';
      ok = splice(t, t.size, t.size, s, m);
      std::free(s);
    }
  }
  std::free(line);
  return ok;
}

int ini_text_assign(IniText& t, const char* data, size_t size) {
  size_t old = t.size;
  // With size 0 splice has no tail to keep and reuses the buffer. On failure the old bytes are
  // still there, so restoring the size restores the text.
  t.size = 0;
  if (!splice(t, 0, 0, data, size)) {
    t.size = old;
    return 0;
  }
  return 1;
}

// Leaves a valid empty text that can be filled again or freed twice.
void ini_text_free(IniText& t) {
  std::free(t.data);
  t.data = nullptr;
  t.size = t.capacity = 0;
}
