#pragma once
// A stand-in text drawer for the layout arithmetic: an entry's text is
// "w<digits>..." and measures as that many pixels, so a case reads as the
// widths it is about. Every drawing call is recorded.
#include <string>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"

struct DrawnText {
  std::u16string text;
  int x;
  int y;
  int opacity;
};

inline std::vector<DrawnText>& drawn_texts() {
  static std::vector<DrawnText> d;
  return d;
}

inline int stand_in_width(const char16_t* text) {
  if (!text || text[0] != u'w') return 0;
  int w = 0;
  for (int i = 1; text[i] >= u'0' && text[i] <= u'9'; i++) w = w * 10 + (text[i] - u'0');
  return w;
}

inline int stand_in_draw(const char16_t* text, int x, int y, int opacity) {
  if (opacity > 0) drawn_texts().push_back({text, x, y, opacity});
  return stand_in_width(text);
}

// Publishes an entry of `width` stand-in pixels that arrived at `arrival`;
// answers its slot index. `tag` keeps texts of equal width apart.
inline int put_entry(int width, TimeMs arrival, const char* tag = "") {
  TweetSlot* s = reserve_slot();
  if (!s) return -1;
  std::string t = "w" + std::to_string(width) + tag;
  int n = 0;
  for (; n < static_cast<int>(t.size()) && n < TWEET_TEXT_UNITS - 1; n++) s->text[n] = t[n];
  publish_slot(n);
  s->arrival_ms = arrival;
  return static_cast<int>(s - tweet_ring.slots);
}

inline TweetSlot& slot(int k) { return tweet_ring.slots[k]; }

// The drawn x of the first recorded text starting with `text`, or a marker.
inline int drawn_x(const std::u16string& text) {
  for (auto& d : drawn_texts())
    if (d.text == text) return d.x;
  return -99999;
}

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
