/*
 * Decides which Enter sends the box's text and when the box is shown or collapsed. Every key down
 * passes through input_box_key_down, which keeps the tick of the last Enter for the double-Enter
 * setting and calls try_post when the configured combination is met. The box is reached only
 * through the host's callbacks.
 */
#include "shell/input_keys_internal.h"

#include "core/display_state.h"
#include "service/post.h"
#include "settings/config.h"

namespace {

uint32_t last_enter_tick = 0;  // UI thread only
InputPostFn input_post = nullptr;  // UI thread only

int enter_posts(int ctrl_held, int shift_held, uint32_t now) {
  switch (config.tweet_type) {
    case 1: return ctrl_held;
    case 2: return shift_held;
    // Unsigned subtraction survives the wrap of the tick count: a last Enter at 4294967200 and one
    // at 300 are 396 ms apart, which posts.
    case 3: return static_cast<uint32_t>(now - last_enter_tick) < DOUBLE_ENTER_MS;
    default: return 1;
  }
}

void try_post(const InputBoxHost* host) {
  char16_t text[INPUT_TEXT_UNITS];
  text[0] = 0;
  host->get_text(text, INPUT_TEXT_UNITS, host->user);
  if (!text[0]) return;
  const char16_t* hashtag = connected_hashtag();
  if (!hashtag) {
    set_info_text(2000, kPostNotConnected);
    return;
  }
  int r = input_post ? input_post(text, config.tweet_hash ? hashtag : nullptr)
                     : queue_status_update(text, config.tweet_hash ? hashtag : nullptr, config.oauth_token,
                                           config.oauth_token_secret);
  // The box is emptied only once the post is queued; after any other answer the text stays for
  // another try.
  if (r == 0) host->clear_text(host->user);
  else if (r == 2) set_info_text(2000, kPostPending);
  else set_info_text(2000, kPostTooLong);
}

}  // namespace

int input_box_key_down(InputKey key, int ctrl_held, int shift_held, uint32_t now,
                       const InputBoxHost* host) {
  if (config.tweet_form != 1) return INPUT_PASS;
  if (key == INPUT_KEY_ENTER) {
    if (enter_posts(ctrl_held, shift_held, now)) try_post(host);
    last_enter_tick = now;
  } else if (key == INPUT_KEY_BACK || key == INPUT_KEY_DELETE) {
    // The length is from before the erase: removing the last character leaves the box shown, and
    // the next erase, on an empty box, collapses it.
    host->set_shown(host->text_length(host->user) > 0 ? 1 : 0, host->user);
    // Puts the last Enter exactly 1000 ms back, which is no longer below the limit, so the next
    // Enter counts as a first one.
    last_enter_tick = now - DOUBLE_ENTER_MS;
  } else {
    last_enter_tick = now - DOUBLE_ENTER_MS;
  }
  return INPUT_PASS;
}

int input_box_char(uint32_t code) { return code == 13 ? INPUT_SWALLOW : INPUT_PASS; }

void input_box_after_char(const InputBoxHost* host) {
  if (config.tweet_form != 1) return;
  if (host->text_length(host->user) > 0) host->set_shown(1, host->user);
}

void input_box_composition(const InputBoxHost* host) {
  if (config.tweet_form == 1) host->set_shown(1, host->user);
}

void set_input_post(InputPostFn post) { input_post = post; }

void reset_input_keys() { last_enter_tick = 0; }

uint32_t input_last_enter_tick() { return last_enter_tick; }
