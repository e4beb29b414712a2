#include "intake/stream_line.h"

#include <cstring>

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

inline bool starts_with(const char* p, const char* lit) { return std::strncmp(p, lit, std::strlen(lit)) == 0; }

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
  bool in_string = false;
  for (; *p; p++) {
    char c = *p;
    if (in_string) {
      if (c == '\\') {
        if (p[1]) p++;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{': depth++; break;
      case ']':
      case '}':
        if (depth == 0) return 0;
        depth--;
        break;
      case ',':
      case ':':
        if (depth == 0) {
          *cursor = p;
          return 1;
        }
        break;
      default: break;
    }
  }
  return 0;
}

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
  char* end = p;
  if (!json_skip_value(&end)) return;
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
      if (starts_with(p, "&nbsp;")) { out[n++] = u' '; p += 6; continue; }
      if (starts_with(p, "&lt;")) { out[n++] = u'<'; p += 4; continue; }
      if (starts_with(p, "&gt;")) { out[n++] = u'>'; p += 4; continue; }
      if (starts_with(p, "&amp;")) { out[n++] = u'&'; p += 5; continue; }
      if (starts_with(p, "&quot;")) { out[n++] = u'"'; p += 6; continue; }
      out[n++] = u'&';
      p++;
      continue;
    }
    if (c < 0x20 || c >= 0x80) {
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
    else if (c == 'h' && (starts_with(p + 1, "ttp:") || starts_with(p + 1, "ttps:")) && flag_on(ds.hide_url))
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
