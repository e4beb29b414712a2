// quillmere-cli render end to end: settings file, entries file, flags, the
// PNG read back. The checks are coarse (regions, colours, counts) so that
// they hold across font versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/image_file.h"
#include "settings/config.h"

namespace {

std::string out_path(const std::string& name) { return std::string(QM_BINARY_DIR) + "/cli_render_" + name; }

void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * w + x) * 4]; }
  // Pixels in [x0, x1) x [y0, y1) close to the colour (r, g, b) and more
  // opaque than `alpha`.
  int count(int x0, int y0, int x1, int y1, int r, int g, int b, int alpha) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        const uint8_t* p = at(x, y);
        if (p[3] > alpha && std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24) n++;
      }
    return n;
  }
};

class CliRender : public ::testing::Test {
 protected:
  std::string ini = out_path("settings.ini");
  std::string entries = out_path("entries.txt");
  void SetUp() override {
    // Yellow text with a blue outline on a dark red background at 50 %.
    write_file(ini,
               "[config]\r\nscroll_time=4000\r\ndraw_interval=10\r\ntext_color=ffff00\r\n"
               "back_color=800000\r\nedge_color=0000ff\r\ntext_trans=0\r\nback_trans=50\r\n"
               "font_name=MS UI Gothic\r\nfont_size=24\r\nscroll_mode=1\r\nedge_mode=1\r\n"
               "hide_over=1\r\nhashtag=#quillmere\r\n");
    write_file(entries, "流れるテキスト\nsecond entry\n\n三番目の投稿です\n");
    set_config_file_override(ini.c_str());
  }
  void TearDown() override { set_config_file_override(nullptr); }

  int render(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return cli_render(int(args.size()), argv.data());
  }
  Image load(const std::string& path) {
    Image im;
    im.rgba.resize(size_t(4096) * 4096 * 4);
    EXPECT_EQ(platform_read_png(path.c_str(), im.rgba.data(), int64_t(im.rgba.size()), &im.w, &im.h), 1);
    im.rgba.resize(size_t(im.w) * im.h * 4);
    return im;
  }
};

TEST_F(CliRender, LanesFrameShowsEntriesTextsAndBorder) {
  std::string png = out_path("lanes.png");
  ASSERT_EQ(render({"-o", png, "--width", "640", "--height", "200", "--at", "2000", "--every", "100",
                    "--entries", entries, "--status", "2", "--info", "#info"}),
            0);
  Image im = load(png);
  ASSERT_EQ(im.w, 640);
  ASSERT_EQ(im.h, 200);
  // Background: 50 % gives alpha 128, dark red in straight colour.
  const uint8_t* bg = im.at(320, 120);
  EXPECT_EQ(bg[3], 128);
  EXPECT_NEAR(bg[0], 128, 2);
  EXPECT_EQ(bg[1], 0);
  EXPECT_EQ(bg[2], 0);
  // Border: white top-left, black bottom-right, at the background's alpha.
  EXPECT_EQ(im.at(0, 0)[0], 255);
  EXPECT_EQ(im.at(0, 0)[3], 128);
  EXPECT_EQ(im.at(639, 199)[0], 0);
  EXPECT_EQ(im.at(639, 199)[3], 128);

  // Three entries in lanes 0, 1 and 2 (each about 29 pixels): yellow glyph
  // bodies and blue outline in each band, in the right half (2 s of 4).
  const int lh = 29;
  for (int lane = 0; lane < 3; lane++) {
    SCOPED_TRACE(lane);
    EXPECT_GT(im.count(200, lane * lh, 640, lane * lh + lh, 255, 255, 0, 200), 40);
    EXPECT_GT(im.count(200, lane * lh, 640, lane * lh + lh, 0, 0, 255, 100), 40);
    EXPECT_EQ(im.count(2, lane * lh, 150, lane * lh + lh, 255, 255, 0, 200), 0);
  }
  EXPECT_EQ(im.count(2, 3 * lh + 4, 638, 200 - lh - 12, 255, 255, 0, 200), 0);  // lane 3 and below empty
  // "connected" at the left of the bottom line, "#quillmere" at the right.
  const int bottom = 200 - lh - 8;
  EXPECT_GT(im.count(4, bottom, 140, 198, 255, 255, 0, 200), 40);
  EXPECT_GT(im.count(480, bottom, 636, 198, 255, 255, 0, 200), 40);
  EXPECT_EQ(im.count(200, bottom, 440, 198, 255, 255, 0, 200), 0);
}

