// PNG files without a codec library: the writer stores the image data in
// uncompressed deflate blocks, and the reader takes back exactly that form.
#include "platform/image_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes and reads 8-bit RGBA PNG images, sharing the signature and the big-endian helpers. The
// writer computes the full IDAT length first, then streams the pixels through a small buffer into
// one chunk, updating the CRC and Adler-32 as it goes. The reader feeds IDAT bytes one at a time
// through a small state machine that strips the zlib, block and filter bytes and puts the rest
// into the caller's buffer. It verifies neither checksum.
uint32_t crc_table[256];
bool crc_ready = false;

void make_crc_table() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  crc_ready = true;
}

// Takes and returns the raw running value, so a chunk can be fed in pieces. The inversions at the
// start and end belong to chunk_begin and chunk_end.
uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
  if (!crc_ready) make_crc_table();
  for (size_t i = 0; i < n; i++) crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Writes a chunk whose data is produced piecewise: the caller writes the
// header, then data through chunk_data, then chunk_end.
struct ChunkWriter {
  FILE* f;
  uint32_t crc;
  // Once false it stays false: later calls skip their writes, so the caller needs to test it only
  // at the end.
  bool ok;
};

// The length goes out before the data, so it must equal the total later passed to chunk_data. The
// CRC covers the type but not the length.
void chunk_begin(ChunkWriter& w, const char* type, uint32_t length) {
  uint8_t head[8];
  put32(head, length);
  std::memcpy(head + 4, type, 4);
  w.ok = w.ok && std::fwrite(head, 1, 8, w.f) == 8;
  w.crc = crc_update(0xFFFFFFFFu, head + 4, 4);
}

void chunk_data(ChunkWriter& w, const uint8_t* p, size_t n) {
  w.ok = w.ok && std::fwrite(p, 1, n, w.f) == n;
  w.crc = crc_update(w.crc, p, n);
}

void chunk_end(ChunkWriter& w) {
  uint8_t tail[4];
  put32(tail, w.crc ^ 0xFFFFFFFFu);
  w.ok = w.ok && std::fwrite(tail, 1, 4, w.f) == 4;
}

const uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

}  // namespace

int platform_write_png(const char* path, const uint8_t* rgba, int width, int height) {
  if (!path || !rgba || width <= 0 || height <= 0 || width > 0x3FFFFFF) return 0;
  const uint64_t row = uint64_t(width) * 4 + 1;  // filter byte and pixels
  const uint64_t raw = row * uint64_t(height);
  // Rounds up to whole stored blocks of at most 65535 bytes: raw = 65536 gives 131070 / 65535 = 2.
  const uint64_t blocks = (raw + 65534) / 65535;
  // zlib header, raw data, five header bytes per block, Adler-32. A 1x1 image has raw = 5 and one
  // block, so 2 + 5 + 5 + 4 = 16.
  const uint64_t idat = 2 + raw + blocks * 5 + 4;
  // A PNG chunk length may not exceed 2^31 - 1. Testing before fopen leaves an existing file
  // untouched when the image is refused.
  if (idat > 0x7FFFFFFFu) return 0;

  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  ChunkWriter w{f, 0, true};
  w.ok = std::fwrite(signature, 1, 8, f) == 8;

  uint8_t ihdr[13];
  put32(ihdr, uint32_t(width));
  put32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = 6;   // colour type RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (each row says "none")
  ihdr[12] = 0;  // not interlaced
  chunk_begin(w, "IHDR", 13);
  chunk_data(w, ihdr, 13);
  chunk_end(w);

  chunk_begin(w, "IDAT", uint32_t(idat));
  const uint8_t zlib_head[2] = {0x78, 0x01};
  chunk_data(w, zlib_head, 2);
  uint32_t s1 = 1, s2 = 0;  // Adler-32 of the raw stream
  uint64_t done = 0;        // raw bytes written so far
  uint8_t buf[4096];
  while (done < raw) {
    uint64_t left = raw - done;
    uint32_t n = left > 65535 ? 65535 : uint32_t(left);
    // Final-block flag, then the length and its complement, both low byte first: a last block of 5
    // bytes gives 01 05 00 FA FF.
    uint8_t head[5] = {uint8_t(done + n == raw ? 1 : 0), uint8_t(n), uint8_t(n >> 8),
                       uint8_t(~n), uint8_t((~n) >> 8)};
    chunk_data(w, head, 5);
    uint32_t sent = 0;
    while (sent < n) {
      uint32_t fill = 0;
      while (fill < sizeof buf && sent + fill < n) {
        uint64_t at = done + sent + fill;
        // Maps a stream offset to a row and a column, where column 0 is the filter byte. With
        // width 2, row is 9, so offset 10 is y = 1, x = 1 and reads rgba + 8.
        uint64_t y = at / row, x = at % row;
        if (x == 0) {
          buf[fill++] = 0;
        } else {
          // A copy stops at the end of the row, the buffer or the block, whichever is nearest. A
          // block may end in mid-row; the next one resumes at the same column.
          uint64_t take = row - x;
          if (take > sizeof buf - fill) take = sizeof buf - fill;
          if (take > n - sent - fill) take = n - sent - fill;
          std::memcpy(buf + fill, rgba + y * (row - 1) + (x - 1), size_t(take));
          fill += uint32_t(take);
        }
      }
      for (uint32_t i = 0; i < fill; i++) {
        s1 = (s1 + buf[i]) % 65521;
        s2 = (s2 + s1) % 65521;
      }
      chunk_data(w, buf, fill);
      sent += fill;
    }
    done += n;
  }
  uint8_t adler[4];
  put32(adler, (s2 << 16) | s1);
  chunk_data(w, adler, 4);
  chunk_end(w);

  chunk_begin(w, "IEND", 0);
  chunk_end(w);
  bool ok = w.ok;
  // Buffered data may fail to reach the disk only here, so the result of closing counts too.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(path);
  return ok ? 1 : 0;
}

