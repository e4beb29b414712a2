#pragma once
// The form in which rules and posts are compared: the compatibility forms
// folded as NFKC folds them, then letter case folded.
//   fold_text: UTF-16 or UTF-8 text into folded code points
//
// What is folded: full-width ASCII (U+FF01..U+FF5E) to ASCII, the
// ideographic space to a space, half-width katakana and their sound marks
// to full-width katakana (a following voiced or semi-voiced mark is joined
// to the kana before it, as NFKC composes it, the combining marks
// U+3099/U+309A too), and upper case to lower case for ASCII, Latin-1,
// Greek and Cyrillic. Nothing is allocated.
#include <cstdint>

// Answers the code points written to out (at most capacity).
int fold_utf16(const char16_t* text, int length, uint32_t* out, int capacity);
int fold_utf8(const char* text, int length, uint32_t* out, int capacity);

// One code point's case and width fold (no joining of marks).
uint32_t fold_code_point(uint32_t cp);
