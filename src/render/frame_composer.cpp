#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/damage.h"
#include "render/frame_hooks.h"
#include "render/layout.h"
#include "render/rasteriser.h"
#include "render/surface.h"

namespace {

std::atomic<FrameFollowFn> follow_hook{nullptr};

// The last bare frame that frame_tick presented (display_lock holders
// only): everything it depends on, and when it went out.
struct BareFrame {
  int valid;
  int32_t width, height, x, y;
  int32_t back_rgb[3];
  int32_t back_alpha;
  TimeMs presented_ms;
};
BareFrame last_bare;  // under display_lock
// Set without the lock by a tick that found presenting off, or when the
// window lost its pixels; the next tick that holds the lock forgets the
// kept bare frame and presents the whole frame.
std::atomic<int> bare_frame_stale{0};

// 1 when the frame at `now` would hold nothing but the background and the
// border: no entry waits in the ring and no timed item shows.
int frame_is_bare(TimeMs now) {
  if (ring_walk_slot(0)) return 0;
  if (fade_level(display_state.highlight_duration, display_state.highlight_since, now) != 0) return 0;
  if (display_state.info_text[0] &&
      fade_level(display_state.info_duration, display_state.info_since, now) != 0) {
    return 0;
  }
  int32_t code = display_state.status_code.load(std::memory_order_acquire);
  if (code >= STATUS_CONNECTING && code <= STATUS_FAILURE_TEXT &&
      fade_level(display_state.status_duration.load(std::memory_order_acquire),
                 display_state.status_since.load(std::memory_order_acquire), now) != 0) {
    return 0;
  }
  return 1;
}

BareFrame bare_frame_now(const FrameBuffer* frame, TimeMs now) {
  BareFrame b;
  b.valid = 1;
  b.width = frame->width;
  b.height = frame->height;
  b.x = display_state.frame_x;
  b.y = display_state.frame_y;
  for (int i = 0; i < 3; i++) b.back_rgb[i] = display_state.back_rgb[i];
  b.back_alpha = display_state.back_alpha;
  b.presented_ms = now;
  return b;
}

// 1 when b's pixels are a's (presented at a.presented_ms).
int same_bare_frame(const BareFrame& a, const BareFrame& b) {
  return a.valid && b.valid && a.width == b.width && a.height == b.height && a.x == b.x &&
         a.y == b.y && a.back_rgb[0] == b.back_rgb[0] && a.back_rgb[1] == b.back_rgb[1] &&
         a.back_rgb[2] == b.back_rgb[2] && a.back_alpha == b.back_alpha;
}

// One premultiplied pixel, bytes blue, green, red, alpha in memory order.
uint32_t pixel_value(int32_t b, int32_t g, int32_t r, int32_t a) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                            static_cast<uint8_t>(r), static_cast<uint8_t>(a)};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }

// The background's rows [row_begin, row_end), sixteen bytes a store.
struct BackgroundFill {
  uint32_t* pixels;
  int32_t width;
  uint32_t value;
};

void fill_pixels(uint32_t* p, int64_t n, uint32_t value) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i v4 = _mm_set1_epi32(static_cast<int32_t>(value));
  for (; i + 16 <= n; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), v4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 8), v4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 12), v4);
  }
#endif
  for (; i < n; i++) p[i] = value;
}

void fill_rows(void* context, int32_t row_begin, int32_t row_end) {
  const BackgroundFill* f = static_cast<const BackgroundFill*>(context);
  fill_pixels(f->pixels + static_cast<int64_t>(row_begin) * f->width,
              static_cast<int64_t>(row_end - row_begin) * f->width, f->value);
}

BackgroundFill background_fill(uint32_t* pixels, int32_t w, int32_t alpha) {
  const int32_t* rgb = display_state.back_rgb;
  BackgroundFill f;
  f.pixels = pixels;
  f.width = w;
  f.value = pixel_value(rgb[2] * alpha / 255, rgb[1] * alpha / 255, rgb[0] * alpha / 255, alpha);
  return f;
}

