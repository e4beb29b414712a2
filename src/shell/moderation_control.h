#pragma once
// What the moderator does, from the moderation window and the hotkeys.
//   shell_load_moderation      : the moderation file beside the settings file
//                                in force; its bad lines as an info text
//   shell_moderation_*         : show, hide, block the author of, or take a
//                                word of, one recent post; pause; clear
//   recent_list_changed        : whether a window's list is to be filled again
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

// What a moderation window last listed of the recent posts: the newest
// post's id and a sum of the states, so that a changed state shows too.
struct ListedRecent {
  uint32_t newest_id;
  uint32_t states;
};
// Nothing listed yet: the next check answers 1.
void listed_recent_reset(ListedRecent* listed);
// 1 when the recent posts or their states changed since *listed was
// taken, which then holds the new ones. Under display_lock.
int recent_list_changed(ListedRecent* listed);
