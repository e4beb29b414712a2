// The glyph source answers a character asked again exactly as it answered
// it the first time: metrics, size and bitmap, also after hundreds of other
// characters at a large size (enough to have it start its store afresh), and
// the same as a second font of the same face and size asked in the
// opposite order.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "platform/glyphs.h"

namespace {

struct Answer {
  uint32_t bytes;
  GlyphMetrics m;
  std::vector<uint8_t> bits;
  bool operator==(const Answer& o) const {
    return bytes == o.bytes && m.black_box_x == o.m.black_box_x && m.black_box_y == o.m.black_box_y &&
           m.origin_x == o.m.origin_x && m.origin_y == o.m.origin_y && m.cell_inc_x == o.m.cell_inc_x &&
           bits == o.bits;
  }
};

uint8_t buffer[65536];

// The size request, then the bitmap request, as the rasteriser makes them.
Answer ask(GlyphFont* font, char16_t code) {
  Answer a = {};
  a.bytes = platform_glyph_bitmap(font, code, &a.m, 0, nullptr);
  if (a.bytes != GLYPH_FAILED && a.bytes > 0 && a.bytes <= sizeof buffer) {
    memset(buffer, 0xCC, sizeof buffer);
    GlyphMetrics again = {};
    EXPECT_EQ(platform_glyph_bitmap(font, code, &again, sizeof buffer, buffer), a.bytes) << int(code);
    a.bits.assign(buffer, buffer + a.bytes);
  }
  return a;
}

TEST(GlyphSource, AskedAgainAnswersTheSame) {
  const int32_t size = 120;  // 300 kanji of this size overflow any small store
  GlyphFont* first = platform_font_create("MS UI Gothic", size);
  GlyphFont* second = platform_font_create("MS UI Gothic", size);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<char16_t> codes = {u' ', u'a', u'k', u'に', u'の', u'W', u'\u3000', 0xFFFF, 0xD83D};
  for (char16_t c = 0x4E00; c < 0x4E00 + 300; ++c) codes.push_back(c);
  std::vector<Answer> answers;
  for (char16_t c : codes) answers.push_back(ask(first, c));
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < codes.size(); ++i) {
      ASSERT_TRUE(ask(first, codes[i]) == answers[i]) << "round " << round << " code " << int(codes[i]);
    }
  }
  for (size_t i = codes.size(); i-- > 0;) {
    ASSERT_TRUE(ask(second, codes[i]) == answers[i]) << "second font, code " << int(codes[i]);
  }
  EXPECT_EQ(answers[0].bytes, 0u);  // a blank
  EXPECT_GT(answers[3].bytes, 0u);
  platform_font_destroy(first);
  platform_font_destroy(second);
}

}  // namespace