// A white outline one pixel inside the top-left, a black one inside the
// bottom-right, both at alpha b, as rectangles of one value each (later
// ones over earlier ones); parts outside the frame are not drawn.
int32_t border_rects(int32_t w, int32_t h, int32_t b, PaintRect* out) {
  const uint32_t white = pixel_value(b, b, b, b);
  const uint32_t black = pixel_value(0, 0, 0, b);
  const PaintRect rects[8] = {
      {{0, 0, w - 1, 1}, white},     {{0, h - 2, w - 1, 1}, white},
      {{0, 0, 1, h - 1}, white},     {{w - 2, 0, 1, h - 1}, white},
      {{1, 1, w - 3, 1}, black},     {{0, h - 1, w, 1}, black},
      {{1, 1, 1, h - 3}, black},     {{w - 1, 0, 1, h}, black},
  };
  for (int i = 0; i < 8; i++) out[i] = rects[i];
  return 8;
}

void draw_border(uint32_t* pixels, int32_t w, int32_t h, int32_t b) {
  PaintRect rects[8];
  const int32_t n = border_rects(w, h, b, rects);
  for (int32_t i = 0; i < n; i++) {
    const PresentRect& r = rects[i].rect;
    const int32_t x0 = max32(r.x, 0), x1 = r.x + r.width < w ? r.x + r.width : w;
    const int32_t y0 = max32(r.y, 0), y1 = r.y + r.height < h ? r.y + r.height : h;
    for (int32_t y = y0; y < y1; y++)
      for (int32_t x = x0; x < x1; x++) pixels[static_cast<int64_t>(y) * w + x] = rects[i].value;
  }
}

// Only what changed. The frame buffer keeps the last composed frame; the
// next one fills again only the boxes its glyphs covered (everything else
// being the background and the border already) and blends its own glyphs;
// the small cells it touched (or, compared, those whose pixels changed)
// since the last present are all that is presented.
// Anything else that the pixels depend on (size, background, colours,
// font, layout, the glyph cache) differs: the whole frame, composed and
// presented.
struct FrameLooks {
  int32_t width, height;
  uint32_t fill;
  int32_t text_rgb[3], edge_rgb[3];
  int32_t text_alpha, edge_width, line_height, scroll_mode;
  const void* font;
};

FrameLooks looks_now(const FrameBuffer* frame, uint32_t fill) {
  FrameLooks k;
  std::memset(&k, 0, sizeof k);  // the padding too: compared whole
  k.width = frame->width;
  k.height = frame->height;
  k.fill = fill;
  for (int i = 0; i < 3; i++) {
    k.text_rgb[i] = display_state.text_rgb[i];
    k.edge_rgb[i] = display_state.edge_rgb[i];
  }
  k.text_alpha = display_state.text_alpha;
  k.edge_width = display_state.edge_width;
  k.line_height = display_state.line_height;
  k.scroll_mode = display_state.scroll_mode;
  k.font = display_state.font;
  return k;
}

struct FrameDamage {
  int valid;            // the frame buffer holds the frame described here
  FrameLooks looks;
  int32_t border;       // the border's alpha in it (0 = none drawn)
  DamageMap changes;    // the cells the frame being made changed
  DamageMap unpresented;  // the cells changed since the last present
  int unpresented_whole;  // or the whole frame
  int presented;        // the window has been given a frame at present_x, present_y
  int32_t present_x, present_y;
  TimeMs presented_ms;
};
FrameDamage damage;  // under display_lock

// The cells of the present: small enough that little around a glyph's
// moving box goes out, large enough that the rectangles stay few. The
// compare of the composed cells with the frame's (1) finds a few more
// that did not change (64 % of a 1080p frame of crossing text presented
// instead of 70 %), but reading the frame costs the overlay more than the
// smaller present saves the X server (bench/README.md), so by default
// every cell composed goes out. Tests and benchmarks may set others.
const int32_t PRESENT_CELL_W = 16, PRESENT_CELL_H = 4, PRESENT_COMPARE = 0;
struct PresentCells {
  int32_t width, height;
  int compare;  // 0: every cell composed counts as changed
};
PresentCells present_cells = {PRESENT_CELL_W, PRESENT_CELL_H, PRESENT_COMPARE};  // under display_lock

