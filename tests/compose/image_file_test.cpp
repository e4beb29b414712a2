/*
 * Writes PNG files and reads them back to check that size and bytes survive, and that bad paths,
 * sizes, contents and buffers are reported as 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/image_file.h"

namespace {

std::string temp_path(const char* name) { return std::string(QM_BINARY_DIR) + "/" + name; }

TEST(ImageFile, PngRoundTripKeepsEveryPixel) {
  // Sizes that put row starts across the 64 KiB stored-block boundaries.
  const int sizes[][2] = {{1, 1}, {3, 2}, {300, 200}, {97, 401}};
  for (auto& sz : sizes) {
    int w = sz[0], h = sz[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    // The i / 13 term keeps the pattern from repeating every 256 bytes, so shifted or swapped rows
    // show up. For i = 40 the sum is 283, stored as 27.
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 7 + i / 13);
    std::string path = temp_path("roundtrip.png");
    ASSERT_EQ(platform_write_png(path.c_str(), px.data(), w, h), 1);
    std::vector<uint8_t> back(px.size());
    int rw = 0, rh = 0;
    // The capacity is in bytes and may be exactly width * height * 4.
    ASSERT_EQ(platform_read_png(path.c_str(), back.data(), int64_t(back.size()), &rw, &rh), 1);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(back, px);
    // Too little room is refused, not overrun.
    EXPECT_EQ(platform_read_png(path.c_str(), back.data(), int64_t(back.size()) - 1, &rw, &rh), 0);
    std::remove(path.c_str());
  }
}

TEST(ImageFile, UnwritablePathAndNonPngFail) {
  uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_EQ(platform_write_png(temp_path("no-such-dir/x.png").c_str(), px, 1, 1), 0);
  // A width of 0 is refused even though the path is writable.
  EXPECT_EQ(platform_write_png(temp_path("empty.png").c_str(), px, 0, 1), 0);
  std::string path = temp_path("not-a.png");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a png at all", f);
  std::fclose(f);
  int w, h;
  // The file exists and opens, so this failure comes from its contents, unlike the missing file
  // below.
  EXPECT_EQ(platform_read_png(path.c_str(), px, 4, &w, &h), 0);
  EXPECT_EQ(platform_read_png(temp_path("missing.png").c_str(), px, 4, &w, &h), 0);
  std::remove(path.c_str());
}

}  // namespace
