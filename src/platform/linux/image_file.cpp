/*
 * Writes and reads whole PNG files through libpng's simplified API, with pixels in memory as
 * tightly packed RGBA bytes.
 */
#include "platform/image_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>

int platform_write_png(const char* path, const uint8_t* rgba, int width, int height) {
  if (!path || !rgba || width <= 0 || height <= 0) return 0;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path, 0, rgba, 0, nullptr)) {
    png_image_free(&image);
    // A write that fails midway can leave a partial file, so the path is removed.
    std::remove(path);
    return 0;
  }
  return 1;
}

int platform_read_png(const char* path, uint8_t* rgba, int64_t capacity, int* width, int* height) {
  if (!path || !rgba) return 0;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return 0;
  image.format = PNG_FORMAT_RGBA;
  // The size follows from the header and the format set above, before pixels are decoded: 10 by 10
  // needs 400 bytes. A smaller capacity leaves rgba, width and height untouched.
  if (static_cast<int64_t>(PNG_IMAGE_SIZE(image)) > capacity) {
    png_image_free(&image);
    return 0;
  }
  if (!png_image_finish_read(&image, nullptr, rgba, 0, nullptr)) {
    png_image_free(&image);
    return 0;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return 1;
}