const int32_t PRESENT_RECTS = 8192;  // more: the whole frame goes out
PresentRect present_rects[PRESENT_RECTS];

// The cells under the border: two pixels inside each edge.
void mark_border(DamageMap* map, int32_t w, int32_t h) {
  damage_mark(map, 0, 0, w, 2);
  damage_mark(map, 0, h - 2, w, 2);
  damage_mark(map, 0, 0, 2, h);
  damage_mark(map, w - 2, 0, 2, h);
}

void forget_composed_frame() {
  damage.valid = 0;
  damage.unpresented_whole = 1;
}

int frame_ready() {
  return display_state.frame_buffer.load(std::memory_order_acquire) != nullptr &&
         display_state.presenting.load(std::memory_order_acquire) == 1;
}

// The bottom line: both texts have their baseline 8 pixels above the edge.
int32_t bottom_line_y() { return display_state.frame_height - display_state.line_height - 8; }

void draw_info_text(TimeMs now) {
  if (display_state.info_text[0] == 0) return;
  int32_t level = fade_level(display_state.info_duration, display_state.info_since, now);
  if (level == 0) return;
  const char16_t* text = shown_info_text();
  int32_t w = draw_text(text, 0, 0, 0);
  draw_text(text, max32(0, display_state.frame_width - w - 4), bottom_line_y(), level);
}

void draw_status_text(TimeMs now) {
  int32_t code = display_state.status_code.load(std::memory_order_acquire);
  if (code < STATUS_CONNECTING || code > STATUS_FAILURE_TEXT) return;
  int32_t level = fade_level(display_state.status_duration.load(std::memory_order_acquire),
                             display_state.status_since.load(std::memory_order_acquire), now);
  if (level == 0) return;
  char16_t text[FAILURE_TEXT_UNITS + 1];
  copy_status_text(text, FAILURE_TEXT_UNITS + 1);
  draw_text(text, 4, bottom_line_y(), level);
}

// Steps from the background to the border. The border's level is read
// afresh from `border_clock` when it is given, else at `now`.
void compose(TimeMs now, TimeMs (*border_clock)()) {
  FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_acquire);
  uint32_t* pixels = frame->pixels;
  const int32_t w = frame->width;
  const int32_t h = frame->height;

  int32_t level = fade_level(display_state.highlight_duration, display_state.highlight_since, now);
  // The background and the glyphs go in strip by strip once every text
  // has been laid out.
  BackgroundFill fill = background_fill(pixels, w, max32(level / 4, display_state.back_alpha));
  const FrameLooks looks = looks_now(frame, fill.value);
  const int drawn_outside = take_drawn_outside();
  const int whole = !damage.valid || drawn_outside ||
                    std::memcmp(&looks, &damage.looks, sizeof looks) != 0;
  damage.valid = 0;  // until this frame is finished
  begin_glyph_batch(fill_rows, &fill);

  if (display_state.scroll_mode != 0) {
    horizontal_layout_at(now, draw_text);
  } else {
    vertical_layout_at(now, draw_text);
  }
  release_finished();

  draw_info_text(now);
  draw_status_text(now);

  // The border goes over everything, at its level when the pixels go out.
  TimeMs border_now = border_clock ? border_clock() : now;
  level = fade_level(display_state.highlight_duration, display_state.highlight_since, border_now);
  const int32_t b = max32(level, display_state.back_alpha);
  int composed_whole = 1;
  if (!whole) {
    PaintRect border[8];
    const int32_t border_count = b > 0 ? border_rects(w, h, b, border) : 0;
    // Where the border was drawn its pixels were its own; without a
    // background it may fade out, and what lies under it comes back.
    PresentRect refill[4];
    int32_t refills = 0;
    if (damage.border != 0 && display_state.back_alpha == 0) {
      refill[refills++] = PresentRect{0, 0, w, 2};
      refill[refills++] = PresentRect{0, h - 2, w, 2};
      refill[refills++] = PresentRect{0, 0, 2, h};
      refill[refills++] = PresentRect{w - 2, 0, 2, h};
    }
    damage_clear_cells(&damage.changes, w, h, present_cells.width, present_cells.height);
    composed_whole = !finish_glyph_batch_changes(refill, refills, border, border_count,
                                                 fill.value, present_cells.compare,
                                                 &damage.changes);
  } else {
    finish_glyph_batch();
  }

  if (b > 0) draw_border(pixels, w, h, b);

  if (composed_whole || damage.unpresented.width != w || damage.unpresented.height != h ||
      damage.unpresented.cell_w != damage.changes.cell_w ||
      damage.unpresented.cell_h != damage.changes.cell_h) {
    damage_clear_cells(&damage.unpresented, w, h, present_cells.width, present_cells.height);
    damage.unpresented_whole = 1;
  } else {
    damage_merge(&damage.unpresented, &damage.changes);
    if (b != damage.border) mark_border(&damage.unpresented, w, h);
  }
  damage.looks = looks;
  damage.border = b;
  damage.valid = 1;
}

