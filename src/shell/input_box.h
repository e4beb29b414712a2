#pragma once
// The input box's key rules, fed by the front end's key events.
//   input_box_key          : a key goes down in the box; answers 1 when the
//                            box is not to see it (every Enter)
//   input_box_text_changed : a character went in (the box shows itself)
//   input_box_composing    : an input-method composition changed
// UI thread only.
#include <cstdint>

enum InputKey : int32_t {
  INPUT_KEY_ENTER,  // Return, keypad Enter
  INPUT_KEY_ERASE,  // Backspace, Delete
  INPUT_KEY_OTHER,
};

int input_box_key(InputKey key, int32_t ctrl_held, int32_t shift_held);
void input_box_text_changed();
void input_box_composing();
