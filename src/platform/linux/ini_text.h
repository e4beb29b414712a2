#pragma once
// The INI text itself, as pure functions over bytes (no files): the Linux
// profile backend reads and edits settings files with these, and the fuzz
// targets call them on arbitrary input.
//
// Syntax read: lines end at LF, CR or CR LF; a UTF-8 byte order mark at the
// start is skipped; blanks (space, tab, VT, FF) around names and values are
// dropped; "[name]" opens a section; a line whose first non-blank is ";" is
// a comment; "key=value" sets a key (the first "=" splits); other lines are
// ignored. A value wrapped in one pair of matching quotes (" or ') loses
// them, so a written value with blanks at its ends can be quoted and read
// back unchanged. Section and key names compare without regard to ASCII
// case; the first matching key of any matching section counts.
#include <cstddef>

// Answers 1 and copies the value of `key` in `section` into out (cut to
// capacity - 1 bytes, terminated when capacity > 0), or answers 0 when the
// key is not there. `data` need not be terminated and may hold any bytes.
int ini_find_value(const char* data, size_t size, const char* section, const char* key,
                   char* out, int capacity);

// A growable INI text being edited.
struct IniText {
  char* data;
  size_t size;
  size_t capacity;
};

// Sets `key` in `section` so that ini_find_value reads `value` back: the
// first such key is rewritten in place, a new key goes at the end of the
// first matching section, a missing section is appended. The value is cut
// at its first CR or LF; it is quoted when blanks at its ends or quotes
// around it would otherwise be lost. Answers 1, or 0 when memory runs out
// (the text is then unchanged).
int ini_set_value(IniText& text, const char* section, const char* key, const char* value);

// Replaces the text's contents with a copy of `size` bytes; answers 1 or 0.
int ini_text_assign(IniText& text, const char* data, size_t size);
void ini_text_free(IniText& text);