// Hands the window what changed since the last present: nothing when
// nothing did (then only once IDLE_REFRESH_MS have passed, the whole frame
// again, over whatever may have been drawn across the window meanwhile),
// the changed rectangles, or the whole frame (first frame, new size or
// place, too many rectangles). Answers 1 when the window shows the frame.
std::atomic<int64_t> presented_pixels{0};  // written by the presenting thread

int present_changes(WindowRef window, TimeMs now, int idle_refresh) {
  const FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_acquire);
  int whole = damage.unpresented_whole || !damage.presented ||
              damage.present_x != display_state.frame_x ||
              damage.present_y != display_state.frame_y;
  int ok;
  if (!whole && !damage.unpresented.any) {
    if (!idle_refresh || elapsed_ms(now, damage.presented_ms) < IDLE_REFRESH_MS) return 1;
    whole = 1;
  }
  int64_t pixels = static_cast<int64_t>(frame->width) * frame->height;
  if (whole) {
    ok = present_frame(window);
  } else {
    const int32_t n = damage_rects(&damage.unpresented, present_rects, PRESENT_RECTS);
    if (n < 0) {
      ok = present_frame(window);
    } else {
      ok = present_frame_rects(window, present_rects, n);
      pixels = 0;
      for (int32_t i = 0; i < n; i++)
        pixels += static_cast<int64_t>(present_rects[i].width) * present_rects[i].height;
    }
  }
  if (!ok) return 0;  // tried again, with everything since, by the next frame
  presented_pixels.fetch_add(pixels, std::memory_order_relaxed);
  damage_clear_cells(&damage.unpresented, frame->width, frame->height, present_cells.width,
                     present_cells.height);
  damage.unpresented_whole = 0;
  damage.presented = 1;
  damage.present_x = display_state.frame_x;
  damage.present_y = display_state.frame_y;
  damage.presented_ms = now;
  return 1;
}

}  // namespace

void set_frame_follow_hook(FrameFollowFn follow_check) {
  follow_hook.store(follow_check, std::memory_order_release);
}

void compose_frame(TimeMs now) {
  last_bare.valid = 0;  // the pixels are no longer the ones presented
  compose(now, nullptr);
}

int64_t frame_presented_pixels() { return presented_pixels.load(std::memory_order_relaxed); }

void present_whole_frame_soon() { bare_frame_stale.store(1, std::memory_order_relaxed); }

void forget_presented_frame() {
  last_bare.valid = 0;
  forget_composed_frame();
  damage.presented = 0;
}

