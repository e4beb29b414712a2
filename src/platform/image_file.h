#pragma once
// Image files.
//   platform_write_png : straight RGBA pixels to a PNG file
//   platform_read_png  : a PNG file back to straight RGBA pixels (optional
//                        in part: see below)
// Pixels are 8 bits per channel in the order red, green, blue, alpha, colour
// not premultiplied, rows top to bottom without gaps.
#include <cstdint>

// Writes width x height pixels to `path`. Answers 1, or 0 when the file
// cannot be made or written (a partly written file is removed).
int platform_write_png(const char* path, const uint8_t* rgba, int width, int height);

// Reads `path` into `rgba` (room for `capacity` bytes) and stores its size.
// Answers 1, or 0 when the file cannot be read, is not a PNG the backend
// understands, or does not fit. Linux reads every PNG; Windows reads the
// uncompressed 8-bit RGBA files that platform_write_png makes.
int platform_read_png(const char* path, uint8_t* rgba, int64_t capacity, int* width, int* height);
