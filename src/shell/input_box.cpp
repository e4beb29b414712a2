/*
 * Connects the key rules to the platform's input box: the callbacks in box read, empty and show
 * it, and the public functions hand each event to the rules with that box.
 */
#include "shell/input_box.h"

#include "platform/clock.h"
#include "shell/display.h"
#include "shell/shell_platform.h"

namespace {

void box_text(char16_t* out, int capacity, void*) {
  shell_platform()->input_box_text(out, capacity);
}

// Two units are enough, because the rules only ask whether the length is above 0.
int box_length(void*) {
  char16_t first[2];
  return shell_platform()->input_box_text(first, 2);
}

void box_clear(void*) { shell_platform()->set_input_box_text(u""); }

void box_shown(int shown, void*) { set_input_box_shown(shown); }

const InputBoxHost box = {box_text, box_length, box_clear, box_shown, nullptr};

}  // namespace

int input_box_key(InputKey key, int32_t ctrl_held, int32_t shift_held) {
  // The rules run first, so a post reads the text before Enter is swallowed. Enter answers 1
  // whether or not it posted.
  input_box_key_down(key, ctrl_held, shift_held, platform_tick_count(), &box);
  return key == INPUT_KEY_ENTER && input_box_char(13) == INPUT_SWALLOW;
}

void input_box_text_changed() { input_box_after_char(&box); }

void input_box_composing() { input_box_composition(&box); }
