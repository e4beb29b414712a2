// Text as people post it, through the real glyph source (FreeType,
// fontconfig, HarfBuzz and FriBidi on Linux; GDI and Uniscribe under Wine)
// and the rasteriser: emoji, sequences, marks, right-to-left and mixed
// scripts, characters no face has, lone surrogates.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/display_state.h"
#include "platform/glyphs.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"

namespace {

const int32_t SIZE = 36;

class ShapedText : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_surface_state();
    set_glyph_source(nullptr);
    for (int c = 0; c < 3; ++c) display_state.text_rgb[c] = 255;
    make_font("MS UI Gothic", SIZE, 0);
    ASSERT_NE(display_state.font, nullptr);
    ASSERT_TRUE(create_surface(0, 800, 120));
  }
  void TearDown() override { reset_surface_state(); }

  FrameBuffer* frame() { return display_state.frame_buffer.load(); }
  void clear() {
    FrameBuffer* fb = frame();
    memset(fb->pixels, 0, static_cast<size_t>(fb->width) * fb->height * 4);
  }
};

std::vector<uint32_t> points(const std::u16string& t) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < t.size(); ++i) {
    uint32_t c = t[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00u);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

std::vector<ShapedGlyph> shape(const std::u16string& t) {
  std::vector<uint32_t> p = points(t);
  std::vector<ShapedGlyph> g(p.size() * 4 + 8);
  const int32_t n = platform_shape_text(display_state.font, p.data(), int32_t(p.size()), g.data(), int32_t(g.size()));
  g.resize(n > 0 ? size_t(n) : 0);
  return g;
}

// Glyphs that take room (an advance), which is what a reader counts.
int cells(const std::vector<ShapedGlyph>& g) {
  int n = 0;
  for (const ShapedGlyph& s : g) n += s.advance > 0;
  return n;
}

struct Ink {
  int lit = 0;     // pixels with any alpha
  int colour = 0;  // opaque enough and far from grey
  int x0 = 1 << 30, x1 = -1;
};

Ink ink(const FrameBuffer* fb) {
  Ink k;
  for (int32_t y = 0; y < fb->height; ++y)
    for (int32_t x = 0; x < fb->width; ++x) {
      const uint32_t p = fb->pixels[size_t(y) * fb->width + x];
      const int a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (a == 0) continue;
      ++k.lit;
      const int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
      const int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
      if (a > 128 && hi - lo > 60) ++k.colour;
      if (x < k.x0) k.x0 = x;
      if (x > k.x1) k.x1 = x;
    }
  return k;
}

// The glyph id that one character alone shapes to.
uint32_t alone(const std::u16string& c) {
  std::vector<ShapedGlyph> g = shape(c);
  return g.empty() ? 0xFFFFFFFFu : g[0].glyph;
}

#if defined(_WIN32)
// The faces that have emoji under Wine (DejaVu Sans, Symbola) have no
// colour layers and no emoji ligatures: monochrome through GDI, one glyph
// per character (colour layers are tested in colour-glyphs/).
const int COLOUR_EMOJI = 0;
const int EMOJI_SEQUENCES = 0;
#else
const int COLOUR_EMOJI = 1;
const int EMOJI_SEQUENCES = 1;
#endif

// Every emoji is one glyph from a face that has it (not the own face's
// box), one glyph wide; in colour where the system draws colour glyphs.
TEST_F(ShapedText, EmojiAreOneGlyphEachInColour) {
  struct {
    const char16_t* text;
    int needs_sequences;
    int grey_design;  // drawn in colour, but in greys (the family)
  } cases[] = {
      {u"\U0001F600", 0, 0},                                     // grinning face
      {u"\U0001F44D", 0, 0},                                     // thumbs up
      {u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1, 1},  // family (ZWJ)
      {u"\U0001F3F3\uFE0F\u200D\U0001F308", 1, 0},              // rainbow flag (ZWJ)
      {u"\U0001F1EF\U0001F1F5", 1, 0},                           // flag of Japan
      {u"\U0001F44D\U0001F3FD", 1, 0},                           // thumbs up, medium skin tone
      {u"1\uFE0F\u20E3", 1, 0},                                  // keycap one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("case ") + std::to_string(&c - cases));
    if (c.needs_sequences && !EMOJI_SEQUENCES) continue;
    EXPECT_FALSE(text_is_plain(c.text));
    std::vector<ShapedGlyph> g = shape(c.text);
    ASSERT_EQ(cells(g), 1);
    const ShapedGlyph* seen = nullptr;
    for (const ShapedGlyph& s : g)
      if (s.advance > 0) seen = &s;
    EXPECT_NE(seen->face, 0) << "from a fallback face";
    EXPECT_NE(seen->glyph, 0u) << "not a missing glyph";
    EXPECT_EQ(seen->colour, COLOUR_EMOJI);
    clear();
    const int32_t w = draw_text(c.text, 10, 10, 255);
    EXPECT_EQ(w, (seen->advance + 32) >> 6);
    EXPECT_GT(w, SIZE / 2);
    EXPECT_LT(w, SIZE * 2) << "the width of one glyph";
    const Ink k = ink(frame());
    EXPECT_GT(k.lit, SIZE * SIZE / 8);
    if (COLOUR_EMOJI && !c.grey_design) {
      EXPECT_GT(k.colour, SIZE * SIZE / 8) << "coloured, not grey";
    }
  }
}

// The emoji that GDI draws under Wine (monochrome from an installed face).
TEST_F(ShapedText, EmojiAreDrawnNotBoxed) {
  const char16_t* faces[] = {u"\U0001F600", u"\U0001F44D"};
  for (const char16_t* t : faces) {
    std::vector<ShapedGlyph> g = shape(t);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_NE(g[0].face, 0);
    EXPECT_NE(g[0].glyph, 0u);
    // Never the box that the own face draws for a character it lacks.
    std::vector<ShapedGlyph> box = shape(u"\U0010FFFD");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_FALSE(g[0].face == box[0].face && g[0].glyph == box[0].glyph);
  }
}

// A letter and the mark after it are one cell; where the own face has the
// composed character, as wide as it and drawn the same.
TEST_F(ShapedText, CombiningMarksMakeOneCell) {
  struct {
    const char16_t* decomposed;
    const char16_t* composed;  // null: only one cell
  } cases[] = {
      {u"e\u0301", u"\u00E9"},
      {u"\u304B\u3099", u"\u304C"},  // か + voiced mark = が
      {u"A\u030A", nullptr},
      {u"q\u0307\u0323", nullptr},    // a letter no face has composed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("case ") + std::to_string(&c - cases));
    EXPECT_FALSE(text_is_plain(c.decomposed));
    EXPECT_EQ(cells(shape(c.decomposed)), 1);
    if (!c.composed) continue;
    EXPECT_EQ(draw_text(c.decomposed, 0, 0, 0), draw_text(c.composed, 0, 0, 0));
    clear();
    draw_text(c.decomposed, 10, 10, 255);
    const Ink a = ink(frame());
    clear();
    draw_text(c.composed, 10, 10, 255);
    const Ink b = ink(frame());
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_NEAR(a.lit, b.lit, b.lit / 5 + 2);
  }
}

// Hebrew reads right to left: the first letter's glyph is the rightmost.
TEST_F(ShapedText, HebrewIsDrawnRightToLeft) {
  const std::u16string word = u"\u05E9\u05DC\u05D5\u05DD";  // שלום
  std::vector<ShapedGlyph> g = shape(word);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[3].glyph, alone(u"\u05E9")) << "ש rightmost";
  EXPECT_EQ(g[0].glyph, alone(u"\u05DD")) << "ם leftmost";
  // Drawn: the rightmost ink is the ש's.
  clear();
  const int32_t w = draw_text(word.c_str(), 10, 10, 255);
  const Ink all = ink(frame());
  clear();
  int32_t pen = 10;
  for (int i = 0; i < 3; ++i) pen += (g[i].advance + 32) >> 6;
  draw_text(u"\u05E9", pen, 10, 255);
  const Ink shin = ink(frame());
  EXPECT_EQ(all.x1, shin.x1);
  EXPECT_GT(w, 0);
}

