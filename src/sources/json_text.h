#pragma once
// What the sources need of JSON, over a writable NUL-terminated text and
// without a tree (the member search is intake/stream_line.h's scanner).
//   json_is_valid       : the whole text is one well-formed JSON value
//   json_member         : a member of the object at p (top level of it)
//   json_decode_string  : a string value decoded to UTF-8, in place
//   json_copy_string    : a string member decoded into the caller's field
//   json_read_int       : a number member as a 32-bit integer
//   json_is_null        : the value at p is null

// 1 when text[0..length) is one JSON value (RFC 8259: objects, arrays,
// strings with their escapes, numbers, true, false, null) with blanks around
// it and nothing else. Nesting deeper than 256 counts as not valid.
int json_is_valid(const char* text, int length);

// The value of member `key` of the object that starts at object (blanks
// first allowed): a pointer to its first byte after blanks, or null.
char* json_member(char* object, const char* key);

// value points at a string's opening quote. Decodes the string to UTF-8 in
// its own place (the result is never longer), terminates it, and answers its
// start (just after where the quote was), or null when value is not a
// string. A lone surrogate becomes U+FFFD. The bytes after the string's
// old end are left as they were.
char* json_decode_string(char* value);

// The string member `key` of object decoded into out (cut to capacity - 1
// bytes, terminated). Leaves the object as it was. Answers 1 when the member
// is a string that fitted whole, else 0 with out empty.
int json_copy_string(char* object, const char* key, char* out, int capacity);

// The member `key` of object as an integer: answers 1 and sets *value when it
// is a number (the fraction dropped; out-of-range values are not read).
int json_read_int(char* object, const char* key, int* value);

int json_is_null(const char* value);
