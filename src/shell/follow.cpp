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
#include "shell/resources.h"

namespace {
std::atomic<int32_t> request_pending{0};
}

void follow_request() {
  if (request_pending.exchange(1, std::memory_order_acq_rel) == 0) {
    shell_platform()->post_follow_request();
  }
}

void follow_request_taken() { request_pending.store(0, std::memory_order_release); }

int32_t follow_request_pending() { return request_pending.load(std::memory_order_acquire); }

void follow_check(WindowRef window, int32_t apply) {
  const WindowRef target = display_state.follow_target;
  if (!target) return;
  const ShellPlatform* p = shell_platform();
  ScreenRect o;
  if (!p->overlay_rect(&o)) return;
  ScreenRect t;
  if (p->window_rect(target, &t)) {
    bool check_size = true;
    if (t.left != o.left || t.top != o.top) {
      if (apply) {
        set_overlay_position(t.left, t.top);
      } else {
        follow_request();
      }
    } else if (t.right == o.right && t.bottom == o.bottom) {
      check_size = false;
    }
    if (check_size) {
      const int32_t w = t.right - t.left;
      const int32_t h = t.bottom - t.top;
      if (display_state.frame_width != w || display_state.frame_height != h) {
        if (apply) {
          set_overlay_size(w, h);
        } else {
          follow_request();
        }
      }
    }
  }
  // The target in front of the overlay's middle: bring the overlay forward.
  const int32_t cx = (o.left + o.right) / 2;
  const int32_t cy = (o.top + o.bottom) / 2;
  if (p->window_at_point(cx, cy) == target) {
    if (apply) {
      p->raise_overlay();
    } else {
      follow_request();
    }
  }
  (void)window;
}

void follow_command() {
  const WindowRef overlay = shell_overlay();
  const ShellPlatform* p = shell_platform();
  if (!config.follow_target) {
    set_highlight(0, overlay);
    set_info_text(NOTICE_MS, kFollowClickTarget);
    set_overlay_pick_mode(1);
    if (p->begin_pick) p->begin_pick();
    return;
  }
  config.follow_target = 0;
  apply_settings(overlay, config);
  set_highlight(NOTICE_MS, overlay);
  set_info_text(NOTICE_MS, kFollowEnded);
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
  set_info_text(NOTICE_MS, kFollowStarted);
}
