// The input box's key rules: which Enter posts (tweet_type), the checks
// before posting, and showing and collapsing the box.
#include "shell/input_box.h"

#include "core/display_state.h"
#include "platform/clock.h"
#include "settings/config.h"
#include "shell/display.h"
#include "shell/service_bridge.h"
#include "shell/shell_platform.h"

namespace {

uint32_t last_enter_tick = 0;

enum { BOX_UNITS = 256 };

int enter_posts(int32_t ctrl, int32_t shift, uint32_t now) {
  switch (config.tweet_type) {
    case 1: return ctrl;
    case 2: return shift;
    case 3: return static_cast<uint32_t>(now - last_enter_tick) < 1000u;
    default: return 1;
  }
}

void post_from_box() {
  const ShellPlatform* p = shell_platform();
  char16_t text[BOX_UNITS];
  if (p->input_box_text(text, BOX_UNITS) == 0) return;
  const char16_t* hashtag = connected_hashtag();
  if (!hashtag) {
    set_info_text(2000, u"接続をしてから投稿してください");
    return;
  }
  switch (shell_queue_post(text, hashtag, config.oauth_token, config.oauth_token_secret)) {
    case 0: p->set_input_box_text(u""); break;
    case 1: set_info_text(2000, u"文字数が多すぎます"); break;
    default: set_info_text(2000, u"前の発言が投稿中です"); break;
  }
}

}  // namespace

int input_box_key(InputKey key, int32_t ctrl_held, int32_t shift_held) {
  if (!config.tweet_form) return key == INPUT_KEY_ENTER;  // no line breaks
  const uint32_t now = platform_tick_count();
  switch (key) {
    case INPUT_KEY_ENTER:
      if (enter_posts(ctrl_held, shift_held, now)) post_from_box();
      last_enter_tick = now;
      return 1;
    case INPUT_KEY_ERASE: {
      char16_t first[2];
      set_input_box_shown(shell_platform()->input_box_text(first, 2) > 0 ? 1 : 0);
      last_enter_tick = now - 1000;
      return 0;
    }
    default:
      last_enter_tick = now - 1000;
      return 0;
  }
}

void input_box_text_changed() {
  if (!config.tweet_form) return;
  char16_t first[2];
  if (shell_platform()->input_box_text(first, 2) > 0) set_input_box_shown(1);
}

void input_box_composing() {
  if (config.tweet_form) set_input_box_shown(1);
}
