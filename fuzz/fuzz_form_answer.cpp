// Arbitrary answers through the form-encoded answer reader: fields stay
// terminated inside their capacity, each holds the value of the last pair of
// its key (cut to fit) or stays empty, and the parsers' cursors never step
// past the answer's terminator.
//
// Input: one byte choosing the field capacity and the delimiter of the
// direct copy_value check, then the answer (cut at its first NUL, at most
// 1023 bytes as an exchange delivers it).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "service/http_exchange.h"

namespace {

const char* const keys[] = {"oauth_token=", "oauth_token_secret=", "screen_name="};
enum { KEY_COUNT = 3 };

// What the reader must give: pairs are the pieces between "&"s, a piece that
// begins with a key (tried in order) is that key's value, the last one wins.
void expected_values(const char* answer, size_t capacity, char (*out)[HTTP_ANSWER_BYTES]) {
  for (int k = 0; k < KEY_COUNT; k++) out[k][0] = 0;
  const char* p = answer;
  while (*p) {
    const char* end = std::strchr(p, '&');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    for (int k = 0; k < KEY_COUNT; k++) {
      size_t kl = std::strlen(keys[k]);
      if (len >= kl && std::strncmp(p, keys[k], kl) == 0) {
        size_t n = len - kl;
        if (n > capacity - 1) n = capacity - 1;
        std::memcpy(out[k], p + kl, n);
        out[k][n] = 0;
        break;
      }
    }
    p += len;
    if (*p) p++;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t capacity = 1 + data[0] % 40;
  if (data[0] & 0x80) capacity = HTTP_ANSWER_BYTES;
  char delimiter = static_cast<char>(data[0] % 4 == 0 ? 0 : "&=;"[data[0] % 3]);
  size_t n = size - 1;
  if (n > HTTP_ANSWER_BYTES - 1) n = HTTP_ANSWER_BYTES - 1;
  // An exact-size copy, so that any read past the terminator is caught.
  char* answer = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(answer, data + 1, n);
  answer[n] = 0;
  size_t len = std::strlen(answer);

  static char fields[KEY_COUNT][HTTP_ANSWER_BYTES];
  static char want[KEY_COUNT][HTTP_ANSWER_BYTES];
  FormField f[KEY_COUNT];
  for (int k = 0; k < KEY_COUNT; k++) {
    std::memset(fields[k], 'z', sizeof fields[k]);
    fields[k][0] = 0;
    f[k] = {keys[k], fields[k], capacity};
  }
  read_form_answer(answer, f, KEY_COUNT);
  expected_values(answer, capacity, want);
  for (int k = 0; k < KEY_COUNT; k++) {
    if (std::memchr(fields[k], 0, capacity) == nullptr) abort();
    if (capacity < HTTP_ANSWER_BYTES && fields[k][capacity] != 'z') abort();
    if (std::strcmp(fields[k], want[k]) != 0) abort();
  }

  // The parsers alone, walking the whole answer with any delimiter.
  const char* cursor = answer;
  char value[HTTP_ANSWER_BYTES];
  int steps = 0;
  while (*cursor) {
    const char* before = cursor;
    if (skip_prefix(keys[steps % KEY_COUNT], &cursor) && cursor <= before) abort();
    copy_value(value, capacity, &cursor, delimiter);
    if (cursor < answer || cursor > answer + len) abort();
    if (std::strlen(value) > capacity - 1) abort();
    if (cursor == before && *cursor) abort();  // no progress on a non-empty rest
    steps++;
  }
  std::free(answer);
  return 0;
}
