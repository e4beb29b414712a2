#pragma once
// Character classes the glyph sources of both systems use when they pick a
// face for each character of a text they shape.
//   emoji_presentation : shown as a picture by default
//   emoji_component    : a joiner, selector, skin tone, keycap or tag that
//                        belongs to the character before it
//   default_ignorable  : drawn as nothing when a face lacks it
#include <cstdint>

inline int emoji_presentation(uint32_t c) {
  static const uint32_t bmp[][2] = {
      {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
      {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
      {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
      {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
      {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
      {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}};
  if (c >= 0x1F000) return c <= 0x1FAFF;
  if (c < 0x231A || c > 0x2B55) return 0;
  for (const auto& r : bmp)
    if (c >= r[0] && c <= r[1]) return 1;
  return 0;
}

inline int emoji_component(uint32_t c) {
  return c == 0x200C || c == 0x200D || c == 0x20E3 || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

inline int default_ignorable(uint32_t c) {
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether the character at `i` starts an emoji: an emoji by default, or one
// that a picture selector, a keycap or a skin tone follows.
inline int starts_emoji(const uint32_t* text, int32_t n, int32_t i) {
  const uint32_t c = text[i];
  const uint32_t next = i + 1 < n ? text[i + 1] : 0;
  return emoji_presentation(c) || next == 0xFE0F || next == 0x20E3 ||
         (c >= 0x1F1E6 && c <= 0x1F1FF);
}
