#pragma once
// Profile (INI) file service: key=value lines under [section] headers.
//   profile_read_text / profile_read_int : one key of a file
//   profile_update_*                     : rewrite a file in one step
//   profile_default_file                 : where the settings file lives
//   platform_module_path                 : the running executable
//
// Windows: the system's profile functions (GetPrivateProfileStringA ...),
// narrow texts in the ANSI code page. Linux: the project's own reader and
// writer (linux/ini_text.h) with the same results for every value that the
// writer can hold; texts are UTF-8.
#include <cstdint>

// The value of `key` in `section`, cut to capacity - 1 bytes, or `fallback`
// (also cut) when the file, the section or the key is missing. Section and
// key names compare without regard to ASCII case. Answers the bytes written
// without the terminator.
int profile_read_text(const char* path, const char* section, const char* key,
                      const char* fallback, char* out, int capacity);

// The value of `key` as a signed decimal number (leading blanks, an optional
// sign, the digits up to the first other character; none: 0; wraps at 32
// bits), or `fallback` when the key is missing or its value empty.
int32_t profile_read_int(const char* path, const char* section, const char* key,
                         int32_t fallback);

// A rewrite of one file. begin makes a temporary copy of the file beside it
// (an empty one when there is no file yet; a missing folder is created);
// write sets one key in the copy (a value holds no line end: it is cut at the
// first CR or LF); commit flushes the copy to the disk and puts it in the
// file's place in one step, then ends the update; abandon throws the copy
// away. Until commit succeeds the old file is untouched. On Linux the file is
// created readable and writable by its owner only (0600). begin answers null
// on failure; write and commit answer 1 or 0 (after a failed commit the
// update is ended and the old file stays).
struct ProfileUpdate;
ProfileUpdate* profile_update_begin(const char* path);
int profile_update_write(ProfileUpdate* update, const char* section, const char* key,
                         const char* value);
int profile_update_commit(ProfileUpdate* update);
void profile_update_abandon(ProfileUpdate* update);

// The settings file's platform location: Windows, the executable's name with
// its last four characters replaced by ".ini"; Linux,
// $XDG_CONFIG_HOME/quillmere/quillmere.ini or ~/.config/quillmere/quillmere.ini.
// Answers 1, or 0 with out empty when it cannot be built or does not fit.
int profile_default_file(char* out, int capacity);

// The running executable's full file name; answers 1, or 0 with out empty.
int platform_module_path(char* out, int capacity);
