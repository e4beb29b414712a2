#pragma once
// What may be shown: the moderation rules and the check every source makes
// before it publishes an entry.
//   moderation_parse      : the moderation file's text into a rule set
//   moderation_install    : makes a rule set the one in force (UI thread)
//   moderation_allows     : 1 when an entry may be shown (producer side)
//   moderation_load_file  : parse and install the file beside the settings
//   moderation_file_path  : that file's name
//   moderation_add_rule   : one more line in the file, saved in one step
//
// The file: one rule a line, UTF-8; a line starting with "#" and a blank
// line say nothing. "/expression/" is a regular expression (regex.h),
// "author:NAME" blocks an author (as the source names them: classic
// screen_name, Mastodon acct such as "name@host"), "rate:N" lets an author
// show at most N entries a minute (0, the default, no limit), and any other
// line is an NG word ("\" first lets a word begin with "#", "/", "author:" or
// "rate:"). Words and expressions match anywhere in the text, without regard
// to case, after the width fold of fold.h (full-width "ＳＰＡＭ" is "spam");
// authors compare without regard to ASCII case. A line that does not make a
// rule (an expression that does not compile, a bad rate) is reported with
// its line number and left out; the rest still count.
//
// Matching allocates nothing and runs in time linear in the text for the
// words (one automaton for all of them) and in text times program for each
// expression: no backtracking, nothing can stall the stream.
#include <cstdint>

#include "core/clock.h"

enum {
  MODERATION_MAX_ERRORS = 32,
  MODERATION_ERROR_BYTES = 160,
  MODERATION_PATH_BYTES = 1024,
};

struct ModerationRules;

struct ModerationReport {
  int words;
  int expressions;
  int authors;
  int rate_per_minute;
  int error_count;  // every bad line; the first MODERATION_MAX_ERRORS are kept
  char errors[MODERATION_MAX_ERRORS][MODERATION_ERROR_BYTES];  // "line 12: an unclosed group"
};

// A new rule set from the file's text (length bytes), or null when memory
// ran out. report may be null.
ModerationRules* moderation_parse(const char* text, int length, ModerationReport* report);
void moderation_free(ModerationRules* rules);

// Puts rules in force (null: none) and frees the set it replaces once no
// check is using it. Resets the rate counts. UI thread.
void moderation_install(ModerationRules* rules);

// The check: author (UTF-8, may be empty) and text (UTF-16, length units).
// Counts the entry toward the author's rate when it passes the rules.
// now: the producer's clock. Allocates nothing.
int moderation_allows(const char* author, const char16_t* text, int length, TimeMs now);

// The rule checks alone, without the rate (the moderation window's view).
int moderation_rules_match(const ModerationRules* rules, const char* author, const char16_t* text, int length);

// The moderation file beside settings_path: the same folder, "moderation.txt".
int moderation_file_path(const char* settings_path, char* out, int capacity);

// Reads, parses and installs the file; a missing file installs no rules.
// Answers 1, or 0 when the file is there but cannot be read (the rules in
// force stay).
int moderation_load_file(const char* path, ModerationReport* report);

// Appends one rule line to the file by writing the whole new file beside it
// and renaming it into place: a failure keeps the old file. Answers 1 or 0.
int moderation_add_rule(const char* path, const char* line);