// Arabic letters join: the word's glyphs are not the letters' isolated ones.
TEST_F(ShapedText, ArabicUsesJoinedForms) {
  const std::u16string word = u"\u0633\u0644\u0627\u0645";  // سلام
  std::vector<ShapedGlyph> g = shape(word);
  ASSERT_GE(g.size(), 3u);  // لا may be one ligature
  // Visual order: the first letter (seen) is the rightmost glyph.
  const uint32_t seen_isolated = alone(u"\u0633");
  EXPECT_NE(g.back().glyph, seen_isolated) << "initial form of س";
  int differ = 0;
  const char16_t* letters[] = {u"\u0633", u"\u0644", u"\u0627", u"\u0645"};
  for (const ShapedGlyph& s : g) {
    int same = 0;
    for (const char16_t* l : letters) same |= s.glyph == alone(l);
    differ += !same;
  }
  EXPECT_GE(differ, 2) << "joined forms";
}

// A post mixing Japanese, Arabic and Latin keeps each run in its order:
// Japanese, then the Arabic word read right to left, then the Latin.
TEST_F(ShapedText, MixedScriptsKeepTheirOrder) {
  const std::u16string post = u"\u65E5\u672C \u0633\u0644\u0627\u0645 ok";
  std::vector<ShapedGlyph> g = shape(post);
  ASSERT_GE(g.size(), 8u);
  EXPECT_EQ(g[0].glyph, alone(u"\u65E5")) << "日 first";
  EXPECT_EQ(g[1].glyph, alone(u"\u672C"));
  EXPECT_EQ(g[g.size() - 2].glyph, alone(u"o"));
  EXPECT_EQ(g.back().glyph, alone(u"k")) << "k last";
  // The Arabic word: its last letter (م, final form) left of its first.
  const std::vector<ShapedGlyph> arabic = shape(u"\u0633\u0644\u0627\u0645");
  size_t at = 0;
  for (size_t i = 0; i + arabic.size() <= g.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < arabic.size(); ++k) same = same && g[i + k].glyph == arabic[k].glyph;
    if (same) at = i;
  }
  EXPECT_EQ(at, 3u) << "the Arabic word whole, after 日本 and the space";
  // The paragraph starts with a right-to-left letter: the Latin goes left.
  std::vector<ShapedGlyph> rtl = shape(u"\u05E9\u05DC\u05D5\u05DD ok");
  ASSERT_GE(rtl.size(), 6u);
  EXPECT_EQ(rtl.back().glyph, alone(u"\u05E9"));
  EXPECT_EQ(rtl[0].glyph, alone(u"o"));
}

