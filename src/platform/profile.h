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

// One reading of a whole file, for many keys: the file is opened and read
// once, so that every value comes from the same copy (a save by another
// program between two keys cannot mix two records). open answers an empty
// view for a missing file, and null (profile_failure says why) when the
// file is there but is not a regular file (a FIFO or a device is refused
// at once, never opened for blocking reads) or cannot be read. The reads
// give what profile_read_text / profile_read_int give for the same file;
// has answers 1 when the key is there.
struct ProfileView;
ProfileView* profile_view_open(const char* path);
int profile_view_text(const ProfileView* view, const char* section, const char* key,
                      const char* fallback, char* out, int capacity);
int32_t profile_view_int(const ProfileView* view, const char* section, const char* key,
                         int32_t fallback);
int profile_view_has(const ProfileView* view, const char* section, const char* key);
void profile_view_close(ProfileView* view);

// A rewrite of one file. begin makes a temporary copy of the file beside it
// (an empty one when there is no file yet; a missing folder is created);
// write sets one key in the copy (a value holds no line end: it is cut at the
// first CR or LF); commit flushes the copy to the disk and puts it in the
// file's place in one step, then ends the update; abandon throws the copy
// away. Until commit succeeds the old file is untouched. On Linux the file is
// created readable and writable by its owner only (0600). begin answers null
// on failure; write and commit answer 1 or 0 (after a failed commit the
// update is ended and the old file stays).
//
// Programs that share the file take turns: begin takes an advisory lock on
// "<file>.lock" beside the file (Linux flock, Windows LockFileEx; waiting
// at most 5 s for another program's save) and reads the file under it, so
// that read lets an update keep what another program saved; the lock goes
// at commit or abandon. begin refuses (null) a file that is not a regular
// file, one that is there but cannot be read, and a read-only file (it is
// kept, not replaced behind the user's back). A link is followed: its
// target is replaced and keeps its mode and owner (Linux). read answers 1
// with the value of a key as the file held it when begin read it (with the
// update's own writes), or 0 when it is not there.
struct ProfileUpdate;
ProfileUpdate* profile_update_begin(const char* path);
int profile_update_read(ProfileUpdate* update, const char* section, const char* key, char* out,
                        int capacity);
int profile_update_write(ProfileUpdate* update, const char* section, const char* key,
                         const char* value);
int profile_update_commit(ProfileUpdate* update);
void profile_update_abandon(ProfileUpdate* update);

// Why the last failed profile_view_open or profile_update_* call of this
// thread failed, in a few words ("read-only file", "not a regular file", the
// system's text for an error such as "No space left on device"); empty
// after a success.
const char* profile_failure();

// The settings file's platform location: Windows, the executable's name with
// its last four characters replaced by ".ini"; Linux,
// $XDG_CONFIG_HOME/quillmere/quillmere.ini or ~/.config/quillmere/quillmere.ini.
// Answers 1, or 0 with out empty when it cannot be built or does not fit.
int profile_default_file(char* out, int capacity);

// The running executable's full file name; answers 1, or 0 with out empty.
int platform_module_path(char* out, int capacity);
