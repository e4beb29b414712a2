// Edits of arbitrary settings files through the INI reader and writer:
// reading stays inside the text and the out buffer, a value that is set reads
// back as it was given (cut at its first line end), setting one key leaves
// every other key's value as it was, and an "auth" value read from the file
// either checks out and survives being written again, or gives no token.
//
// Input: one selector byte, the value (up to the first NUL), then the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ini_text.h"
#include "settings/config.h"

namespace {

const char* const sections[] = {"config", "CONFIG", "other", ""};
const char* const keys[] = {"name", "auth", "hashtag", "scroll_time", "hashtag_31", "x"};
enum { SECTION_COUNT = 4, KEY_COUNT = 6, VALUE_CAP = 4096 };

struct Seen {
  int found;
  char value[VALUE_CAP];
};

void read_all(const IniText& t, const char* section, Seen* out) {
  for (int k = 0; k < KEY_COUNT; k++)
    out[k].found = ini_find_value(t.data, t.size, section, keys[k], out[k].value, VALUE_CAP);
}

void check_read_bounds(const uint8_t* data, size_t size) {
  // A small out buffer must stay terminated within its capacity.
  for (int cap = 0; cap < 4; cap++) {
    char out[4] = {'a', 'a', 'a', 'a'};
    int f = ini_find_value(reinterpret_cast<const char*>(data), size, "config", "name", out, cap);
    if (cap > 0 && std::strlen(out) > static_cast<size_t>(cap - 1) && out[cap - 1] != 0) abort();
    if (!f && cap > 0 && out[0] != 0) abort();
  }
}

void check_auth(const char* value) {
  char token[CONFIG_TEXT_BYTES], secret[CONFIG_TEXT_BYTES];
  if (std::strlen(value) >= CONFIG_AUTH_BYTES) return;  // load reads at most 1023 bytes
  if (!parse_auth_value(value, token, secret)) {
    if (token[0] || secret[0]) abort();
    return;
  }
  if (!token[0] || !secret[0] || std::strchr(token, '&')) return;
  char again[CONFIG_AUTH_BYTES];
  if (!compose_auth_value(token, secret, again, sizeof again)) abort();
  char token2[CONFIG_TEXT_BYTES], secret2[CONFIG_TEXT_BYTES];
  if (!parse_auth_value(again, token2, secret2)) abort();
  if (std::strcmp(token, token2) || std::strcmp(secret, secret2)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Seen before[KEY_COUNT], after[KEY_COUNT];
  if (size < 1) return 0;
  uint8_t sel = data[0];
  const uint8_t* rest = data + 1;
  size_t rest_size = size - 1;
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(rest, 0, rest_size));
  size_t value_len = nul ? static_cast<size_t>(nul - rest) : rest_size;
  if (value_len >= VALUE_CAP) return 0;
  char value[VALUE_CAP];
  std::memcpy(value, rest, value_len);
  value[value_len] = 0;
  const char* file = nul ? reinterpret_cast<const char*>(nul + 1) : "";
  size_t file_size = nul ? rest_size - value_len - 1 : 0;

  check_read_bounds(reinterpret_cast<const uint8_t*>(file), file_size);
  check_auth(value);

  const char* section = sections[sel % SECTION_COUNT];
  int key = (sel / SECTION_COUNT) % KEY_COUNT;
  IniText t = {};
  if (!ini_text_assign(t, file, file_size)) abort();
  read_all(t, section, before);
  if (before[1].found) check_auth(before[1].value);

  if (!ini_set_value(t, section, keys[key], value)) abort();
  read_all(t, section, after);
  size_t expect_len = std::strcspn(value, "\r\n");
  if (!after[key].found || std::strlen(after[key].value) != expect_len ||
      std::memcmp(after[key].value, value, expect_len) != 0)
    abort();
  for (int k = 0; k < KEY_COUNT; k++) {
    if (k == key) continue;
    if (after[k].found != before[k].found || std::strcmp(after[k].value, before[k].value)) abort();
  }
  // Setting it a second time rewrites the same line.
  size_t size_once = t.size;
  if (!ini_set_value(t, section, keys[key], value)) abort();
  if (t.size != size_once) abort();
  ini_text_free(t);
  return 0;
}
