// The peer of `quillmere-cli ingest` for bench/ingest_vs_simdjson.sh: reads
// standard input in blocks, cuts it into lines at CR or LF as the cli does,
// asks simdjson's on-demand parser for each line's top-level "text" string
// and writes it, unescaped, with a line end. Lines without one (or that do
// not parse) write nothing.
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <string_view>

int main() {
  static char block[1 << 17];  // the block size the cli reads
  static char line[16384 + simdjson::SIMDJSON_PADDING];
  static char out[1 << 16];
  size_t out_len = 0;
  size_t len = 0;
  int overflow = 0;
  simdjson::ondemand::parser parser;
  auto flush = [&]() {
    std::fwrite(out, 1, out_len, stdout);
    out_len = 0;
  };
  auto one_line = [&]() {
    simdjson::ondemand::document doc;
    if (parser.iterate(line, len, sizeof line).get(doc)) return;
    simdjson::ondemand::object obj;
    if (doc.get_object().get(obj)) return;
    std::string_view text;
    if (obj["text"].get_string().get(text)) return;
    if (out_len + text.size() + 1 > sizeof out) flush();
    if (text.size() + 1 > sizeof out) return;
    std::memcpy(out + out_len, text.data(), text.size());
    out_len += text.size();
    out[out_len++] = '\n';
  };
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, stdin)) > 0) {
    const char* p = block;
    const char* const end = block + got;
    const char* lf = nullptr;
    const char* cr = nullptr;
    while (p < end) {
      // Line ends found with memchr, as the cli finds them.
      if (!lf || lf < p) {
        lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lf) lf = end;
      }
      if (!cr || cr < p) {
        cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (!cr) cr = end;
      }
      const char* stop = lf < cr ? lf : cr;
      const size_t n = static_cast<size_t>(stop - p);
      if (!overflow) {
        if (len + n > 16383) {
          overflow = 1;
        } else {
          std::memcpy(line + len, p, n);
          len += n;
        }
      }
      if (stop == end) break;
      if (!overflow && len > 0) one_line();
      len = 0;
      overflow = 0;
      p = stop + 1;
    }
  }
  if (len > 0 && !overflow) one_line();
  flush();
  return 0;
}
