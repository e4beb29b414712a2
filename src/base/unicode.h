#pragma once
// Unicode normalisation and grapheme clusters of the project's own, from
// tables generated out of the Unicode Character Database (unicode_tables.h,
// scripts/make-unicode-tables.py); no ICU, the same on every platform.
//   unicode_nfkc            : NFKC of code points
//   unicode_nfkc_fold       : NFKC with full case folding: the form in which
//                             hashtags and moderation rules compare
//   unicode_nfkc_fold_utf8  : the same straight from UTF-8
//   unicode_nfkc_append / unicode_compose : the two halves, for callers that
//                             decode text of their own (UTF-16)
//   unicode_graphemes_utf8  : extended grapheme clusters in UTF-8 text
//   GraphemeCursor          : where the clusters break, code point by code
//                             point
//
// NFKC here is the standard one: each code point's full compatibility
// decomposition (Hangul syllables by the algorithm), canonical ordering of
// the combining marks, then canonical composition without the excluded
// composites. The folding form decomposes NFKD(fold(NFKD(c))) (CaseFolding
// statuses C and F) before ordering and composing, so that "ＡＢＣ",
// "ABC" and "abc" fold alike, as do "é" and "e" + U+0301, "ﬁ" and "fi".
// Nothing is allocated: the caller's buffer holds the result, and text
// whose decomposition does not fit is cut at the last whole code point's
// mapping that fits.
#include <cstdint>

// Answers the code points written to out (at most capacity).
int unicode_nfkc(const uint32_t* text, int length, uint32_t* out, int capacity);
int unicode_nfkc_fold(const uint32_t* text, int length, uint32_t* out, int capacity);
// Malformed UTF-8 bytes fold as U+FFFD.
int unicode_nfkc_fold_utf8(const char* text, int length, uint32_t* out, int capacity);

// Appends cp's decomposition (fold: the folding one) to out[0..*n) in
// canonical order. Answers 0, out unchanged, when it does not fit.
int unicode_nfkc_append(uint32_t cp, int fold, uint32_t* out, int capacity, int* n);
// Composes decomposed, ordered text in place; answers its new length.
int unicode_compose(uint32_t* text, int length);

// The canonical combining class of cp (0 for starters).
int unicode_combining_class(uint32_t cp);

// Extended grapheme clusters (UAX #29, without tailoring) in UTF-8 text
// of length bytes.
int unicode_graphemes_utf8(const char* text, int length);

struct GraphemeCursor {
  int started;       // 0 before the first code point
  int previous;      // grapheme break property of the code point before
  int regional_run;  // regional indicators just before, in a row
  int emoji;         // 1: Extended_Pictographic Extend*; 2: and a ZWJ after it
};
void grapheme_cursor_reset(GraphemeCursor* c);
// Answers 1 when a cluster begins at cp (always for the first), and moves
// the cursor past it.
int grapheme_cursor_next(GraphemeCursor* c, uint32_t cp);

// The database's version the tables were made from ("15.0.0").
const char* unicode_tables_version();