int platform_read_png(const char* path, uint8_t* rgba, int64_t capacity, int* width, int* height) {
  if (!path || !rgba) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  uint8_t sig[8];
  int ok = std::fread(sig, 1, 8, f) == 8 && !std::memcmp(sig, signature, 8);
  uint32_t w = 0, h = 0;
  uint64_t row = 0, raw = 0, got = 0;  // raw bytes expected and taken
  // The deflate reader's state across IDAT chunks.
  int zhead = 0;          // zlib header bytes seen
  uint8_t bhead[5];
  int bhead_n = 0;        // stored-block header bytes seen
  uint32_t block_left = 0;
  int last_block = 0, finished = 0, seen_ihdr = 0;
  while (ok) {
    uint8_t head[8];
    if (std::fread(head, 1, 8, f) != 8) { ok = 0; break; }
    uint32_t len = get32(head);
    if (!std::memcmp(head + 4, "IEND", 4)) break;
    if (!std::memcmp(head + 4, "IHDR", 4)) {
      uint8_t d[13];
      if (len != 13 || std::fread(d, 1, 13, f) != 13) { ok = 0; break; }
      w = get32(d);
      h = get32(d + 4);
      if (d[8] != 8 || d[9] != 6 || d[12] != 0 || w == 0 || h == 0) { ok = 0; break; }
      row = uint64_t(w) * 4 + 1;
      raw = row * h;
      if (int64_t(raw - h) > capacity) { ok = 0; break; }
      seen_ihdr = 1;
    } else if (!std::memcmp(head + 4, "IDAT", 4) && seen_ihdr) {
      for (uint32_t i = 0; i < len && ok; i++) {
        // Read bytewise because a block, or even its header, may continue in the next IDAT chunk.
        int c = std::fgetc(f);
        if (c == EOF) { ok = 0; break; }
        uint8_t b = uint8_t(c);
        if (zhead < 2) {
          if ((zhead == 0 && (b & 0x0F) != 8)) ok = 0;
          zhead++;
        } else if (finished) {
          // the Adler-32 trailer: not checked
        } else if (block_left == 0 && bhead_n < 5) {
          bhead[bhead_n++] = b;
          if (bhead_n == 1 && (b & 0x06) != 0) ok = 0;  // compressed block
          if (bhead_n == 5) {
            last_block = bhead[0] & 1;
            block_left = bhead[1] | (uint32_t(bhead[2]) << 8);
            if (uint16_t(block_left) != uint16_t(~(bhead[3] | (uint32_t(bhead[4]) << 8)))) ok = 0;
            bhead_n = 0;
            // An empty last block has no data byte to trigger the end test below, so the stream is
            // ended here.
            if (block_left == 0 && last_block) finished = 1;
          }
        } else {
          // Data beyond the size given by IHDR is refused before it is stored.
          if (got >= raw) { ok = 0; break; }
          uint64_t y = got / row, x = got % row;
          if (x == 0) {
            if (b != 0) ok = 0;  // only unfiltered rows
          } else {
            rgba[y * (row - 1) + (x - 1)] = b;
          }
          got++;
          if (--block_left == 0 && last_block) finished = 1;
        }
      }
      if (ok && std::fseek(f, 4, SEEK_CUR) != 0) ok = 0;
      continue;
    } else if (std::fseek(f, long(len), SEEK_CUR) != 0) {
      ok = 0;
      break;
    }
    if (ok && std::fseek(f, 4, SEEK_CUR) != 0) ok = 0;  // CRC
  }
  std::fclose(f);
  // A stream that ends early fails here. On failure width and height stay unset, though rgba may
  // already be partly filled.
  if (!ok || !seen_ihdr || got != raw) return 0;
  *width = int(w);
  *height = int(h);
  return 1;
}
