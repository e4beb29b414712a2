#pragma once
// One line of the streaming response becomes one display entry.
//   ingest_stream_line(line): finds the top-level "text", decodes and filters
//                             it straight into a ring slot, publishes it.
//                             The value ends at the "," after it, or at the
//                             "}" of its object when it is the last member;
//                             raw UTF-8 in it is decoded as the characters
//                             it encodes (a byte of an ill-formed sequence
//                             is one space), escapes and entities as before
//   json_find_key / json_match_key / json_skip_value: the byte scanner
//   hex_digit_value: 0..15 for a hex digit, 0 for anything else
// A single pass over the bytes: no tree, no allocation; the line is written
// in place (one NUL at the end of the "text" value).

// line: writable, NUL-terminated, without its line end. Stream worker only.
void ingest_stream_line(char* line);

// Position just after the colon of the top-level member `key` of the object
// that begins the line, or null.
char* json_find_key(const char* key, char* line);

// Position just after the colon if a member name equal to `key` (quoted or
// not) stands at p, else null.
char* json_match_key(const char* key, char* p);

// Moves *cursor onto the next "," or ":" at depth 0 outside strings and
// answers 1; answers 0 with *cursor unchanged when the end of the line or a
// closing bracket at depth 0 comes first.
int json_skip_value(char** cursor);

int hex_digit_value(int c);
