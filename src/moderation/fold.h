#pragma once
// The form in which rules and posts are compared: NFKC with full case
// folding (base/unicode.h), so that width forms, compatibility forms,
// letter case and composed or decomposed marks compare as one.
//   fold_text: UTF-16 or UTF-8 text into folded code points
//
// Full-width ASCII folds to ASCII, half-width katakana to full-width with
// their sound marks composed, ligatures and circled or squared forms to
// what they stand for, upper case to lower case in every script, a
// combining mark after its letter to the composed letter. Nothing is
// allocated; text whose fold does not fit capacity is cut.
#include <cstdint>

// Answers the code points written to out (at most capacity).
int fold_utf16(const char16_t* text, int length, uint32_t* out, int capacity);
int fold_utf8(const char* text, int length, uint32_t* out, int capacity);

// One code point's fold when it is one code point (a letter, a full-width
// form), else the code point itself (a ligature such as ﬁ folds to two).
uint32_t fold_code_point(uint32_t cp);
