#pragma once
// A regular expression without backtracking: compiled to a program that
// runs as a set of threads over the text (every thread steps one code point
// at a time), so that the time to match grows with the text times the
// program and never more, whatever the expression.
//   regex_compile : pattern (code points) into a program; its literals and
//                   class ranges are folded as the text is (fold.h)
//   regex_search  : 1 when the program matches anywhere in the text
//
// The syntax: literals, ".", classes "[a-z]" "[^...]" with ranges and the
// escapes \d \w \s (and \D \W \S), "*" "+" "?" (a lazy "?" after them is
// accepted and means the same for a yes-or-no match), "{n}" "{n,}" "{n,m}",
// "|", groups "(...)" and "(?:...)", the anchors "^" and "$". Anything else
// (back references, look-around) does not compile. A program has at most
// REGEX_MAX_INSTRUCTIONS instructions.
#include <cstdint>

enum { REGEX_MAX_INSTRUCTIONS = 1024, REGEX_MAX_RANGES = 512 };

struct RegexProgram;

// Answers a new program, or null with error (a few words) set.
RegexProgram* regex_compile(const uint32_t* pattern, int length, const char** error);
void regex_free(RegexProgram* program);

// text: folded code points. Allocates nothing.
int regex_search(const RegexProgram* program, const uint32_t* text, int length);
