#include "platform/debug_output.h"

#include <string.h>
#include <unistd.h>

void platform_debug_output(const char* text) {
  // One write, so that lines from several threads do not interleave.
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}
