// Follow-window mode: choosing the target, and keeping the overlay on it.
#include "shell/follow.h"

#include <atomic>

#include "render/frame_composer.h"
#include "settings/config.h"
#include "shell/apply_settings.h"
#include "shell/display.h"
#include "shell/overlay.h"
#include "shell/shell_platform.h"
#include "shell/shell_state.h"
#include "shell/tunables.h"

namespace {
std::atomic<int32_t> request_pending{0};

// The sample, as a sequence lock: the count is odd while the writer is
// between its stores; a reader that saw it change or odd reads again.
// Every field is an atomic of its own, so that a reader racing the writer
// reads stale or mixed words, never undefined ones, and throws them away.
enum { SAMPLE_WORDS = 12 };
std::atomic<uint32_t> sample_sequence{0};
std::atomic<uint64_t> sample_target{0};
std::atomic<int32_t> sample_words[SAMPLE_WORDS];

// The target the sampler samples for (UI thread writes, any thread reads):
// a sample taken for another target says nothing.
std::atomic<WindowRef> sampled_target{0};

// The sampling timer (UI thread only).
uint32_t sampler_id = 0;
int32_t sampler_period = 0;

void pack(const FollowSample& s, int32_t w[SAMPLE_WORDS]) {
  const int32_t v[SAMPLE_WORDS] = {s.overlay_read,       s.target_read,        s.target_in_front,
                                   s.overlay.left,       s.overlay.top,        s.overlay.right,
                                   s.overlay.bottom,     s.target_rect.left,   s.target_rect.top,
                                   s.target_rect.right,  s.target_rect.bottom, 0};
  for (int i = 0; i < SAMPLE_WORDS; i++) w[i] = v[i];
}

void unpack(const int32_t w[SAMPLE_WORDS], FollowSample* s) {
  s->overlay_read = w[0];
  s->target_read = w[1];
  s->target_in_front = w[2];
  s->overlay = ScreenRect{w[3], w[4], w[5], w[6]};
  s->target_rect = ScreenRect{w[7], w[8], w[9], w[10]};
}

// Reads the window system now (UI thread).
FollowSample take_sample(WindowRef target) {
  FollowSample s = {};
  s.target = target;
  const ShellPlatform* p = shell_platform();
  if (!target || !p) return s;
  s.overlay_read = p->overlay_rect(&s.overlay) ? 1 : 0;
  if (!s.overlay_read) return s;
  s.target_read = p->window_rect(target, &s.target_rect) ? 1 : 0;
  const int32_t cx = (s.overlay.left + s.overlay.right) / 2;
  const int32_t cy = (s.overlay.top + s.overlay.bottom) / 2;
  s.target_in_front = p->window_at_point(cx, cy) == target ? 1 : 0;
  return s;
}

void drop_sample() {
  FollowSample none = {};
  follow_sample_publish(none);
}

}  // namespace

void follow_request() {
  if (request_pending.exchange(1, std::memory_order_acq_rel) == 0) {
    shell_platform()->post_follow_request();
  }
}

void follow_request_taken() { request_pending.store(0, std::memory_order_release); }

int32_t follow_request_pending() { return request_pending.load(std::memory_order_acquire); }

void follow_sample_publish(const FollowSample& s) {
  int32_t w[SAMPLE_WORDS];
  pack(s, w);
  const uint32_t seq = sample_sequence.load(std::memory_order_relaxed);
  sample_sequence.store(seq + 1, std::memory_order_relaxed);
  // The odd count is visible before any word of the new sample.
  std::atomic_thread_fence(std::memory_order_release);
  sample_target.store(s.target, std::memory_order_relaxed);
  for (int i = 0; i < SAMPLE_WORDS; i++) sample_words[i].store(w[i], std::memory_order_relaxed);
  sample_sequence.store(seq + 2, std::memory_order_release);
}

void follow_sample_read(FollowSample* out) {
  int32_t w[SAMPLE_WORDS];
  uint64_t target;
  for (;;) {
    const uint32_t before = sample_sequence.load(std::memory_order_acquire);
    if (before & 1) continue;  // the writer is between its stores
    target = sample_target.load(std::memory_order_relaxed);
    for (int i = 0; i < SAMPLE_WORDS; i++) w[i] = sample_words[i].load(std::memory_order_relaxed);
    // The words are read before the count is read again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sample_sequence.load(std::memory_order_relaxed) == before) break;
  }
  *out = FollowSample{};
  out->target = target;
  unpack(w, out);
}

