#pragma once
// What the moderator does, from the moderation window and the hotkeys.
//   shell_load_moderation      : the moderation file beside the settings file
//                                in force; its bad lines as an info text
//   shell_moderation_*         : show, hide, block the author of, or take a
//                                word of, one recent post; pause; clear
// UI thread. Each answers 1 or 0.
#include <cstdint>

int shell_load_moderation();
int shell_moderation_show(uint32_t id);
int shell_moderation_hide(uint32_t id);
// Adds "author:NAME" to the file, puts it in force, hides the author's posts.
int shell_moderation_block_author(uint32_t id);
// Adds a word (UTF-8, one line) to the file's NG words and puts it in force.
int shell_moderation_add_word(const char* word);
// Pause: new posts wait, the stream stays; off again lets them through.
int shell_moderation_toggle_pause();
// Every entry on screen finishes at once.
int shell_clear_screen();
