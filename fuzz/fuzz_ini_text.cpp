// Arbitrary bytes as a settings file: reading must stay inside the text and
// the value buffer, and a value written into any text must read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ini_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte gives the length of a value to write (its bytes follow,
  // line ends and NULs made into "x"); the rest is the file's text.
  size_t vlen = data[0] % 48;
  if (vlen > size - 1) vlen = size - 1;
  char value[48];
  for (size_t i = 0; i < vlen; i++) {
    char c = static_cast<char>(data[1 + i]);
    value[i] = (c == '\r' || c == '\n' || c == 0) ? 'x' : c;
  }
  value[vlen] = 0;
  const char* text = reinterpret_cast<const char*>(data + 1 + vlen);
  size_t text_size = size - 1 - vlen;

  // A copy of exactly the text's size, so that any read past it is caught.
  char* exact = static_cast<char*>(std::malloc(text_size ? text_size : 1));
  if (text_size) std::memcpy(exact, text, text_size);
  char out[256];
  const char* keys[] = {"auth", "name", "hashtag_00", ""};
  for (const char* key : keys) {
    ini_find_value(exact, text_size, "config", key, out, sizeof out);
    if (std::strlen(out) >= sizeof out) abort();
  }
  ini_find_value(exact, text_size, "config", "name", out, 1);
  if (out[0]) abort();

  IniText edit = {};
  if (!ini_text_assign(edit, exact, text_size)) abort();
  std::free(exact);
  if (!ini_set_value(edit, "config", "name", value)) abort();
  char back[64];
  if (!ini_find_value(edit.data, edit.size, "config", "name", back, sizeof back)) abort();
  if (std::strcmp(back, value) != 0) abort();
  ini_text_free(edit);
  return 0;
}
