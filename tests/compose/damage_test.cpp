// The tile map of what changed: marked rectangles become tiles, the tiles'
// rectangles cover exactly those tiles (clipped to the frame, whose size
// need not be a whole number of tiles), and the runs of a tile row are its
// marked columns.
#include <gtest/gtest.h>

#include <vector>

#include "render/damage.h"

namespace {

DamageMap map;

// 1 for every pixel of the frame inside a marked tile.
std::vector<int> tile_mask(const DamageMap& m, const std::vector<PresentRect>& marked) {
  std::vector<int> mask(static_cast<size_t>(m.width) * m.height, 0);
  for (const PresentRect& r : marked) {
    const int c0 = r.x / DAMAGE_TILE_W, c1 = (r.x + r.width + DAMAGE_TILE_W - 1) / DAMAGE_TILE_W;
    const int r0 = r.y / DAMAGE_TILE_H, r1 = (r.y + r.height + DAMAGE_TILE_H - 1) / DAMAGE_TILE_H;
    for (int y = r0 * DAMAGE_TILE_H; y < r1 * DAMAGE_TILE_H && y < m.height; ++y)
      for (int x = c0 * DAMAGE_TILE_W; x < c1 * DAMAGE_TILE_W && x < m.width; ++x)
        mask[static_cast<size_t>(y) * m.width + x] = 1;
  }
  return mask;
}

TEST(DamageMap, RectanglesCoverExactlyTheMarkedTiles) {
  struct Case {
    const char* name;
    int32_t w, h;
    std::vector<PresentRect> marked;  // inside the frame
    int32_t rects;                    // how many rectangles cover them
  };
  const Case cases[] = {
      {"nothing", 200, 100, {}, 0},
      {"one pixel", 200, 100, {{40, 20, 1, 1}}, 1},
      {"a lane", 1920, 1080, {{100, 64, 700, 60}}, 1},
      {"two apart in one row", 1920, 1080, {{0, 0, 10, 10}, {500, 0, 10, 10}}, 2},
      {"the last partial tiles", 1910, 1070, {{1900, 1060, 10, 10}}, 1},
      {"a step", 300, 200, {{0, 0, 64, 32}, {0, 32, 96, 16}}, 2},
      {"everything", 333, 77, {{0, 0, 333, 77}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    damage_clear(&map, c.w, c.h);
    for (const PresentRect& r : c.marked) damage_mark(&map, r.x, r.y, r.width, r.height);
    PresentRect out[64];
    const int32_t n = damage_rects(&map, out, 64);
    ASSERT_EQ(n, c.rects);
    std::vector<int> got(static_cast<size_t>(c.w) * c.h, 0);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_GE(out[i].x, 0);
      ASSERT_GE(out[i].y, 0);
      ASSERT_LE(out[i].x + out[i].width, c.w);
      ASSERT_LE(out[i].y + out[i].height, c.h);
      for (int y = out[i].y; y < out[i].y + out[i].height; ++y)
        for (int x = out[i].x; x < out[i].x + out[i].width; ++x) {
          EXPECT_EQ(got[static_cast<size_t>(y) * c.w + x], 0);  // no pixel twice
          got[static_cast<size_t>(y) * c.w + x] = 1;
        }
    }
    EXPECT_EQ(got, tile_mask(map, c.marked));
  }
}

TEST(DamageMap, MarksOutsideTheFrameAreClippedAndMergesAddUp) {
  damage_clear(&map, 100, 50);
  damage_mark(&map, -1000, -1000, 10, 10);  // wholly outside
  damage_mark(&map, 90, 40, 1000, 1000);    // sticks out
  PresentRect out[8];
  ASSERT_EQ(damage_rects(&map, out, 8), 1);
  EXPECT_EQ(out[0].x, 64);
  EXPECT_EQ(out[0].y, 32);
  EXPECT_EQ(out[0].width, 36);
  EXPECT_EQ(out[0].height, 18);

  static DamageMap other;
  damage_clear(&other, 100, 50);
  damage_mark(&other, 0, 0, 1, 1);
  damage_merge(&map, &other);
  ASSERT_EQ(damage_rects(&map, out, 8), 2);
  int32_t begins[DAMAGE_SPANS], ends[DAMAGE_SPANS];
  ASSERT_EQ(damage_spans(&map, 0, begins, ends), 1);
  EXPECT_EQ(begins[0], 0);
  EXPECT_EQ(ends[0], 32);
  EXPECT_EQ(damage_spans(&map, 1, begins, ends), 0);
  ASSERT_EQ(damage_spans(&map, 2, begins, ends), 1);
  EXPECT_EQ(ends[0], 100);
}

TEST(DamageMap, TooManyRectanglesAnswerMinusOne) {
  damage_clear(&map, 1920, 1080);
  for (int x = 0; x < 1920; x += 64) damage_mark(&map, x, 0, 1, 1);  // 30 runs
  PresentRect out[40];
  EXPECT_EQ(damage_rects(&map, out, 29), -1);
  EXPECT_EQ(damage_rects(&map, out, 30), 30);
  damage_fill(&map);
  ASSERT_EQ(damage_rects(&map, out, 1), 1);
  EXPECT_EQ(out[0].width, 1920);
  EXPECT_EQ(out[0].height, 1080);
}

}  // namespace

namespace {

// The finer cells the present is compared in: the rectangles cover
// exactly the marked cells at every size (a size between two powers of
// two is taken up to the next), and cells marked quietly, row by row, count
// once settled.
TEST(DamageMap, CellsOfOtherSizesAndQuietMarks) {
  struct Case {
    int32_t cell_w, cell_h;     // asked for
    int32_t want_w, want_h;     // taken
  };
  const Case cases[] = {{8, 4, 8, 4}, {16, 4, 16, 4}, {32, 4, 32, 4}, {12, 6, 16, 8},
                        {1, 1, 8, 4}, {64, 16, 64, 16}};
  const PresentRect marked[] = {{0, 0, 1, 1}, {37, 9, 20, 3}, {300, 170, 33, 7}, {100, 60, 1, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cell_w << "x" << c.cell_h);
    const int32_t w = 333, h = 177;
    damage_clear_cells(&map, w, h, c.cell_w, c.cell_h);
    ASSERT_EQ(map.cell_w, c.want_w);
    ASSERT_EQ(map.cell_h, c.want_h);
    for (const PresentRect& r : marked) damage_mark(&map, r.x, r.y, r.width, r.height);
    std::vector<int> want(static_cast<size_t>(w) * h, 0);
    for (const PresentRect& r : marked) {
      const int c0 = r.x / c.want_w, c1 = (r.x + r.width + c.want_w - 1) / c.want_w;
      const int r0 = r.y / c.want_h, r1 = (r.y + r.height + c.want_h - 1) / c.want_h;
      for (int y = r0 * c.want_h; y < r1 * c.want_h && y < h; ++y)
        for (int x = c0 * c.want_w; x < c1 * c.want_w && x < w; ++x) want[static_cast<size_t>(y) * w + x] = 1;
    }
    PresentRect out[256];
    const int32_t n = damage_rects(&map, out, 256);
    ASSERT_GT(n, 0);
    std::vector<int> got(want.size(), 0);
    for (int32_t i = 0; i < n; ++i)
      for (int y = out[i].y; y < out[i].y + out[i].height; ++y)
        for (int x = out[i].x; x < out[i].x + out[i].width; ++x) got[static_cast<size_t>(y) * w + x]++;
    EXPECT_EQ(got, want);

    // The same cells marked quietly and one at a time: nothing counts
    // until settled; clearing rows takes their marks away.
    static DamageMap quiet;
    damage_clear_cells(&quiet, w, h, c.cell_w, c.cell_h);
    for (const PresentRect& r : marked) damage_mark_quiet(&quiet, r.x, r.y, r.width, r.height);
    EXPECT_EQ(quiet.any, 0);
    EXPECT_EQ(damage_rects(&quiet, out, 256), 0);
    damage_settle(&quiet);
    EXPECT_EQ(damage_rects(&quiet, out, 256), n);
    damage_clear_rows(&quiet, 0, quiet.rows);
    damage_settle(&quiet);
    EXPECT_EQ(quiet.any, 0);
    damage_mark_cell(&quiet, quiet.cols - 1, quiet.rows - 1);
    damage_settle(&quiet);
    ASSERT_EQ(damage_rects(&quiet, out, 256), 1);
    EXPECT_EQ(out[0].x + out[0].width, w);
    EXPECT_EQ(out[0].y + out[0].height, h);
  }
}

}  // namespace