// A character that no face has is one box, also outside the basic plane
// (never one per UTF-16 unit).
TEST_F(ShapedText, CharacterNoFaceHasIsOneBox) {
  const char16_t* texts[] = {u"\U0010FFFD", u"\u0378"};
  for (const char16_t* t : texts) {
    std::vector<ShapedGlyph> g = shape(t);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].face, 0);
    clear();
    const int32_t w = draw_text(t, 10, 10, 255);
    EXPECT_EQ(w, (g[0].advance + 32) >> 6);
    EXPECT_GT(ink(frame()).lit, 0) << "a box is drawn";
  }
  EXPECT_EQ(draw_text(u"\U0010FFFD", 0, 0, 0), draw_text(u"\u0378", 0, 0, 0));
}

// A lone surrogate is drawn as U+FFFD.
TEST_F(ShapedText, LoneSurrogateIsReplacementCharacter) {
  const char16_t* lone[] = {u"\xD83D", u"\xDE00", u"a\xD800z"};
  const char16_t* want[] = {u"\uFFFD", u"\uFFFD", u"a\uFFFDz"};
  for (int i = 0; i < 3; ++i) {
    clear();
    const int32_t a = draw_text(lone[i], 10, 10, 255);
    std::vector<uint32_t> first(frame()->pixels, frame()->pixels + 800 * 120);
    clear();
    const int32_t b = draw_text(want[i], 10, 10, 255);
    EXPECT_EQ(a, b) << i;
    EXPECT_GT(a, 0) << i;
    EXPECT_EQ(memcmp(first.data(), frame()->pixels, first.size() * 4), 0) << i;
  }
}