TEST_F(CliRender, SameSceneGivesTheSameImageAndTimeMovesTheLanes) {
  std::string a = out_path("a.png"), b = out_path("b.png"), c = out_path("c.png");
  std::vector<std::string> common = {"--width", "400", "--height", "100", "--entries", entries, "--every", "0"};
  auto with = [&](std::vector<std::string> v) {
    v.insert(v.end(), common.begin(), common.end());
    return v;
  };
  ASSERT_EQ(render(with({"-o", a, "--at", "1000"})), 0);
  ASSERT_EQ(render(with({"-o", b, "--at", "1000"})), 0);
  ASSERT_EQ(render(with({"-o", c, "--at", "3000"})), 0);
  Image ia = load(a), ib = load(b), ic = load(c);
  EXPECT_EQ(ia.rgba, ib.rgba);
  // Lane 0's text: its leftmost yellow column moves left with time.
  auto leftmost = [](const Image& im) {
    for (int x = 2; x < im.w - 2; x++)
      if (im.count(x, 0, x + 1, 29, 255, 255, 0, 200)) return x;
    return -1;
  };
  int at1 = leftmost(ia), at3 = leftmost(ic);
  ASSERT_GT(at1, 0);
  ASSERT_GE(at3, 0);
  EXPECT_GT(at1 - at3, 100);
}

TEST_F(CliRender, ListModeHighlightAndFlagsOverSettings) {
  std::string png = out_path("list.png");
  ASSERT_EQ(render({"-o", png, "--width", "300", "--height", "160", "--mode", "list", "--at", "5000",
                    "--entries", entries, "--highlight", "held", "--back-trans", "100", "--text-color",
                    "00ff00", "--", "-dash entry"}),
            0);
  Image im = load(png);
  // 100 % transparency gives alpha 1; a held highlight raises it to 63 and
  // makes the border opaque.
  EXPECT_EQ(im.at(150, 150)[3], 63);
  EXPECT_EQ(im.at(0, 0)[3], 255);
  EXPECT_EQ(im.at(0, 0)[0], 255);
  EXPECT_EQ(im.at(299, 159)[3], 255);
  // Four entries stacked from the top, 4 pixels from the left, green.
  for (int line = 0; line < 4; line++) {
    SCOPED_TRACE(line);
    EXPECT_GT(im.count(4, line * 29, 300, line * 29 + 29, 0, 255, 0, 200), 30);
    EXPECT_EQ(im.count(0, line * 29, 3, line * 29 + 29, 0, 255, 0, 200), 0);
  }
}

// The automatic font size follows a resize: the list that stood at 480 x 240
// is re-spaced to the new line height, and once it stands it is the very
// list that the new size would have shown from the start.
TEST_F(CliRender, ListAfterAResizeIsSpacedForTheNewLineHeight) {
  const std::string resized = out_path("list_resized.png"), direct = out_path("list_direct.png");
  for (const char* grow : {"720x360", "360x180"}) {
    SCOPED_TRACE(grow);
    std::vector<std::string> common = {"--mode", "list", "--font-size", "0", "--entries", entries,
                                       "--every", "200", "--at", "6000", "--status", "0"};
    std::vector<std::string> a = {"-o", resized, "--width", "480", "--height", "240",
                                  "--resize-at", "3000", "--resize-to", grow};
    a.insert(a.end(), common.begin(), common.end());
    ASSERT_EQ(render(a), 0);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(grow, "%dx%d", &w, &h), 2);
    std::vector<std::string> b = {"-o", direct, "--width", std::to_string(w), "--height", std::to_string(h)};
    b.insert(b.end(), common.begin(), common.end());
    ASSERT_EQ(render(b), 0);
    Image ia = load(resized), ib = load(direct);
    ASSERT_EQ(ia.w, w);
    ASSERT_EQ(ia.h, h);
    EXPECT_TRUE(ia.rgba == ib.rgba) << "the resized list differs from the list drawn at that size";
  }
  EXPECT_EQ(render({"-o", resized, "--resize-at", "10", "hello"}), 2);  // no --resize-to
  EXPECT_EQ(render({"-o", resized, "--resize-at", "10", "--resize-to", "0x5", "hello"}), 2);
}

