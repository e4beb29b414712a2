/*
 * Carries out the moderator's actions on the recent posts, the rules file and the screen. Actions
 * on posts take the display lock for the call into the moderation code. A new rule is first added
 * to the file and then takes effect through shell_load_moderation, which reads the whole file
 * again, so the file stays the source of the rules in force.
 */
#include "shell/moderation_control.h"

#include <cstdio>
#include <cstring>

#include "base/utf.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "moderation/moderation.h"
#include "moderation/queue.h"
#include "settings/config.h"
#include "shell/resources.h"

namespace {

int rules_path(char* out, int capacity) {
  char settings[CONFIG_PATH_BYTES];
  return config_file_path(settings, sizeof settings) && moderation_file_path(settings, out, capacity);
}

void info(const char* text) {
  char16_t wide[INFO_TEXT_UNITS];
  utf8_to_utf16(text, wide, INFO_TEXT_UNITS);
  set_info_text(8000, wide);
}

}  // namespace

int shell_load_moderation() {
  char path[MODERATION_PATH_BYTES];
  if (!rules_path(path, sizeof path)) return 0;
  // Being static, the report is shared by all calls, which therefore must not overlap.
  static ModerationReport report;  // large: not on the UI thread's stack
  if (!moderation_load_file(path, &report)) {
    info(info_rules_unreadable);
    return 0;
  }
  if (report.error_count > 0) {
    char text[INFO_TEXT_UNITS];
    int n = std::snprintf(text, sizeof text, info_rules_left_out, report.error_count);
    // Both limits on i are needed, since the count of errors may exceed the texts kept. The test
    // on n ends the loop once the text is full, before the remaining size could go below zero.
    for (int i = 0; i < report.error_count && i < MODERATION_MAX_ERRORS && n < static_cast<int>(sizeof text) - 1; i++)
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %s;", report.errors[i]);
    info(text);
  }
  return 1;
}

int shell_moderation_show(uint32_t id) {
  DisplayLockHold hold;
  return moderation_post_show(id, now_ms());
}

int shell_moderation_hide(uint32_t id) {
  DisplayLockHold hold;
  return moderation_post_hide(id);
}

// The author's name is copied out under the lock, because the recent post may be gone once it is
// released. The file work follows without the lock, so drawing does not wait for the disk. If
// saving fails, the posts already hidden stay hidden and the answer is 0.
int shell_moderation_block_author(uint32_t id) {
  char author[TWEET_AUTHOR_BYTES] = {};
  {
    DisplayLockHold hold;
    for (int i = 0; i < moderation_recent_count(); i++) {
      const RecentPost* p = moderation_recent_at(i);
      if (p->id == id) std::snprintf(author, sizeof author, "%s", p->author);
    }
    if (!author[0]) return 0;
    moderation_hide_author(author);
  }
  char path[MODERATION_PATH_BYTES];
  char line[TWEET_AUTHOR_BYTES + 8];
  std::snprintf(line, sizeof line, "author:%s", author);
  if (!rules_path(path, sizeof path) || !moderation_add_rule(path, line)) {
    info(info_author_not_saved);
    return 0;
  }
  return shell_load_moderation();
}

int shell_moderation_add_word(const char* word) {
  char path[MODERATION_PATH_BYTES];
  if (!word || !word[0]) return 0;
  char line[512];
  // A word that would read as another kind of rule keeps its meaning.
  const int escape = word[0] == '#' || word[0] == '/' || word[0] == '\\' || !std::strncmp(word, "author:", 7) ||
                     !std::strncmp(word, "rate:", 5);
  std::snprintf(line, sizeof line, "%s%s", escape ? "\\" : "", word);
  if (!rules_path(path, sizeof path) || !moderation_add_rule(path, line)) {
    info(info_word_not_saved);
    return 0;
  }
  return shell_load_moderation();
}

int shell_moderation_toggle_pause() {
  moderation_set_paused(!moderation_paused());
  info(moderation_paused() ? info_paused : info_resumed);
  return 1;
}

int shell_clear_screen() {
  DisplayLockHold hold;
  clear_ring();
  return 1;
}