// The plain texts of today stay plain; the others do not.
TEST_F(ShapedText, PlainTextsAreRecognised) {
  struct {
    const char16_t* text;
    int plain;
  } cases[] = {
      {u"Hello from the overlay test. #quillmere", 1},
      {u"\u4ECA\u65E5\u306E\u914D\u4FE1\u306F\u3058\u307E\u308A\u307E\u3057\u305F\uFF01", 1},
      {u"\U0001F600", 0},
      {u"e\u0301", 0},
      {u"\u05E9", 0},
      {u"\u0633", 0},
      {u"\u0928\u092E", 0},
      {u"\u0E2A", 0},
      {u"a\u200Db", 0},
      {u"\xD800", 0},
      {u"\u3053\u306E\u66F2\u3059\u304D\u266A \u2605", 1},  // ♪ and ★ are text
      {u"\u26BD", 0},                                          // ⚽ is an emoji
  };
  for (const auto& c : cases) EXPECT_EQ(text_is_plain(c.text), c.plain) << (&c - cases);
}

// Shaped texts are kept: drawing one again asks the source nothing new and
// gives the same pixels; the width measured is the width drawn.
TEST_F(ShapedText, ShapedTextDrawsAsMeasured) {
  const char16_t* t = u"\u65E5\u672C \u0633\u0644\u0627\u0645 \U0001F600 ok";
  const int32_t w = draw_text(t, 0, 0, 0);
  clear();
  EXPECT_EQ(draw_text(t, 20, 10, 255), w);
  std::vector<uint32_t> first(frame()->pixels, frame()->pixels + 800 * 120);
  clear();
  EXPECT_EQ(draw_text(t, 20, 10, 255), w);
  EXPECT_EQ(memcmp(first.data(), frame()->pixels, first.size() * 4), 0);
  const Ink k = ink(frame());
  EXPECT_GE(k.x0, 20);
  EXPECT_LE(k.x1, 20 + w + 2);
}

// Each text is shaped once while it stays in the store (64 texts; the one
// longest text beyond a post's length is kept apart): drawing and
// measuring it again asks the source nothing.
TEST_F(ShapedText, TextsAreShapedOnce) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(u"\U0001F600 " + std::u16string(1, char16_t(0x4E00 + i)) + u" \u05E9");
  std::u16string info;
  while (info.size() < 300) info += u"\u60C5\u5831 \U0001F4E2 info ";
  texts.push_back(info);
  const uint32_t before = shaping_requests();
  for (const std::u16string& t : texts) draw_text(t.c_str(), 0, 0, 0);
  EXPECT_EQ(shaping_requests() - before, texts.size());
  for (int round = 0; round < 3; ++round)
    for (const std::u16string& t : texts) {
      draw_text(t.c_str(), 5, 5, 255);
      draw_text(t.c_str(), 0, 0, 0);
    }
  EXPECT_EQ(shaping_requests() - before, texts.size());
  // Plain texts are never shaped.
  draw_text(u"plain text \u3042", 0, 0, 255);
  EXPECT_EQ(shaping_requests() - before, texts.size());
}

}  // namespace