namespace {

// One frame at `now`; the border's fade reads `border_clock` when it is
// given (the moment the pixels go out), else `now`.
void tick(WindowRef window, TimeMs now, TimeMs (*border_clock)()) {
  if (!frame_ready()) {
    bare_frame_stale.store(1, std::memory_order_relaxed);  // shown again: present at once
    return;
  }
  DisplayLockHold hold;
  if (bare_frame_stale.exchange(0, std::memory_order_relaxed)) {
    // Shown again after a pause: the window gets the whole frame.
    last_bare.valid = 0;
    damage.unpresented_whole = 1;
  }
  if (!frame_ready()) {
    last_bare.valid = 0;
    return;
  }

  const FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_acquire);
  const int bare = frame_is_bare(now);
  const BareFrame this_bare = bare_frame_now(frame, now);
  if (bare && same_bare_frame(last_bare, this_bare)) {
    // What the window shows already: an empty vertical frame would only
    // have moved the layout's clock.
    if (display_state.scroll_mode == 0) last_vertical_ms = now;
    // Now and then the same pixels again, over whatever may have been
    // drawn across the window meanwhile.
    if (elapsed_ms(now, last_bare.presented_ms) >= IDLE_REFRESH_MS) {
      dwm_flush();
      damage.unpresented_whole = 1;
      if (present_changes(window, now, 0)) last_bare.presented_ms = now;
    }
  } else {
    compose(now, border_clock);
    dwm_flush();
    // A failed present is tried again by the next frame.
    const int presented = present_changes(window, now, 1);
    // Bare once the frame has handed back the entries that finished.
    last_bare = this_bare;
    last_bare.valid = presented && frame_is_bare(now);
  }
  FrameFollowFn follow = follow_hook.load(std::memory_order_acquire);
  if (follow) follow(window);
}

}  // namespace

void frame_tick(WindowRef window) { tick(window, now_ms(), now_ms); }

void frame_tick_at(WindowRef window, TimeMs now) { tick(window, now, nullptr); }

namespace {
std::atomic<int32_t> pinned_highlight{0};  // set on the UI thread, read on any
}  // namespace

void set_present_cells(int32_t cell_w, int32_t cell_h, int compare) {
  DisplayLockHold hold;
  if (cell_w < DAMAGE_CELL_MIN_W) cell_w = DAMAGE_CELL_MIN_W;
  if (cell_h < DAMAGE_CELL_MIN_H) cell_h = DAMAGE_CELL_MIN_H;
  if (cell_h > 16) cell_h = 16;
  present_cells = PresentCells{cell_w, cell_h, compare ? 1 : 0};
}

void reset_frame_composer() {
  set_present_cells(PRESENT_CELL_W, PRESENT_CELL_H, PRESENT_COMPARE);
  last_bare = BareFrame{};
  forget_presented_frame();
  bare_frame_stale.store(0, std::memory_order_relaxed);
  pinned_highlight.store(0, std::memory_order_relaxed);
  follow_hook.store(nullptr, std::memory_order_release);
}

int32_t highlight_pinned() { return pinned_highlight.load(std::memory_order_relaxed); }

void pin_highlight(int32_t pinned, WindowRef window) {
  pinned_highlight.store(pinned ? 1 : 0, std::memory_order_relaxed);
  DisplayLockHold hold;
  display_state.highlight_duration = pinned ? 0 : UNPIN_FADE_MS;
  display_state.highlight_since = now_ms();
  if (window) frame_tick(window);
}

void set_highlight(int32_t duration, WindowRef window) {
  if (pinned_highlight.load(std::memory_order_relaxed)) duration = 0;  // the frame is shown until unpinned
  if (display_state.highlight_duration != 0 && duration != 0) {
    int32_t remaining = static_cast<int32_t>(static_cast<uint32_t>(display_state.highlight_duration) +
                                             display_state.highlight_since - now_ms());
    if (remaining > duration) return;  // a running highlight is only lengthened
  }
  DisplayLockHold hold;
  display_state.highlight_duration = duration;
  display_state.highlight_since = now_ms();
  if (window) frame_tick(window);
}
