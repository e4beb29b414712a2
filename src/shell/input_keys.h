#pragma once
// The input box's key rules, over key events, for both front ends.
//   input_box_key_down   : a key pressed in the box (Enter may post)
//   input_box_char       : a character typed; a carriage return is swallowed
//   input_box_after_char : after the edit control took a character
//   input_box_composition: the input method is composing
//
// The front end owns the edit control and passes every event on to it
// unless told to swallow it. It gives the rules its box through
// InputBoxHost. Post keys by config.tweet_type: 0 Enter, 1 Ctrl+Enter,
// 2 Shift+Enter, 3 two Enters less than 1000 ms apart with no other key
// between; any other value as 0.
//
// The hashtag appended to a post is the connection's, when
// config.tweet_hash is 1.
#include <cstdint>

enum InputKey { INPUT_KEY_ENTER, INPUT_KEY_BACK, INPUT_KEY_DELETE, INPUT_KEY_OTHER };

enum InputVerdict { INPUT_PASS = 0, INPUT_SWALLOW = 1 };

enum { INPUT_TEXT_UNITS = 256, DOUBLE_ENTER_MS = 1000 };

struct InputBoxHost {
  // The box's text, at most capacity - 1 units and the terminator.
  void (*get_text)(char16_t* out, int capacity, void* user);
  // The box's text length (taken before the edit control handles the key).
  int (*text_length)(void* user);
  // Empties the box.
  void (*clear_text)(void* user);
  // Shows (1) or collapses (0) the box: set_input_box_shown.
  void (*set_shown)(int shown, void* user);
  void* user;
};

// now: the millisecond tick count. Always answers INPUT_PASS: the key goes
// on to the edit control.
int input_box_key_down(InputKey key, int ctrl_held, int shift_held, uint32_t now,
                       const InputBoxHost* host);

// INPUT_SWALLOW for a carriage return (13), whatever tweet_form; else
// INPUT_PASS.
int input_box_char(uint32_t code);

// After a character other than CR reached the edit control (tweet_form 1):
// shows the box when it holds text.
void input_box_after_char(const InputBoxHost* host);

// Text composition under way (tweet_form 1): shows the box.
void input_box_composition(const InputBoxHost* host);

// How a post leaves: text and hashtag (null when none is appended) as
// queue_status_update takes them, and its answers (0 queued, 1 too long,
// 2 a post is pending). Null, the default: the classic service's
// queue_status_update with config's token.
typedef int (*InputPostFn)(const char16_t* text, const char16_t* hashtag);
void set_input_post(InputPostFn post);

