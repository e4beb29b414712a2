#pragma once
// The log of what was shown: one JSON line for each entry handed to the
// screen, appended to a file of the day (UTC) in the log folder.
//   shown_log_configure  : on or off (off by default) and the folder
//   shown_log_set_source : the name the lines give as the source
//   shown_log_entry      : one line (producer side)
//   shown_log_file_name  : "YYYY-MM-DD.jsonl" for a time
//
// A line: {"time":"2026-12-25T05:44:42.123Z","source":"mastodon",
// "author":"name@host","text":"..."}; strings escaped as JSON, the text as
// the entry shows it. Nothing else is written: no token, no settings.
// The folder: Linux $XDG_DATA_HOME/quillmere/log/ (~/.local/share/...),
// Windows a "log" folder beside the executable (text_file.h).
#include <cstdint>

enum { SHOWN_LOG_PATH_BYTES = 1024 };

// folder null or empty: the platform's own. UI thread, before the workers
// start or while they run (the switch is an atomic; the folder is read only
// when the log is turned on from off).
void shown_log_configure(int on, const char* folder);

// source: a text that lives as long as the program ("classic", "mastodon").
void shown_log_set_source(const char* source);
const char* shown_log_source();

// Allocates nothing; a failed write loses the line and nothing else.
void shown_log_entry(const char* author, const char16_t* text, int length);

// time: 100-nanosecond intervals since 1601-01-01 (platform/clock.h).
void shown_log_file_name(uint64_t filetime, char* out, int capacity);
