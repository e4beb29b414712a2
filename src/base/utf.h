#pragma once
#include <cstdint>

// UTF-8 <-> UTF-16 conversion of the project's own, used where the platform
// has none. Same contract as platform/text_convert.h: cut at a character
// boundary, always terminated when capacity > 0, answers the units written.
// Malformed UTF-8 bytes become U+FFFD; unpaired surrogates become U+FFFD.
int utf8_to_utf16(const char* text, char16_t* out, int capacity);
int utf16_to_utf8(const char16_t* text, char* out, int capacity);
// One code point as UTF-8 into out (room for 4 bytes); answers the bytes
// written, 1 to 4.
int utf8_put(char* out, uint32_t cp);
// The code point of text[*i] (a surrogate pair read whole), *i moved past
// it; an unpaired surrogate is U+FFFD. *i < length.
uint32_t utf16_next(const char16_t* text, int length, int* i);
// Length of a zero-terminated UTF-16 text, at most `capacity` units.
int utf16_length(const char16_t* text, int capacity);
// Copies a zero-terminated UTF-16 text, cut to capacity - 1 units.
int utf16_copy(char16_t* out, int capacity, const char16_t* text);
