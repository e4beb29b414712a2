#pragma once
// The input box's key rules (shell/input_keys.h) over the shell's own
// box: the front end reports its key events here.
//   input_box_key          : a key goes down in the box (Enter may post)
//   input_box_text_changed : a character went in (the box shows itself)
//   input_box_composing    : an input-method composition changed
// Backspace and Delete count alike (INPUT_KEY_ERASE). UI thread only.
#include <cstdint>

#include "shell/input_keys.h"

static constexpr InputKey INPUT_KEY_ERASE = INPUT_KEY_BACK;

// Answers 1 when the key is not to reach the box (Enter: its carriage
// return is swallowed), else 0.
int input_box_key(InputKey key, int32_t ctrl_held, int32_t shift_held);
void input_box_text_changed();
void input_box_composing();