int32_t follow_wants(const FollowSample& s, int32_t frame_width, int32_t frame_height) {
  if (!s.target || !s.overlay_read) return 0;
  int32_t wants = 0;
  const ScreenRect& t = s.target_rect;
  const ScreenRect& o = s.overlay;
  if (s.target_read) {
    bool check_size = true;
    if (t.left != o.left || t.top != o.top) {
      wants |= FOLLOW_MOVE;
    } else if (t.right == o.right && t.bottom == o.bottom) {
      check_size = false;
    }
    if (check_size && (frame_width != t.right - t.left || frame_height != t.bottom - t.top)) {
      wants |= FOLLOW_SIZE;
    }
  }
  // The target in front of the overlay's middle: bring the overlay forward.
  if (s.target_in_front) wants |= FOLLOW_RAISE;
  return wants;
}

void follow_sample() {
  const WindowRef target = sampled_target.load(std::memory_order_acquire);
  if (target) follow_sample_publish(take_sample(target));
}

void follow_check(WindowRef window, int32_t apply) {
  (void)window;
  if (!apply) {
    // The frame path: the last sample against the frame, nothing more.
    FollowSample s;
    follow_sample_read(&s);
    if (!s.target || s.target != sampled_target.load(std::memory_order_acquire)) return;
    if (follow_wants(s, display_state.frame_width, display_state.frame_height)) follow_request();
    return;
  }
  const WindowRef target = display_state.follow_target;
  if (!target) return;
  const FollowSample s = take_sample(target);
  const int32_t wants = follow_wants(s, display_state.frame_width, display_state.frame_height);
  if (!wants) return;
  // Taken before the overlay moved: the frames wait for the next one.
  drop_sample();
  if (wants & FOLLOW_MOVE) set_overlay_position(s.target_rect.left, s.target_rect.top);
  if (wants & FOLLOW_SIZE) {
    set_overlay_size(s.target_rect.right - s.target_rect.left,
                     s.target_rect.bottom - s.target_rect.top);
  }
  if (wants & FOLLOW_RAISE) shell_platform()->raise_overlay();
}

void follow_sampler_update() {
  const ShellPlatform* p = shell_platform();
  const WindowRef target = display_state.follow_target;
  const int32_t period = display_state.draw_interval > 0 ? display_state.draw_interval : 1;
  const int want = target && p && p->start_ui_timer && p->stop_ui_timer;
  if (sampler_id && (!want || period != sampler_period)) {
    p->stop_ui_timer(sampler_id);
    sampler_id = 0;
  }
  const WindowRef sampled = want ? target : 0;
  if (sampled_target.exchange(sampled, std::memory_order_acq_rel) != sampled) drop_sample();
  if (want && !sampler_id) {
    sampler_id = p->start_ui_timer(period, follow_sample);
    sampler_period = period;
  }
}

void follow_sampler_stop() {
  const ShellPlatform* p = shell_platform();
  if (sampler_id && p && p->stop_ui_timer) p->stop_ui_timer(sampler_id);
  sampler_id = 0;
  sampler_period = 0;
  sampled_target.store(0, std::memory_order_release);
  drop_sample();
}

void follow_command() {
  const WindowRef overlay = shell_overlay();
  const ShellPlatform* p = shell_platform();
  if (!config.follow_target) {
    set_highlight(0, overlay);
    set_info_text(NOTICE_MS, u"追従するウィンドウをクリックしてください");
    set_overlay_pick_mode(1);
    if (p->begin_pick) p->begin_pick();
    return;
  }
  config.follow_target = 0;
  apply_settings(overlay, config);
  set_highlight(NOTICE_MS, overlay);
  set_info_text(NOTICE_MS, u"追従を終了します");
}

void follow_pick_completed(int32_t inactive) {
  if (!overlay_pick_mode()) return;
  set_overlay_pick_mode(0);
  set_highlight(HIGHLIGHT_FLASH_MS, 0);
  set_info_text(0, nullptr);
  if (!inactive) return;
  const WindowRef overlay = shell_overlay();
  config.follow_target = shell_platform()->window_under_cursor();
  apply_settings(overlay, config);
  set_highlight(NOTICE_MS, overlay);
  set_info_text(NOTICE_MS, u"追従を開始します");
}
