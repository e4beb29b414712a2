#include "sources/entry.h"

#include <cstring>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "moderation/queue.h"
#include "platform/debug_output.h"

namespace {

inline bool flag_on(const std::atomic<int32_t>& f) { return f.load(std::memory_order_relaxed) != 0; }

inline bool is_space(unsigned cp) { return cp == ' ' || cp < 0x20 || cp == 0x7F; }

// 1 when the word at p is one that the filters hide.
bool hidden_word(const char* p) {
  const DisplayState& ds = display_state;
  const char* q = p;
  unsigned cp = decode_utf8(&q);
  if (cp == '#' || cp == 0xFF03) {
    const char* r = q;
    unsigned next = decode_utf8(&r);
    return next != 0 && !is_space(next) && flag_on(ds.hide_hashtag);
  }
  if (cp == '@') return *q && !is_space(static_cast<unsigned char>(*q)) && flag_on(ds.hide_userid);
  if (cp == 'h' && q[0] == 't' && q[1] == 't' && q[2] == 'p' &&
      ((q[3] == ':' && q[4] == '/' && q[5] == '/') || (q[3] == 's' && q[4] == ':' && q[5] == '/' && q[6] == '/')))
    return flag_on(ds.hide_url);
  return false;
}

}  // namespace

unsigned decode_utf8(const char** cursor) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  unsigned c = p[0];
  if (c == 0) return 0;
  int len;
  unsigned cp;
  unsigned min;
  if (c < 0x80) {
    *cursor += 1;
    return c;
  } else if (c >= 0xC2 && c < 0xE0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c < 0xF0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c < 0xF5) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    *cursor += 1;
    return 0xFFFD;
  }
  for (int i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) {
      *cursor += i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *cursor += len;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
  return cp;
}

namespace {

int publish_into_ring(const char* text, const char* author) {
  TweetSlot* slot = reserve_slot();
  if (!slot) {
    // The ring is full: drop the text.
    platform_debug_output("line buffer over\n");
    return 0;
  }
  set_slot_author(slot, author, author ? static_cast<int>(strlen(author)) : 0);
  char16_t* out = slot->text;
  const int limit = TWEET_TEXT_UNITS - 1;
  int n = 0;
  const char* p = text;
  while (*p) {
    if (hidden_word(p)) {
      while (*p && !is_space(static_cast<unsigned char>(*p))) p++;
      if (n > 0 && out[n - 1] == u' ') {
        n--;  // the space after the word separates the neighbours
      } else if (*p && is_space(static_cast<unsigned char>(*p))) {
        p++;
      }
      continue;
    }
    unsigned cp = decode_utf8(&p);
    if (is_space(cp)) {
      // Line breaks and runs of blanks show as one space, none at the ends.
      if (n == 0 || out[n - 1] == u' ') continue;
      cp = ' ';
    }
    int units = cp >= 0x10000 ? 2 : 1;
    if (n + units > limit) {
      // Too long for an entry: cut at a character boundary, with "…".
      n = limit - 1;
      if (out[n - 1] >= 0xD800 && out[n - 1] < 0xDC00) n--;
      out[n++] = u'\u2026';
      break;
    }
    if (units == 2) {
      cp -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
  }
  if (n > 0 && out[n - 1] == u' ') n--;
  if (n == 0) return 0;
  // The moderation rules and queue: a post they hide never reaches the
  // screen, one that waits is published by the pump.
  if (!moderation_admit(slot, n, now_ms())) return 0;
  publish_slot(n);
  return 1;
}

}  // namespace

int publish_text_entry(const char* text, const char* author) {
  ring_producer_take();
  const int published = publish_into_ring(text, author);
  ring_producer_give();
  return published;
}
