#include <cstdint>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/layout.h"
#include "render/rasteriser.h"

TimeMs last_vertical_ms = 0;
int32_t last_vertical_line = 0;

namespace {

// The entries placed with the old line height keep their order and how far
// the newest has come; only the spacing becomes the new line's.
void respace(int32_t old_line, int32_t line) {
  int32_t placed = 0;
  int32_t newest = 0;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width > 0) {
      placed++;
      newest = s->position;
    }
  }
  if (placed == 0) return;
  const int64_t anchor = static_cast<int64_t>(newest) * line / old_line;
  int32_t k = placed;  // the oldest is the furthest below the newest
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width <= 0) continue;
    k--;
    int64_t p = anchor + static_cast<int64_t>(k) * line;
    if (p > INT32_MAX) p = INT32_MAX;
    s->position = static_cast<int32_t>(p);
  }
}

}  // namespace

void vertical_layout_at(TimeMs now, LayoutTextFn draw) {
  const int32_t line = display_state.line_height;
  if (last_vertical_line > 0 && line > 0 && line != last_vertical_line) respace(last_vertical_line, line);
  last_vertical_line = line;

  // Place the new entries, each one line above the highest, and count the
  // lines still above the top edge.
  int32_t top = 0;
  int64_t waiting = 0;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (measure_new_entry(s, draw)) {
      s->position = top - line;
      s->opacity = display_state.text_alpha;
    }
    if (s->text_width > 0) {
      if (s->position < top) top = s->position;
      if (s->position < 0) waiting++;
    }
  }

  int64_t dt = elapsed_ms(now, last_vertical_ms);
  last_vertical_ms = now;
  if (dt < 0) dt = 0;
  if (dt > 10000) dt = 10000;

  // Two lines a second, half a line more for every entry waiting beyond two;
  // at least a pixel while anything waits, never past the top.
  int64_t d = 0;
  if (top != 0) {
    d = line * dt / 500;
    if (waiting > 2) d += (waiting - 2) * line * dt / 1000;
    if (d == 0) d = 1;
    if (d > -static_cast<int64_t>(top)) d = -static_cast<int64_t>(top);
  }

  const int32_t height = display_state.frame_height;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width <= 0) continue;
    s->position += static_cast<int32_t>(d);
    if (s->position < height) {
      // Entries still waiting wholly above the top edge show nothing.
      if (s->position + line > 0) draw(s->text, 4, s->position, s->opacity);
    } else {
      s->text_width = 0;  // wholly below the overlay
    }
  }
}

void vertical_layout() { vertical_layout_at(now_ms(), draw_text); }

int vertical_list_at_rest() {
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width < 0) return 0;  // not laid out yet
    if (s->text_width == 0) {
      // Finished: the next frame releases it if it heads the ring; behind
      // entries still shown it waits for them, whether frames come or not.
      if (i == 0) return 0;
      continue;
    }
    if (s->position < 0) return 0;  // waiting above the top edge
  }
  return 1;
}
