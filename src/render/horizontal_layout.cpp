#include <cstdint>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/layout.h"
#include "render/rasteriser.h"

namespace {

// Per-lane working values of assign_lane, rebuilt on every call.
int32_t lane_gone[LAYOUT_LANES];  // ms until the lane's last entry has left
int32_t lane_open[LAYOUT_LANES];  // T + ms until its last tail clears the right edge

// The crossing time. A time of 0 would divide by zero; it runs as 1 ms.
int64_t crossing_time() {
  int32_t t = display_state.scroll_time;
  return t < 1 ? 1 : t;
}

// A 64-bit intermediate back into the lanes' signed 32-bit values, saturated.
int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int usable_lanes() {
  int32_t n = display_state.lane_count;
  if (n < 0) return 0;
  return n > LAYOUT_LANES ? LAYOUT_LANES : n;
}

}  // namespace

int assign_lane(int k, TimeMs now) {
  TweetSlot* entry = &tweet_ring.slots[k];
  const int64_t t = crossing_time();
  const int64_t width = display_state.frame_width;

  for (int n = 0; n < LAYOUT_LANES; n++) lane_gone[n] = lane_open[n] = 0;

  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s == entry || s->text_width <= 0) continue;
    int32_t n = s->position;
    if (n < 0 || n >= LAYOUT_LANES) continue;
    // arrival - now as a wrapping difference, then the rest in 64 bits.
    int64_t since_now = elapsed_ms(s->arrival_ms, now);
    int64_t w = s->text_width;
    int32_t gone = clamp32(since_now + t);
    int32_t open = clamp32(since_now + w * t / (w + width) + t);
    if (gone > lane_gone[n]) lane_gone[n] = gone;
    if (open > lane_open[n]) lane_open[n] = open;
  }

  const int64_t w = entry->text_width;
  const int64_t since_now = elapsed_ms(entry->arrival_ms, now);
  const int32_t head_left = clamp32(width * t / (w + width) + since_now);
  const int32_t start = clamp32(since_now + t);

  int lanes = usable_lanes();
  int taken = -1;
  int soonest = -1;
  for (int n = 0; n < lanes; n++) {
    if (lane_gone[n] < head_left && lane_open[n] < start) {
      taken = n;
      break;
    }
    if (soonest < 0 || lane_gone[n] < lane_gone[soonest]) soonest = n;
  }
  int found = taken >= 0;
  if (!found) taken = soonest < 0 ? 0 : soonest;
  entry->position = taken;
  entry->opacity = display_state.text_alpha;
  return found;
}

int measure_new_entry(TweetSlot* s, LayoutTextFn draw) {
  if (s->text_width >= 0) return 0;
  s->text_width = draw(s->text, 0, 0, 0);
  return s->text_width > 0;
}

void horizontal_layout_at(TimeMs now, LayoutTextFn draw) {
  const int64_t t = crossing_time();
  const int64_t width = display_state.frame_width;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (measure_new_entry(s, draw)) {
      int k = static_cast<int>(s - tweet_ring.slots);
      if (!assign_lane(k, now) && display_state.hide_over) s->text_width = 0;
    }
    if (s->text_width <= 0) continue;
    int64_t elapsed = elapsed_ms(now, s->arrival_ms);
    if (elapsed < 0) elapsed = 0;  // published while this frame was laid out
    int64_t w = s->text_width;
    int64_t x = width - elapsed * (w + width) / t;
    if (x > -w && s->position < display_state.lane_count) {
      draw(s->text, static_cast<int>(x), s->position * display_state.line_height, s->opacity);
    } else {
      s->text_width = 0;  // the tail has left, or the lane is gone
    }
  }
}

void horizontal_layout() { horizontal_layout_at(now_ms(), draw_text); }