// One entry alone in the list, white with a black outline on black: where
// its ink lies and how much of it is in colours (not grey).
struct EntryInk {
  int x0 = 1 << 30, x1 = -1, lit = 0, own_colour = 0;
};

#if defined(_WIN32)
const int COLOUR_EMOJI = 0;  // GDI draws them monochrome
#else
const int COLOUR_EMOJI = 1;
#endif

TEST_F(CliRender, PostsAsPeopleWriteThem) {
  auto entry_ink = [&](const std::string& text) {
    const std::string file = out_path("one-entry.txt"), png = out_path("one-entry.png");
    write_file(file, text + "\n");
    EntryInk k;
    EXPECT_EQ(render({"-o", png, "--width", "400", "--height", "100", "--mode", "list", "--at", "2000",
                      "--entries", file, "--back-trans", "0", "--back-color", "000000", "--text-color",
                      "ffffff", "--edge-color", "000000"}),
              0);
    Image im = load(png);
    for (int y = 2; y < 40; y++)
      for (int x = 2; x < im.w - 3; x++) {
        const uint8_t* p = im.at(x, y);
        const int r = p[0], g = p[1], b = p[2];
        const int hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
        if (hi < 40) continue;  // the background
        ++k.lit;
        k.x0 = std::min(k.x0, x);
        k.x1 = std::max(k.x1, x);
        if (hi - lo > 60) ++k.own_colour;
      }
    return k;
  };
  const int em = 24;  // the settings' font size
  struct {
    const char* text;
    int min_width, max_width;  // of the ink
    int colour;                // pixels in colours of its own
  } cases[] = {
      {"\xF0\x9F\x98\x80", em * 3 / 4, em * 3 / 2, COLOUR_EMOJI},                  // 😀: one glyph
      {"\xF0\x9F\x8D\x8E", em * 3 / 4, em * 3 / 2, COLOUR_EMOJI},                  // 🍎
      {"\xF4\x8F\xBF\xBD", 4, em, 0},                                               // U+10FFFD: one box
      {"e\xCC\x81", 4, em * 3 / 4, 0},                                                // e + U+0301: one cell
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", em, em * 4, 0},                         // שלום
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EntryInk k = entry_ink(c.text);
    ASSERT_GT(k.lit, 20);
    EXPECT_GE(k.x1 - k.x0 + 1, c.min_width);
    EXPECT_LE(k.x1 - k.x0 + 1, c.max_width);
    if (c.colour) {
      EXPECT_GT(k.own_colour, em * em / 6) << "in colour, not grey and not a box";
    } else {
      EXPECT_EQ(k.own_colour, 0);
    }
  }
}

TEST_F(CliRender, UsageAndFailures) {
  EXPECT_EQ(render({"--at", "100"}), 2);                        // no output
  EXPECT_EQ(render({"-o", out_path("x.png"), "--bogus", "1"}), 2);
  EXPECT_EQ(render({"-o", out_path("x.png"), "--width", "0"}), 2);
  EXPECT_EQ(render({"-o", out_path("x.png"), "--at", "600001"}), 2);
  EXPECT_EQ(render({"-o", out_path("x.png"), "--mode", "diagonal"}), 2);
  EXPECT_EQ(render({"-o", out_path("x.png"), "--entries", out_path("missing.txt")}), 1);
  EXPECT_EQ(render({"-o", out_path("no-such-dir/x.png"), "hello"}), 1);
  EXPECT_EQ(render({"--help"}), 0);
}

}  // namespace
