// Arbitrary bytes as UTF-8 through the normaliser and the grapheme count:
// the fold stays inside its buffer at every capacity, answers code points
// of the folding form only (its fold is itself: folding twice changes
// nothing), NFKC is idempotent too, and there are never more clusters than
// code points.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  static uint32_t folded[4 * 4096 + 8], again[18 * (4 * 4096 + 8)], nfkc[18 * (4 * 4096 + 8)],
      twice[18 * 18 * 1024];
  const int capacity = 4 * 4096;
  folded[capacity] = 0xDEADBEEF;
  int n = unicode_nfkc_fold_utf8(text, length, folded, capacity);
  if (n < 0 || n > capacity || folded[capacity] != 0xDEADBEEF) abort();
  // A short buffer: never written past.
  const int small = static_cast<int>(size % 7);
  uint32_t few[8];
  few[small] = 0xDEADBEEF;
  int m = unicode_nfkc_fold_utf8(text, length, few, small);
  if (m < 0 || m > small || few[small] != 0xDEADBEEF) abort();
  // Idempotent (when the first fold was whole: nothing was cut).
  if (n < capacity) {
    int k = unicode_nfkc_fold(folded, n, again, static_cast<int>(sizeof again / sizeof again[0]));
    if (k != n || std::memcmp(folded, again, sizeof(uint32_t) * static_cast<size_t>(n)) != 0) abort();
    int j = unicode_nfkc(folded, n, nfkc, static_cast<int>(sizeof nfkc / sizeof nfkc[0]));
    if (j > 0 && j <= 1024) {
      int t = unicode_nfkc(nfkc, j, twice, static_cast<int>(sizeof twice / sizeof twice[0]));
      if (t != j || std::memcmp(nfkc, twice, sizeof(uint32_t) * static_cast<size_t>(j)) != 0) abort();
    }
  }
  int clusters = unicode_graphemes_utf8(text, length);
  if (clusters < 0 || clusters > length || (length > 0 && clusters == 0)) abort();
  return 0;
}
